// Loading Nemotron 3 model sets: a local folder with its side-file checks and package
// compilation, and the model cache filled from the local hub with the weights marker.

#include <gtest/gtest.h>

#include "Nemotron3Doubles.hpp"
#include "QuenvoxDownloadTests/FakeHub.hpp"
#include "Quenvox/Diarizer/Nemotron3/Nemotron3Error.hpp"
#include "Quenvox/Diarizer/Nemotron3/Nemotron3Models.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ExpectError.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace nemotron3loadingtests {

namespace fs = std::filesystem;
using quenvox::nemotron3::Nemotron3Config;
using quenvox::nemotron3::Nemotron3Error;
using quenvox::nemotron3::Nemotron3Models;

// The repository id under which the fake hub serves the bundles and side files.
constexpr const char* kRepo = "Quenworks/nemotron-3-diarization-coreml";

// Runs a load that must throw Nemotron3Error, checks that it is a model-load failure and returns
// its message so tables can compare the text. It returns an empty string if expectError yields no
// error.
std::string loadFailure(const Nemotron3Config& config, const fs::path& folder) {
  const auto error = testsupport::expectError<Nemotron3Error>([&] { Nemotron3Models::load(config, folder); });
  if (!error) return "";
  EXPECT_EQ(error->kind(), Nemotron3Error::Kind::modelLoadFailed);
  return error->message();
}

// The fast monolithic export must load from a plain folder, with the silence embedding of 512
// values of 0.25 and no projection.
TEST(Nemotron3Loading, LocalFolderSideFileChecks) {
  testsupport::TemporaryDirectory folder;
  const auto fast = Nemotron3Config::fast();
  nemotron3doubles::writeExport(folder.path(), fast);
  {
    testsupport::ScopedLogCapture log;
    // The capture collects what the load logs, so the test can require exactly one info line.
    const auto models = Nemotron3Models::load(fast, folder.path());
    EXPECT_EQ(models.silenceEmbedding(), std::vector<float>(512, 0.25f));
    EXPECT_FALSE(models.preEncodeProjection());
    EXPECT_GT(models.compilationDuration(), 0.0);
    const auto lines = log->messages("Nemotron3Models", quenvox::AppLogger::Level::info);
    ASSERT_EQ(lines.size(), 1u);
    // The double loads in under a second, so the logged duration begins with "0.".
    EXPECT_TRUE(lines[0].starts_with("Loaded Nemotron 3 diarization model in 0.")) << lines[0];
  }

  // The silence file: whole floats count; a partial last one is ignored.
  struct Row {
    // 2048 bytes are 512 floats. 2050 adds two stray bytes that are ignored, while 2052 and 2044
    // give 513 and 511 whole floats and are refused.
    std::size_t bytes;
    std::string failure;
  };
  const Row silenceRows[] = {{2048, ""}, {2050, ""}, {2052, "learnable_sil_emb.bin has 513 floats, expected 512"},
                             {2044, "learnable_sil_emb.bin has 511 floats, expected 512"}};
  for (const auto& row : silenceRows) {
    // Zero bytes, so the two accepted sizes load as 512 zero floats.
    testsupport::writeFile(folder.path() / "learnable_sil_emb.bin", std::string(row.bytes, '\0'));
    if (row.failure.empty()) {
      EXPECT_EQ(Nemotron3Models::load(fast, folder.path()).silenceEmbedding().size(), 512u) << row.bytes;
    } else {
      EXPECT_EQ(loadFailure(fast, folder.path()), row.failure);
    }
  }
  // A value that is not a number is refused rather than fed to the cache.
  std::string nan(2048, '\0');
  // These set the two high bytes of the last float, leaving the other 511 floats zero.
  nan[2046] = '\xc0';
  nan[2047] = '\x7f';
  testsupport::writeFile(folder.path() / "learnable_sil_emb.bin", nan);
  EXPECT_EQ(loadFailure(fast, folder.path()), "learnable_sil_emb.bin holds a non-finite value");
  // With the file gone, the message names the folder searched.
  fs::remove(folder.path() / "learnable_sil_emb.bin");
  EXPECT_EQ(loadFailure(fast, folder.path()), "Missing learnable_sil_emb.bin in " + folder.path().string());

  // The split graph's projection must be exactly 1024 x 512 floats.
  const auto split = *Nemotron3Config::preset("fast32-split");
  nemotron3doubles::writeExport(folder.path(), split);
  // 1024 x 512 floats, the 2097152 bytes writeProjection writes by default.
  EXPECT_EQ(Nemotron3Models::load(split, folder.path()).preEncodeProjection()->size(), 1024u * 512);
  const std::string projectionFailure =
      "Split-graph mode requires pre_encode_proj_t.bin ([1024,512] fp32) in " + folder.path().string();
  // One float more (4 bytes) is refused outright, unlike the silence file, where only a partial
  // float is tolerated.
  nemotron3doubles::writeProjection(folder.path(), 2097156);
  EXPECT_EQ(loadFailure(split, folder.path()), projectionFailure);
  fs::remove(folder.path() / "pre_encode_proj_t.bin");
  EXPECT_EQ(loadFailure(split, folder.path()), projectionFailure);
  // A monolithic configuration neither reads nor needs it.
  EXPECT_NO_THROW(Nemotron3Models::load(fast, folder.path()));
}

// Only an .mlpackage is placed in the folder. Each load must compile it without leaving a compiled
// bundle beside it, so the second load compiles again.
TEST(Nemotron3Loading, APackageIsCompiledOnEveryLoadAndNothingElseIsFound) {
  testsupport::TemporaryDirectory exported, folder;
  const auto fast = Nemotron3Config::fast();
  nemotron3doubles::writeExport(exported.path(), fast);
  fs::copy(exported.path() / fast.modelFileName, folder.path() / "Nemotron3Diarizer_fast.mlpackage",
           fs::copy_options::recursive);
  nemotron3doubles::writeSilence(folder.path(), 512);
  for (int load = 0; load < 2; ++load) {
    const auto models = Nemotron3Models::load(fast, folder.path());
    EXPECT_TRUE(models.model());
    EXPECT_FALSE(fs::exists(folder.path() / fast.modelFileName));
  }
  // With the package removed, neither form is present and the load fails naming both.
  fs::remove_all(folder.path() / "Nemotron3Diarizer_fast.mlpackage");
  EXPECT_EQ(loadFailure(fast, folder.path()),
            "Neither Nemotron3Diarizer_fast.mlmodelc nor its .mlpackage found at " + folder.path().string());
}

// The local hub serving one repository with the bundles of the given configurations.
struct HubBench {
  // Serves kRepo from memory to loadFromHuggingFace.
  quenvoxtests::FakeHub hub;
  testsupport::TemporaryDirectory exported, cache;

  // All configurations export into one shared folder, and each bundle is published under its
  // hubSubdirectory(). The silence file is published once from the last export. The projection is
  // always published, whether or not any configuration is split. silenceFloats lets a test serve a
  // wrongly sized silence file.
  explicit HubBench(const std::vector<Nemotron3Config>& configs, int silenceFloats = 512) {
    for (const auto& config : configs) {
      nemotron3doubles::writeExport(exported.path(), config, {.silenceFloats = silenceFloats});
      hub.addFolder(kRepo, exported.path() / config.modelFileName, config.hubSubdirectory() + "/" + config.modelFileName);
    }
    hub.addFile(kRepo, "learnable_sil_emb.bin", testsupport::readFile(exported.path() / "learnable_sil_emb.bin"));
    nemotron3doubles::writeProjection(exported.path());
    hub.addFile(kRepo, "pre_encode_proj_t.bin", testsupport::readFile(exported.path() / "pre_encode_proj_t.bin"));
  }
  // The subfolder of the cache that the hub load fills, as the tests below find it.
  fs::path folder() const { return cache.path() / "nemotron-3-diarization"; }
  Nemotron3Models load(const Nemotron3Config& config) {
    // Loads on CPU only.
    return Nemotron3Models::loadFromHuggingFace(config, cache.path(), platform::MLComputeUnits::cpuOnly);
  }
};

// Loading the fast configuration must fetch only its monolithic bundle and the silence file, then
// write the weights marker. The projection and the split tree are left out because the
// configuration does not need them.
TEST(Nemotron3Loading, AnEmptyCacheIsFilledWithTheBundleAndTheSideFilesItNeeds) {
  const auto fast = Nemotron3Config::fast();
  const auto split = *Nemotron3Config::preset("fast32-split");
  HubBench bench({fast, split});
  bench.load(fast);
  EXPECT_TRUE(fs::exists(bench.folder() / "monolithic/v2/Nemotron3Diarizer_fast.mlmodelc/coremldata.bin"));
  EXPECT_TRUE(fs::exists(bench.folder() / "learnable_sil_emb.bin"));
  EXPECT_FALSE(fs::exists(bench.folder() / "pre_encode_proj_t.bin"));
  EXPECT_FALSE(fs::exists(bench.folder() / "split"));
  EXPECT_EQ(testsupport::readFile(bench.folder() / ".quenvox-nemotron3-weights"), "ga-2026-09-23\n");

  // The split configuration adds its bundle and the projection beside the first.
  const auto models = bench.load(split);
  EXPECT_TRUE(models.preEncodeProjection());
  EXPECT_TRUE(fs::exists(bench.folder() / "split/Nemotron3Diarizer_s32_split.mlmodelc/coremldata.bin"));
  EXPECT_TRUE(fs::exists(bench.folder() / "monolithic/v2/Nemotron3Diarizer_fast.mlmodelc"));
}

// A marker matching the current release keeps the folder, even with surrounding whitespace and a
// newline. A missing marker or one naming another release purges the folder before fetching and
// logs why.
TEST(Nemotron3Loading, TheWeightsMarkerDecidesWhetherTheCacheStays) {
  const auto fast = Nemotron3Config::fast();
  struct Row {
    std::optional<std::string> marker;
    bool kept;
    std::string logLine;
  };
  const Row rows[] = {
      {" ga-2026-09-23 \n", true, ""},
      {std::nullopt, false, "Cached Nemotron 3 models are from an earlier release; replacing with ga-2026-09-23."},
      {"ga-2025-01-01\n", false, "Cached Nemotron 3 models are from ga-2025-01-01; replacing with ga-2026-09-23."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.marker.value_or("no marker"));
    HubBench bench({fast});
    // A stray file shows whether the folder was purged.
    testsupport::writeFile(bench.folder() / "stray.txt", "earlier");
    if (row.marker) testsupport::writeFile(bench.folder() / ".quenvox-nemotron3-weights", *row.marker);
    testsupport::ScopedLogCapture log;
    bench.load(fast);
    EXPECT_EQ(fs::exists(bench.folder() / "stray.txt"), row.kept);
    // The "Cached Nemotron 3 models" line appears only when the folder is replaced.
    EXPECT_EQ(log->logged("Cached Nemotron 3 models"), !row.kept);
    EXPECT_TRUE(row.kept || log->logged(row.logLine));
  }
}

// With 300 floats in the served silence file, the download succeeds but the load fails, and no
// marker may be written.
TEST(Nemotron3Loading, AFailedLoadLeavesNoMarkerSoTheNextLoadStartsAfresh) {
  const auto fast = Nemotron3Config::fast();
  // The hub serves a silence file of the wrong size: the load fails and marks nothing.
  HubBench broken({fast}, 300);
  EXPECT_TRUE(testsupport::expectError<Nemotron3Error>([&] { broken.load(fast); }));
  EXPECT_TRUE(fs::exists(broken.folder() / "learnable_sil_emb.bin"));
  EXPECT_FALSE(fs::exists(broken.folder() / ".quenvox-nemotron3-weights"));

  // Once the hub serves the right file, the unmarked folder is purged and fetched again.
  broken.hub.addFile(kRepo, "learnable_sil_emb.bin", std::string(2048, '\0'));
  EXPECT_NO_THROW(broken.load(fast));
  EXPECT_EQ(fs::file_size(broken.folder() / "learnable_sil_emb.bin"), 2048u);
  EXPECT_TRUE(fs::exists(broken.folder() / ".quenvox-nemotron3-weights"));

  // A bundle broken off in a current folder (no "coremldata.bin") is not taken as present.
  fs::remove(broken.folder() / "monolithic/v2/Nemotron3Diarizer_fast.mlmodelc/coremldata.bin");
  EXPECT_NO_THROW(broken.load(fast));
  EXPECT_TRUE(fs::exists(broken.folder() / "monolithic/v2/Nemotron3Diarizer_fast.mlmodelc/coremldata.bin"));
}

}  // namespace nemotron3loadingtests
