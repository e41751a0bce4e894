/*
 * Normalises and encodes text for the model. preprocess applies compatibility decomposition, drops
 * scalars in the removed ranges, runs the rewrite tables in a fixed order, collapses whitespace,
 * ensures closing punctuation and wraps the result in language tags. encode checks each language,
 * preprocesses, then maps every scalar through the indexer into a fixed-length id row and builds
 * the matching mask. decodeIndexer reads the indexer array that the constructor takes.
 */
#include "Quenvox/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3UnicodeProcessor.hpp"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "Platform/Core/JSONReading.hpp"
#include "Platform/Text/Regex.hpp"
#include "Platform/Text/UnicodeText.hpp"
#include "Quenvox/TTS/Supertonic3/Supertonic3Constants.hpp"
#include "Quenvox/TTS/Supertonic3/Supertonic3Error.hpp"

namespace quenvox {

namespace {

namespace u = platform::UnicodeText;

// Some entries can never apply: decomposition has already turned U+00B4 into a space and a
// combining accent, U+2011 into U+2010, and U+2665 lies in a removed range. They stay so the
// table reads as the model's own front end does.
constexpr std::array<std::pair<std::string_view, std::string_view>, 17> symbolReplacements{{
    {"\u2013", "-"}, {"\u2011", "-"}, {"\u2014", "-"}, {"_", " "}, {"\u201C", "\""}, {"\u201D", "\""},
    {"\u2018", "'"}, {"\u2019", "'"}, {"\u00B4", "'"}, {"`", "'"}, {"[", " "}, {"]", " "}, {"|", " "},
    {"/", " "}, {"#", " "}, {"\u2192", " "}, {"\u2190", " "},
}};
constexpr std::array<std::string_view, 5> decorativeSymbols{"\u2665", "\u2606", "\u2661", "\u00A9", "\\"};
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> expressionReplacements{{
    {"@", " at "}, {"e.g.,", "for example, "}, {"i.e.,", "that is, "},
}};
constexpr std::array<std::pair<char32_t, char32_t>, 8> removedRanges{{
    {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF}, {0x1F700, 0x1F7FF}, {0x1F800, 0x1F9FF},
    {0x1FA00, 0x1FAFF}, {0x2600, 0x26FF}, {0x2700, 0x27BF}, {0x1F1E6, 0x1F1FF},
}};
constexpr std::u32string_view finalPunctuation =
    U".!?;:,'\"\u201C\u201D\u2018\u2019)]}\u2026\u3002\u300D\u300F\u3011\u3009\u300B\u203A\u00BB";

// Replaces every non-overlapping occurrence left to right, resuming after each one, so replacement
// text is never rescanned.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t start = 0;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, start)) {
    out.append(text, start, at - start).append(to);
    start = at + from.size();
  }
  // No occurrence was found: the text is left as it is, without copying.
  if (start == 0) return;
  out.append(text, start, std::string::npos);
  text = std::move(out);
}

std::string withoutRemovedScalars(std::string_view text) {
  std::string out;
  std::size_t offset = 0;
  while (offset < text.size()) {
    const std::size_t start = offset;
    const char32_t scalar = u::decode(text, offset);
    const bool removed = std::any_of(removedRanges.begin(), removedRanges.end(),
                                     [&](const auto& range) { return scalar >= range.first && scalar <= range.second; });
    // Kept scalars are copied by their original bytes.
    if (!removed) out.append(text.substr(start, offset - start));
  }
  return out;
}

}  // namespace

std::vector<std::int64_t> Supertonic3UnicodeProcessor::decodeIndexer(std::string_view json) {
  // Parse failures go through the same error factory as the shape checks below.
  const auto root = platform::JSONReading::parse(json, Supertonic3Error::unicodeIndexerLoadFailed);
  if (!root.is_array()) throw Supertonic3Error::unicodeIndexerLoadFailed("expected a JSON array of integers");
  std::vector<std::int64_t> indexer;
  indexer.reserve(root.size());
  for (const auto& value : root) {
    // Unsigned values above INT64_MAX are refused because they would not convert to std::int64_t
    // intact.
    if (!value.is_number_integer() || (value.is_number_unsigned() && value.get<std::uint64_t>() > INT64_MAX)) {
      throw Supertonic3Error::unicodeIndexerLoadFailed("expected a JSON array of 64-bit integers");
    }
    indexer.push_back(value.get<std::int64_t>());
  }
  return indexer;
}

std::string Supertonic3UnicodeProcessor::preprocess(std::string_view input, std::string_view lang) {
  // Decomposition runs before every table, so each table matches against decomposed text.
  std::string text = withoutRemovedScalars(u::nfkd(input));
  for (const auto& [from, to] : symbolReplacements) replaceAll(text, from, to);
  for (const auto symbol : decorativeSymbols) replaceAll(text, symbol, "");
  for (const auto& [from, to] : expressionReplacements) replaceAll(text, from, to);
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> spacedMarks{
      {{" ,", ","}, {" .", "."}, {" !", "!"}, {" ?", "?"}, {" ;", ";"}, {" :", ":"}, {" '", "'"}}};
  // Spaces before marks are removed before whitespace is collapsed, so only the single space
  // directly before a mark goes: "wait , then" becomes "wait, then".
  for (const auto& [spaced, mark] : spacedMarks) replaceAll(text, spaced, mark);
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> doubledMarks{
      {{"\"\"", "\""}, {"''", "'"}, {"``", "`"}}};
  for (const auto& [doubled, mark] : doubledMarks) {
    while (text.find(doubled) != std::string::npos) replaceAll(text, doubled, mark);
  }
  static const auto whitespace = platform::Regex::compile(R"(\s+)");
  if (whitespace) text = whitespace->replacingAll(text, " ");
  text = std::string(u::trimmedWhitespace(text));
  // Adds a full stop unless the last scalar is already closing punctuation, so "Hi  there" becomes
  // "Hi there." before tagging; empty text gets none.
  if (!text.empty() && finalPunctuation.find(u::lastScalar(text)) == std::u32string_view::npos) text += ".";
  std::string tagged;
  // The 5 covers the bytes of "<", ">", "</" and ">".
  tagged.reserve(text.size() + 2 * lang.size() + 5);
  tagged.append("<").append(lang).append(">").append(text).append("</").append(lang).append(">");
  return tagged;
}

std::vector<std::vector<std::vector<float>>> Supertonic3UnicodeProcessor::mask(const std::vector<std::int64_t>& lengths,
                                                                               int maxLen) {
  std::vector<std::vector<std::vector<float>>> rows;
  rows.reserve(lengths.size());
  for (const auto length : lengths) {
    // Each mask row is wrapped in one more vector, giving a [texts][1][maxLen] shape.
    std::vector<float> row(static_cast<std::size_t>(std::max(maxLen, 0)), 0.0f);
    std::fill_n(row.begin(), std::clamp<std::int64_t>(length, 0, maxLen), 1.0f);
    rows.push_back({std::move(row)});
  }
  return rows;
}

Supertonic3UnicodeProcessor::Encoded Supertonic3UnicodeProcessor::encode(const std::vector<std::string>& texts,
                                                                         const std::vector<std::string>& languages) const {
  constexpr int rowLength = Supertonic3Constants::textTFixed;
  std::vector<std::string> processed;
  // Pairs stop at the shorter of the two lists.
  for (std::size_t i = 0; i < texts.size() && i < languages.size(); ++i) {
    if (!Supertonic3Constants::isAvailable(languages[i])) throw Supertonic3Error::unsupportedLanguage(languages[i]);
    processed.push_back(preprocess(texts[i], languages[i]));
    if (processed.back().empty()) throw Supertonic3Error::emptyText();
  }
  Encoded encoded;
  std::vector<std::int64_t> lengths;
  for (const auto& text : processed) {
    std::vector<std::int64_t> row(rowLength, 0);
    std::size_t offset = 0;
    std::int64_t length = 0;
    // Stops at rowLength, so scalars beyond one row are dropped and the length counts only those
    // encoded.
    while (offset < text.size() && length < rowLength) {
      const char32_t scalar = u::decode(text, offset);
      // A scalar beyond the indexer's size gets -1; places after the text keep 0.
      row[static_cast<std::size_t>(length++)] = scalar < indexer_.size() ? indexer_[scalar] : -1;
    }
    encoded.ids.push_back(std::move(row));
    lengths.push_back(length);
  }
  // The mask marks exactly the encoded places of each row.
  encoded.mask = mask(lengths, rowLength);
  return encoded;
}

}  // namespace quenvox
