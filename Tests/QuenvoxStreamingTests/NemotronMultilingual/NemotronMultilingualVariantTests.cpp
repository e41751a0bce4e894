// The multilingual variants on a local hub: the language group of a code, the variant folder
// under the models folder, packages left out, a cached variant served without the hub, a
// variant left incomplete by an interrupted download fetched again, and the repair of a
// vocabulary that gives the blank piece to a second id, with its fall-back without network;
// a downloaded variant preloaded as one shared set.

#include <gtest/gtest.h>

#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/StreamingNemotronMultilingualAsrManager.hpp"
#include "Quenvox/Shared/Download/DownloadError.hpp"
#include "Quenvox/Shared/Download/ModelHub.hpp"
#include "QuenvoxDownloadTests/FakeHub.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ExpectError.hpp"
#include "Support/ScopedSetting.hpp"
#include "Support/Streaming/NemotronMultilingualModelDoubles.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace quenvox {
namespace nemotronmultilingualvarianttests {

namespace fs = std::filesystem;
using Manager = StreamingNemotronMultilingualAsrManager;
using platform::MLModelConfiguration;
using testsupport::readFile;
using testsupport::writeFile;
// Repository the fake hub serves the published exports under; fetched() strips its resolve prefix
// so requests read as paths inside it.
constexpr const char* kRepo = "Quenworks/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML";
// Log category of the manager's messages; log_->messages(kCategory) returns only the captured
// lines filed under it.
constexpr std::string_view kCategory = "NemotronMultilingualStreaming";

// The cases show the grouping reads the start of the code and ignores case, so "english", "pt_BR"
// and "PT" are latin while a lone "e", a leading space, "nl", an empty code or "en" after another
// code are multilingual.
TEST(MultilingualVariantGroupTest, LatinLanguagesByPrefixAndEveryOtherCodeMultilingual) {
  for (const char* code : {"en", "EN", "en-US", "english", "pt_BR", "de-AT", "Es", "fr-CA", "it", "PT"}) {
    EXPECT_EQ(Manager::languageDirectory(code), "latin") << code;
  }
  for (const char* code : {"ja", "zh-Hans", "ru", "", "e", "nl", " en", "ua-en"}) {
    EXPECT_EQ(Manager::languageDirectory(code), "multilingual") << code;
  }
}

// The cases show the blank id comes from blank_idx, else from vocab_size, else 13087 with empty
// metadata, and corruption means the exact piece "<blank>" under a key that reads as a decimal
// integer naming another id; any unreadable, missing or mistyped file answers false.
TEST(MultilingualVariantGroupTest, ABlankPieceCountsAsCorruptOnlyUnderAnotherDecimalId) {
  const testsupport::TemporaryDirectory folder;
  const fs::path vocabulary = folder.path() / "tokenizer.json";
  const fs::path metadata = folder.path() / "metadata.json";
  const std::string blankAt32 = R"({"vocab_size": 32})";
  const struct {
    std::string name;
    // Left empty, the file is not written for that case; metadata below works the same way.
    std::optional<std::string> vocabulary;  // nothing: no file
    std::optional<std::string> metadata;
    bool corrupt;
  } cases[] = {
      {"blank at the blank id", R"({"0": "a", "32": "<blank>"})", blankAt32, false},
      {"blank at another id", R"({"5": "<blank>", "32": "<blank>"})", blankAt32, true},
      {"signed keys read as decimals", R"({"+5": "<blank>"})", blankAt32, true},
      {"a negative id", R"({"-1": "<blank>"})", blankAt32, true},
      {"leading zeros name the blank id", R"({"0032": "<blank>"})", blankAt32, false},
      {"a key that is no number", R"({"blank": "<blank>", "5 ": "<blank>", "0x5": "<blank>"})", blankAt32, false},
      {"another piece spelled alike", R"({"5": "<Blank>", "6": " <blank>"})", blankAt32, false},
      {"the default blank id 13087", R"({"13087": "<blank>"})", "{}", false},
      {"the default blank id, another id", R"({"5": "<blank>"})", "{}", true},
      {"blank id from blank_idx", R"({"5": "<blank>"})", R"({"vocab_size": 32, "blank_idx": 5})", false},
      {"vocabulary not an object", R"(["<blank>"])", blankAt32, false},
      {"a value that is no text", R"({"5": "<blank>", "6": 1})", blankAt32, false},
      {"vocabulary not JSON", R"({"5": "<blank>")", blankAt32, false},
      {"no vocabulary", std::nullopt, blankAt32, false},
      {"metadata not JSON", R"({"5": "<blank>"})", "{", false},
      {"metadata out of range", R"({"5": "<blank>"})", R"({"vocab_size": -4})", false},
      {"no metadata", R"({"5": "<blank>"})", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both files go before each case so one case's file never reaches a case that expects none;
    // removing a missing path just returns false.
    fs::remove(vocabulary);
    fs::remove(metadata);
    if (c.vocabulary) writeFile(vocabulary, *c.vocabulary);
    if (c.metadata) writeFile(metadata, *c.metadata);
    EXPECT_EQ(Manager::tokenizerHasCorruptBlankEntry(vocabulary, metadata), c.corrupt);
  }
}

// Fixture pairing a fake hub that serves folders written under published_ with an empty models
// folder that downloads land in, plus a log capture and the progress fractions each download
// reports.
class MultilingualVariantTest : public ::testing::Test {
 protected:
  // Publishes an export at `subPath` of the repository, with a package beside its bundles.
  void publish(const std::string& subPath) {
    // The export is written in full and then registered with the hub at subPath, so requests for
    // the repository path subPath/... are answered from this folder.
    const fs::path folder = published_.path() / subPath;
    testsupport::writeMultilingualExport(folder, geometry_);
    // The extra decoder_joint bundle is marked as a package, which lets tests check that downloads
    // leave .mlpackage entries out.
    testsupport::writeMultilingualBundle(folder, geometry_, "decoder_joint", {.packaged = {"decoder_joint"}});
    hub_.addFolder(kRepo, folder, subPath);
  }
  // The local variant folder, already holding the export.
  fs::path cached(const std::string& subPath, testsupport::MultilingualExportOptions options = {}) {
    // Written straight into the local variant folder, so a download finds the variant already
    // present without asking the hub.
    const fs::path folder = root() / subPath;
    testsupport::writeMultilingualExport(folder, geometry_, std::move(options));
    return folder;
  }
  // Variant folders sit at root()/<group>/<chunk>ms, as the expected paths in the tests below
  // show.
  fs::path root() const { return models_.path() / "nemotron-multilingual"; }
  fs::path download(const std::string& language, std::int64_t chunkMs) {
    // Every reported fraction is kept, so a test can check that a download ends at 1.0 and that a
    // cache hit reports nothing.
    return Manager::downloadVariant(language, chunkMs, models_.path(), [this](const DownloadProgress& progress) {
      progress_.push_back(progress.fractionCompleted);
    });
  }
  // The files the hub was asked for, as repository paths.
  std::vector<std::string> fetched() const {
    // File requests have the form /<repo>/resolve/main/<path>; requests with any other path are
    // not counted as fetched files.
    const std::string prefix = std::string("/") + kRepo + "/resolve/main/";
    std::vector<std::string> paths;
    for (const auto& request : hub_.server.requests()) {
      if (request.path.starts_with(prefix)) paths.push_back(request.path.substr(prefix.size()));
    }
    return paths;
  }
  // Id 5 repeats the blank piece of id 32, which the check above flags when the metadata makes
  // another id the blank.
  std::string corruptVocabulary() const { return R"({"0": "a", "5": "<blank>", "32": "<blank>"})"; }

  quenvoxtests::FakeHub hub_;
  testsupport::ScopedLogCapture log_;
  testsupport::TemporaryDirectory published_, models_;
  // Shared by publish and cached so hub and local exports agree; the preload test compares the
  // loaded config with it.
  NemotronMultilingualStreamingConfig geometry_ = testsupport::smallMultilingualGeometry();
  std::vector<double> progress_;
};

// Two chunk sizes are published, but only the 1120 ms one is asked for, so the 560 ms folder must
// never appear locally.
TEST_F(MultilingualVariantTest, AMissingVariantArrivesWithoutPackagesAndIsThenServedFromTheFolder) {
  publish("latin/1120ms");
  publish("latin/560ms");
  // "en-US" falls in the latin group and 1120 becomes the folder name "1120ms".
  const fs::path variant = download("en-US", 1120);
  EXPECT_EQ(variant, models_.path() / "nemotron-multilingual/latin/1120ms");
  for (const char* file : {"metadata.json", "tokenizer.json", "encoder.mlmodelc/coremldata.bin",
                           "decoder.mlmodelc/coremldata.bin", "joint.mlmodelc/coremldata.bin"}) {
    EXPECT_TRUE(fs::exists(variant / file)) << file;
  }
  EXPECT_EQ(readFile(variant / "tokenizer.json"), readFile(published_.path() / "latin/1120ms/tokenizer.json"));
  // publish added this package beside the bundles; the download must skip it.
  EXPECT_FALSE(fs::exists(variant / "decoder_joint.mlpackage"));
  EXPECT_FALSE(fs::exists(root() / "latin/560ms"));
  for (const auto& path : fetched()) {
    EXPECT_TRUE(path.starts_with("latin/1120ms/")) << path;
    EXPECT_EQ(path.find(".mlpackage"), std::string::npos) << path;
  }
  ASSERT_FALSE(progress_.empty());
  EXPECT_EQ(progress_.back(), 1.0);
  EXPECT_TRUE(log_->logged("Downloading multilingual variant latin/1120ms (.mlmodelc only)..."));

  // Cached now: no request, no progress.
  const auto requests = hub_.server.requests().size();
  // Cleared so the cached call below can be shown to report no progress at all.
  progress_.clear();
  // "fr" is latin too, so it resolves to the same folder and is served from it with no new
  // request.
  EXPECT_EQ(download("fr", 1120), variant);
  EXPECT_EQ(hub_.server.requests().size(), requests);
  EXPECT_TRUE(progress_.empty());
  EXPECT_EQ(log_->messages(kCategory).back(), "Using cached multilingual variant at " + variant.string());
}

TEST_F(MultilingualVariantTest, WithoutABaseFolderTheVariantLiesInTheModelsFolderOfTheUsersData) {
  // Without a base folder the variant is looked for under XDG_DATA_HOME/Quenvox/Models; pointing
  // that at the temporary folder and writing the export there first keeps the hub untouched.
  const testsupport::ScopedEnvironment data("XDG_DATA_HOME", models_.path().string());
  const fs::path expected = models_.path() / "Quenvox/Models/nemotron-multilingual/multilingual/560ms";
  testsupport::writeMultilingualExport(expected, geometry_);
  // "ja" is in the multilingual group, hence multilingual/560ms.
  EXPECT_EQ(Manager::downloadVariant("ja", 560), expected);
  EXPECT_TRUE(hub_.server.requests().empty());
}

TEST_F(MultilingualVariantTest, AVariantTheHubCannotGiveFailsWithTheHubsError) {
  publish("latin/1120ms");
  // 999 ms is not published, so the hub's failure surfaces as DownloadError and no metadata is
  // left in the would-be folder.
  EXPECT_TRUE(testsupport::expectError<DownloadError>([&] { download("en", 999); }));
  EXPECT_FALSE(fs::exists(root() / "latin/999ms/metadata.json"));

  // Offline mode fails even for a published variant when nothing is cached, with the
  // networkDisabled kind.
  const testsupport::ScopedSetting offline(ModelHub::offlineMode, ModelHub::setOfflineMode, true);
  EXPECT_EQ(testsupport::expectError<DownloadError>([&] { download("en", 1120); }, &DownloadError::kind),
            DownloadError::Kind::networkDisabled);
}

TEST_F(MultilingualVariantTest, AnInterruptedDownloadIsResumedThoughItsMetadataArrived) {
  publish("latin/1120ms");
  // A decode path is decoder_joint.mlmodelc alone or decoder.mlmodelc with joint.mlmodelc; the
  // warning adds this text when neither is complete.
  const std::string noDecodePath = "a decode path (decoder_joint.mlmodelc, or decoder.mlmodelc and joint.mlmodelc)";
  const struct {
    std::string name;
    std::vector<std::string> removed;  // from the cached variant
    std::string missing;               // as the warning names it
  } cases[] = {
      {"no encoder", {"encoder.mlmodelc"}, "latin/1120ms/encoder.mlmodelc"},
      {"no vocabulary", {"tokenizer.json"}, "latin/1120ms/tokenizer.json"},
      {"a bundle without its data", {"decoder.mlmodelc/coremldata.bin"},
       "latin/1120ms/decoder.mlmodelc, " + noDecodePath},
      {"a decoder without its joint", {"joint.mlmodelc"}, noDecodePath},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole tree is wiped so each case starts from a freshly cached, complete export.
    fs::remove_all(root());
    const fs::path variant = cached("latin/1120ms");
    const std::string metadata = readFile(variant / "metadata.json");
    for (const auto& path : c.removed) fs::remove_all(variant / path);
    // Counted first so only this case's requests are checked below.
    const auto before = fetched().size();
    EXPECT_EQ(download("en", 1120), variant);
    EXPECT_TRUE(log_->logged("Cached multilingual variant at " + variant.string() + " is incomplete (" + c.missing +
                             "); downloading what is missing"));
    for (const auto& path : c.removed) EXPECT_TRUE(fs::exists(variant / path)) << path;
    // Only what was missing came; what was there is kept.
    EXPECT_EQ(readFile(variant / "metadata.json"), metadata);
    const auto all = fetched();
    // Every new request must lie under a removed path: files already there, metadata.json
    // included, are not fetched again.
    for (auto path = all.begin() + static_cast<std::ptrdiff_t>(before); path != all.end(); ++path) {
      EXPECT_TRUE(std::any_of(c.removed.begin(), c.removed.end(),
                              [&](const std::string& removed) { return path->starts_with("latin/1120ms/" + removed); }))
          << *path;
    }
    log_->clear();
    // Now complete, the variant is taken from the cache on the next call.
    download("en", 1120);
    EXPECT_TRUE(log_->logged("Using cached multilingual variant at " + variant.string()));
  }
}

// A complete cached variant still has its vocabulary checked: the corrupt one is replaced by the
// published copy, the one file fetched.
TEST_F(MultilingualVariantTest, ACorruptCachedVocabularyIsFetchedAgainAndTheSetAsideCopyRemoved) {
  publish("latin/1120ms");
  const fs::path variant = cached("latin/1120ms");
  const fs::path vocabulary = variant / "tokenizer.json";
  writeFile(vocabulary, corruptVocabulary());
  // A set-aside copy left from before must be gone once the repair succeeds.
  writeFile(variant / "tokenizer.json.corrupt", "left over");

  EXPECT_EQ(download("pt_BR", 1120), variant);
  EXPECT_EQ(readFile(vocabulary), readFile(published_.path() / "latin/1120ms/tokenizer.json"));
  EXPECT_FALSE(fs::exists(variant / "tokenizer.json.corrupt"));
  EXPECT_EQ(fetched(), std::vector<std::string>{"latin/1120ms/tokenizer.json"});
  EXPECT_EQ(log_->messages(kCategory), (std::vector<std::string>{
                                           "Cached tokenizer.json at " + vocabulary.string() +
                                               " has a corrupt duplicate '<blank>' entry \u2014 re-downloading the "
                                               "fixed file",
                                           "Repaired tokenizer.json for latin/1120ms",
                                       }));
}

// Whether offline or answered 404, a failed repair keeps the corrupt copy in place and leaves no
// set-aside file.
TEST_F(MultilingualVariantTest, ARepairThatCannotDownloadKeepsTheCachedVocabulary) {
  publish("latin/1120ms");
  const fs::path variant = cached("latin/1120ms");
  const fs::path vocabulary = variant / "tokenizer.json";
  // Only the vocabulary's resolve path answers 404; the rest of the published variant stays
  // reachable.
  hub_.server.route(quenvoxtests::FakeHub::resolvePath(kRepo, "latin/1120ms/tokenizer.json"),
                    [](const testsupport::LocalHttpServer::Request&) {
                      return testsupport::LocalHttpServer::Response::text(404, "gone");
                    });
  for (const bool offline : {true, false}) {
    SCOPED_TRACE(offline ? "offline" : "the file answers 404");
    // The scoped setting restores offline mode when each pass ends.
    const testsupport::ScopedSetting mode(ModelHub::offlineMode, ModelHub::setOfflineMode, offline);
    writeFile(vocabulary, corruptVocabulary());
    log_->clear();
    EXPECT_EQ(download("en", 1120), variant);
    EXPECT_EQ(readFile(vocabulary), corruptVocabulary());
    EXPECT_FALSE(fs::exists(variant / "tokenizer.json.corrupt"));
    const auto warnings = log_->messages(kCategory, AppLogger::Level::warning);
    // The first warning is the corrupt-entry notice, the second the failed re-download.
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_TRUE(warnings[1].starts_with("Could not re-download tokenizer.json (")) << warnings[1];
    EXPECT_TRUE(warnings[1].ends_with("); keeping the cached copy")) << warnings[1];
  }
}

// Download and preload in one call: the shared set points at the downloaded bundles and keeps the
// given compute configuration.
TEST_F(MultilingualVariantTest, ADownloadedVariantPreloadsFromItsCompiledBundles) {
  publish("multilingual/560ms");
  // CPU-only with no further option, expected back unchanged from mlConfiguration().
  const MLModelConfiguration cpu{platform::MLComputeUnits::cpuOnly, false};
  const auto shared = Manager::downloadAndPreloadShared("ja", 560, models_.path(), cpu, [this](const DownloadProgress& p) {
    progress_.push_back(p.fractionCompleted);
  });
  const fs::path variant = root() / "multilingual/560ms";
  EXPECT_EQ(shared.encoder()->bundlePath(), variant / "encoder.mlmodelc");
  EXPECT_EQ(shared.config(), geometry_);
  EXPECT_EQ(shared.mlConfiguration(), cpu);
  // The published decoder_joint is a package: never downloaded, so the bare pair decodes.
  EXPECT_EQ(shared.decoderJoint(), nullptr);
  EXPECT_NE(shared.decoder(), nullptr);
  EXPECT_EQ(progress_.back(), 1.0);
  EXPECT_TRUE(log_->logged("Shared models preload complete"));
}

}  // namespace nemotronmultilingualvarianttests
}  // namespace quenvox
