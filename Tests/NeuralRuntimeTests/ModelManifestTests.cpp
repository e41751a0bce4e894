/*
 * Checks how ModelManifest moves between a bundle's manifest file and its feature lists. write
 * followed by read must reproduce every field. parse must report each malformed document as
 * invalidBundle, with a message naming both the fault and the bundle. Options nested past 256
 * levels are refused. read must also refuse, as an io error, anything at the manifest path that is
 * not a regular file of at most maxBytes. read takes a bundle directory and looks for
 * ModelManifest::fileName inside it, so each test builds its own bundle in a temporary directory.
 */
#include "Platform/NeuralRuntime/ModelManifest.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <system_error>

#include "Platform/NeuralRuntime/MLModelError.hpp"
#include "Support/ExpectError.hpp"
#include "Support/NestedJSON.hpp"
#include "Support/SpecialFiles.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

using platform::MLFeatureDescription;
using platform::MLFeatureType;
using platform::MLModelError;
using platform::MLMultiArrayDataType;
using platform::ModelManifest;

TEST(ModelManifest, WritesAndReadsBack) {
  testsupport::TemporaryDirectory folder;
  ModelManifest manifest;
  manifest.backend = "function";
  // Each feature row is name, type, optional flag and an optional array constraint of shape and
  // element type. A -1 in a shape marks a dimension that is not fixed, which inputs may have and
  // states may not.
  manifest.inputs = {{"audio", MLFeatureType::multiArray, false, {{{1, -1}, MLMultiArrayDataType::float32}}},
                     {"length", MLFeatureType::int64, true, std::nullopt}};
  manifest.outputs = {{"logits", MLFeatureType::multiArray, false, {{{1, 4, 8}, MLMultiArrayDataType::float16}}}};
  manifest.states = {{"cache", MLFeatureType::multiArray, false, {{{2, 16}, MLMultiArrayDataType::float32}}}};
  // The options are compared as text after the round trip, so read is expected to give back this
  // same compact form.
  manifest.optionsJSON = R"({"function":"f","parameters":{"gain":2}})";
  const auto bundle = folder.path() / "Model.mlmodelc";
  manifest.write(bundle);

  const auto read = ModelManifest::read(bundle);
  EXPECT_EQ(read.backend, manifest.backend);
  EXPECT_EQ(read.inputs, manifest.inputs);
  EXPECT_EQ(read.outputs, manifest.outputs);
  EXPECT_EQ(read.states, manifest.states);
  EXPECT_EQ(read.optionsJSON, manifest.optionsJSON);
  // description() builds the by-name lookup, carrying each feature's type and optional flag.
  const auto description = read.description();
  EXPECT_EQ(description.inputDescriptionsByName.at("length").type, MLFeatureType::int64);
  EXPECT_TRUE(description.inputDescriptionsByName.at("length").isOptional);
}

TEST(ModelManifest, CreatorDefinedMetadataIsReadWhenItIsStrings) {
  testsupport::TemporaryDirectory folder;
  ModelManifest manifest;
  manifest.backend = "function";
  // Values stay strings, so "+40" must come back unchanged rather than as a number.
  manifest.creatorDefinedMetadata = std::map<std::string, std::string>{{"chunk_len", "6"}, {"fifo_len", "+40"}};
  const auto bundle = folder.path() / "Model.mlmodelc";
  manifest.write(bundle);
  EXPECT_EQ(ModelManifest::read(bundle).description().creatorDefinedMetadata, manifest.creatorDefinedMetadata);

  // Metadata counts as present only when metadata.creatorDefined is an object whose values are all
  // strings. A non-object metadata, a missing or non-object creatorDefined, or a single non-string
  // value leaves it absent without an error. An empty object is present but empty.
  const struct {
    const char* json;
    bool present;
  } cases[] = {
      {R"({"backend":"f"})", false},
      {R"({"backend":"f","metadata":{}})", false},
      {R"({"backend":"f","metadata":[1]})", false},
      {R"({"backend":"f","metadata":{"creatorDefined":{"a":"1","b":2}}})", false},
      {R"({"backend":"f","metadata":{"creatorDefined":"a"}})", false},
      {R"({"backend":"f","metadata":{"creatorDefined":{}}})", true},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(ModelManifest::parse(row.json, "test").creatorDefinedMetadata.has_value(), row.present) << row.json;
  }
}

TEST(ModelManifest, RejectsMalformedManifestsWithTheFault) {
  // Each row pairs a document with a fragment its message must contain. An input with no type is
  // taken as a multiArray, which is why a bare name fails on its shape.
  const struct {
    const char* json;
    const char* fault;
  } cases[] = {
      {"not json", "is not valid JSON"},
      {"[]", "is not a JSON object"},
      {R"({"inputs": []})", "names no backend"},
      {R"({"backend": "function", "inputs": {}})", "\"inputs\" must be a list"},
      {R"({"backend": "function", "inputs": [{"type": "int64"}]})", "has no name"},
      {R"({"backend": "function", "inputs": [{"name": "a", "type": "image"}]})", "unknown type \"image\""},
      {R"({"backend": "function", "inputs": [{"name": "a", "type": 3}]})", "\"type\" must be a string"},
      {R"({"backend": "function", "inputs": [{"name": "a", "dataType": null, "shape": [1]}]})",
       "\"dataType\" must be a string"},
      {R"({"backend": "function", "inputs": [{"name": "a", "dataType": "bfloat16", "shape": [1]}]})",
       "unknown dataType \"bfloat16\""},
      {R"({"backend": "function", "inputs": [{"name": "a"}]})", "needs a non-empty shape"},
      {R"({"backend": "function", "inputs": [{"name": "a", "shape": [1, -2]}]})", "shape dimension"},
      {R"({"backend": "function", "outputs": [{"name": "a", "shape": [1]}, {"name": "a", "shape": [2]}]})",
       "appears twice"},
      {R"({"backend": "function", "states": [{"name": "s", "shape": [-1]}]})", "needs a fixed shape"},
      {R"({"backend": "function", "states": [{"name": "s", "type": "int64"}]})", "must be a multiArray"},
      {R"({"backend": "function", "options": []})", "\"options\" must be an object"},
  };
  for (const auto& c : cases) {
    // expectError gives an empty result when nothing is thrown, and ASSERT_TRUE stops before that
    // result is dereferenced.
    const auto error = testsupport::expectError<MLModelError>([&] { ModelManifest::parse(c.json, "Broken.mlmodelc"); });
    ASSERT_TRUE(error) << c.json;
    EXPECT_EQ(error->code(), MLModelError::Code::invalidBundle) << c.json;
    EXPECT_NE(error->message().find(c.fault), std::string::npos) << error->message();
    // The bundle name passed to parse must appear too, so the message points at the file.
    EXPECT_NE(error->message().find("Broken.mlmodelc"), std::string::npos) << error->message();
  }
}

TEST(ModelManifest, OptionsNestedPastAnyRealManifestAreRefusedBeforeAnythingWalksThem) {
  // The options are written back as text when the manifest is read: a walk one stack frame
  // per level, which a hundred thousand levels would exhaust.
  for (const auto& [name, text] : testsupport::deeplyNestedManifests(100'000)) {
    // Each document goes straight to the manifest path with no call to write, and every one must
    // fail as invalidBundle instead of exhausting the stack.
    testsupport::TemporaryDirectory bundle;
    std::ofstream(bundle.path() / ModelManifest::fileName) << text;
    const auto error = testsupport::expectError<MLModelError>([&] { ModelManifest::read(bundle.path()); });
    ASSERT_TRUE(error) << name;
    EXPECT_EQ(error->code(), MLModelError::Code::invalidBundle) << name;
    EXPECT_NE(error->message().find("nest deeper than 256 levels"), std::string::npos) << error->message();
  }
}

// Whatever stands where the manifest should is an io error naming it with the reason: nothing
// at all, and, refused before a byte is read, anything but a regular file within the limit (a
// FIFO is not waited on).
TEST(ModelManifest, AManifestThatIsNoRegularFileWithinTheLimitIsAnIoErrorAtOnce) {
  testsupport::TemporaryDirectory folder;
  const testsupport::SpecialFiles special(folder.path());
  // Rows are the special-file entries plus three more, each carrying the reason read must report.
  auto rows = special.entries();
  const auto tooLarge = std::make_error_code(std::errc::file_too_large);
  rows.push_back({"nothing", folder.path() / "missing", std::make_error_code(std::errc::no_such_file_or_directory)});
  // sparse makes a file with the given reported size at little disk cost. 4 << 30 is 4 GiB, and
  // maxBytes + 1 tests one byte over the boundary.
  rows.push_back({"4 GiB of holes", special.sparse("huge.json", std::uintmax_t{4} << 30), tooLarge});
  rows.push_back({"one byte over the limit", special.sparse("over.json", ModelManifest::maxBytes + 1), tooLarge});
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    testsupport::TemporaryDirectory bundle;
    const auto file = bundle.path() / ModelManifest::fileName;
    // The manifest is a symlink to each target, so the checks judge what the link points to. The
    // missing target gives no_such_file_or_directory.
    std::filesystem::create_symlink(row.path, file);
    const auto error = testsupport::expectError<MLModelError>([&] { ModelManifest::read(bundle.path()); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), MLModelError::Code::io);
    // The whole message is fixed: the manifest path as given, then the system error text.
    EXPECT_EQ(error->message(), "cannot read the model manifest " + file.string() + ": " + row.reason.message());
  }
  // fifoWaitedOn must stay false, meaning read never blocked waiting on the FIFO.
  EXPECT_FALSE(special.fifoWaitedOn());

  // The limit itself is read: a manifest padded with white space to exactly that size.
  testsupport::TemporaryDirectory bundle;
  std::string text = R"({"backend": "function"})";
  // Trailing white space keeps the JSON valid, so only the size limit is under test at exactly
  // maxBytes.
  text.resize(ModelManifest::maxBytes, ' ');
  bundle.write(ModelManifest::fileName, text);
  EXPECT_EQ(ModelManifest::read(bundle.path()).backend, "function");
}

}  // namespace
