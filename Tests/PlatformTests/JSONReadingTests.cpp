// Reading outside JSON documents: every failure of the JSON library, the parser's and the
// reader's, arrives as a JSONError; what the reader throws itself passes unchanged.

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "Platform/Core/JSONReading.hpp"
#include "Support/ExpectError.hpp"
#include "Support/NestedJSON.hpp"

namespace {

using platform::JSONError;
namespace JSONReading = platform::JSONReading;

TEST(JSONReading, DocumentsTheParserRefusesAreDataCorrupted) {
  const char* refused[] = {
      "",
      "{",
      "not json",
      "1e400",                     // a number no double holds
      "-1e400",
      R"({"chunk_ms": 1e400})",
      R"({"0": "a", "1": 1e400})",
      "[1, 2e999]",
      "\"\xFF\"",                  // a text that is not UTF-8
      "{} {}",                     // more than one document
  };
  // Each text must fail both ways: parse throws a JSONError of kind dataCorrupted, and
  // parseIfValid returns nothing.
  for (const char* text : refused) {
    const auto kind = testsupport::expectError<JSONError>([&] { JSONReading::parse(text); }, &JSONError::kind);
    EXPECT_EQ(kind, JSONError::Kind::dataCorrupted) << text;
    EXPECT_EQ(JSONReading::parseIfValid(text), std::nullopt) << text;
  }
  // Large values still in range are kept exactly: 1e300 fits a double and 18446744073709551615 is
  // UINT64_MAX.
  const auto document = JSONReading::parse(R"({"a": [1, 1e300, "x"], "b": 18446744073709551615})");
  EXPECT_EQ(document["a"][1].get<double>(), 1e300);
  EXPECT_EQ(document["b"].get<std::uint64_t>(), UINT64_MAX);
  // On success parseIfValid returns the parsed document itself.
  EXPECT_EQ(JSONReading::parseIfValid("[true]"), nlohmann::json::array({true}));
}

TEST(JSONReading, NestingIsBoundedBeforeTheDocumentIsBuilt) {
  using testsupport::nestedArrays;
  std::string objects;  // {"a":{"a":...{}...}}, 257 objects deep
  for (int level = 0; level < 256; ++level) objects += R"({"a":)";
  objects += "{}" + std::string(256, '}');
  // The bound is 256 levels: 256 nested arrays are read, and anything deeper is refused even when
  // cut short. Brackets inside strings do not count, including after escaped quotes, but they
  // count again once a string ending in an escaped backslash has closed.
  const struct {
    const char* what;
    std::string text;
    bool read;
  } cases[] = {
      {"arrays as deep as the bound", nestedArrays(256), true},
      {"arrays one level deeper", nestedArrays(257), false},
      {"objects one level deeper", objects, false},
      {"a hundred thousand levels", nestedArrays(100'000), false},
      {"a deep document cut short", std::string(100'000, '['), false},
      {"brackets inside a string", "[\"" + std::string(100'000, '[') + "\"]", true},
      {"brackets after an escaped quote", R"(["\"\\)" + std::string(300, '{') + R"(\"", "]"])", true},
      {"arrays after a string that ends in a backslash", R"(["\\", )" + nestedArrays(300) + "]", false},
  };
  // Every refused case must report the depth reason, the truncated one included, so the depth
  // limit is reported rather than the missing end.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(JSONReading::parseIfValid(c.text).has_value(), c.read);
    if (c.read) {
      EXPECT_NO_THROW(JSONReading::parse(c.text));
      continue;
    }
    const auto kind = testsupport::expectError<JSONError>([&] { JSONReading::parse(c.text); }, &JSONError::kind);
    EXPECT_EQ(kind, JSONError::Kind::dataCorrupted);
    // A reader's own error carries the reason.
    const auto reason = testsupport::expectError<std::runtime_error>(
        [&] { JSONReading::parse(c.text, [](const std::string& why) { return std::runtime_error(why); }); },
        [](const std::runtime_error& error) { return std::string(error.what()); });
    ASSERT_TRUE(reason);
    EXPECT_NE(reason->find("deeper than 256 levels"), std::string::npos) << *reason;
  }
}

TEST(JSONReading, GuardTurnsTheLibrarysExceptionsIntoJSONErrors) {
  const auto document = JSONReading::parse(R"({"text": "x", "list": [1]})");
  // Each read fails inside the JSON library with a different exception: a missing key, a type
  // mismatch, an index out of range and a parse error.
  const struct {
    const char* what;
    std::function<void()> read;
  } reads[] = {
      {"a missing key", [&] { document.at("absent"); }},
      {"a value of another type", [&] { document.at("text").get<int>(); }},
      {"an index past the end", [&] { document.at("list").at(3); }},
      {"a parse inside the reader", [] { static_cast<void>(nlohmann::json::parse("[1e400]").size()); }},
  };
  for (const auto& r : reads) {
    // guard runs the read and rethrows each of these as a JSONError of kind dataCorrupted, even
    // the parse made directly with nlohmann::json::parse.
    const auto kind = testsupport::expectError<JSONError>([&] { JSONReading::guard(r.read); }, &JSONError::kind);
    EXPECT_EQ(kind, JSONError::Kind::dataCorrupted) << r.what;
  }
  // The reader's own errors and results pass through.
  EXPECT_THROW(JSONReading::guard([]() -> int { throw std::invalid_argument("mine"); }), std::invalid_argument);
  // A successful read's value is returned unchanged, here the list's size of one.
  EXPECT_EQ(JSONReading::guard([&] { return document.at("list").size(); }), 1u);
}

}  // namespace
