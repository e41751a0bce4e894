/*
 * Tests for the model download and load-with-recovery layer, run against a fake hub that serves
 * listings and files from a local HTTP server and records every request it gets. The fixture
 * builds model doubles in a staging folder, publishes each one's manifest and a data file on the
 * hub, then calls ModelHub's repository download, folder download, fetch and load entry points
 * into a temporary cache folder. Progress records can arrive from several download threads, so
 * they are gathered under a mutex and read back as a copy. Assertions check what lands on disk,
 * which requests the server saw, the order of the progress records, and lines captured from the
 * log.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "Platform/Concurrency/CancellationError.hpp"
#include "Platform/Files/FileError.hpp"
#include "Platform/Http/URLError.hpp"
#include "Platform/NeuralRuntime/FunctionBackend.hpp"
#include "Platform/NeuralRuntime/ModelManifest.hpp"
#include "Quenvox/Shared/Download/DownloadError.hpp"
#include "Quenvox/Shared/Download/HFClient.hpp"
#include "Quenvox/Shared/Download/ModelCache.hpp"
#include "Quenvox/Shared/Download/ModelHub.hpp"
#include "Quenvox/Shared/Download/RoleModels.hpp"
#include "QuenvoxDownloadTests/FakeHub.hpp"
#include "Support/BundleBuilder.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ExpectError.hpp"
#include "Support/ScopedSetting.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace quenvox {
namespace {

namespace fs = std::filesystem;
using quenvoxtests::FakeHub;
using testsupport::LocalHttpServer;
using testsupport::readFile;
using testsupport::writeFile;

// A model double passing its input "x" on as "y", written into `folder`.
fs::path identityBundle(const fs::path& folder, const std::string& name, testsupport::InjectedFaults faults = {}) {
  using testsupport::arrayFeature;
  // Any injected fault needs the faulty bundle writer. A default-constructed faults value sets
  // none of the three fields, so it falls through to the plain writer.
  if (faults.loadFailure || faults.predictionFailure || faults.failAfterPredictions) {
    return testsupport::writeFaultyBundle(folder, name, {arrayFeature("x", {1, -1})}, {arrayFeature("y", {1, -1})},
                                          "hub.identity", std::move(faults));
  }
  // Both writers give the bundle one input "x" and one output "y" of the same shape, and name the
  // function "hub.identity", which SetUpTestSuite registers.
  return testsupport::writeBundle(folder, name, {arrayFeature("x", {1, -1})}, {arrayFeature("y", {1, -1})},
                                  "hub.identity");
}

// The fixture's hub, folders, log capture and progress list are created fresh for each test, so
// requests, files and records never carry over between tests.
class ModelHubTest : public ::testing::Test {
 protected:
  // Registered once for the suite, before any test runs, so every bundle that names "hub.identity"
  // resolves to this function. The function hands back the value of input "x" under the output
  // name "y".
  static void SetUpTestSuite() {
    platform::FunctionBackend::registerFunction("hub.identity", [](const platform::FunctionModelCall& call) {
      return std::map<std::string, platform::MLFeatureValue>{{"y", platform::MLFeatureValue(call.input("x"))}};
    });
  }

  // A compiled bundle of the hub: its data file and the manifest of a model double.
  void addBundle(const std::string& repo, const std::string& name, testsupport::InjectedFaults faults = {}) {
    // The bundle is built locally only to read its manifest text. The hub is given a fixed
    // data-file body of its own, not the local one.
    const auto local = identityBundle(staging.path(), name, std::move(faults));
    // Only these two files are published for each bundle, so a bundle added by this helper always
    // counts as two hub files.
    hub.addFile(repo, name + "/coremldata.bin", "coreml-data");
    hub.addFile(repo, name + "/" + platform::ModelManifest::fileName,
                readFile(local / platform::ModelManifest::fileName));
  }
  // Returns a copy taken under the lock, so a test can inspect a stable list even if a download
  // thread could still append to it.
  std::vector<DownloadProgress> progressRecords() {
    const std::lock_guard guard(progressLock);
    return progress;
  }
  // The handler captures this, so it must not be kept past the fixture's lifetime. Each record is
  // appended under the same lock that progressRecords takes.
  DownloadProgressHandler recorder() {
    return [this](const DownloadProgress& record) {
      const std::lock_guard guard(progressLock);
      progress.push_back(record);
    };
  }
  // Counts only requests whose path holds "/resolve/". The tests use this to tell file fetches
  // apart from tree listings, so a run that only lists leaves the count unchanged.
  std::size_t fileRequestCount() const {
    std::size_t count = 0;
    // The comparison yields a bool, which adds 1 for a match and 0 otherwise.
    for (const auto& request : hub.server.requests()) count += request.path.find("/resolve/") != std::string::npos;
    return count;
  }

  FakeHub hub;
  // Root of the cache that downloads write into. It is expected to stay empty when a call is
  // refused.
  testsupport::TemporaryDirectory temp;
  testsupport::TemporaryDirectory staging;  // where bundles are built before the hub serves them
  // Captures log output so tests can assert on exact messages through log->logged.
  testsupport::ScopedLogCapture log;
  // Guards progress, which the recorder handler appends to and the tests read and clear.
  std::mutex progressLock;
  std::vector<DownloadProgress> progress;
};

// Repository ids the fake hub publishes files under. The tests expect Repo::brindle to read from
// the first and the parakeetEou variants to read from the second.
const std::string brindle = "Quenworks/brindle-coreml";
const std::string eou = "Quenworks/parakeet-realtime-eou-120m-coreml";

// A repository download fetches the required bundle with its nested weights and config.json. It
// skips an unrelated bundle and a README, and never even lists the unrelated bundle's folder.
TEST_F(ModelHubTest, RepositoryDownloadFetchesWhatTheFamilyNeeds) {
  addBundle(brindle, "brindle_fp16_options32.mlmodelc");
  hub.addFile(brindle, "brindle_fp16_options32.mlmodelc/weights/weight.bin", std::string(5000, 'w'));
  hub.addFile(brindle, "config.json", "{}");
  addBundle(brindle, "unrelated.mlmodelc");
  hub.addFile(brindle, "README.md", "not needed");
  ModelHub::download(Repo::brindle, temp.path(), std::nullopt, {}, hub.config(), recorder());
  const fs::path folder = temp.path() / "brindle";
  EXPECT_EQ(readFile(folder / "brindle_fp16_options32.mlmodelc/weights/weight.bin"), std::string(5000, 'w'));
  EXPECT_TRUE(fs::exists(folder / "config.json"));
  EXPECT_FALSE(fs::exists(folder / "unrelated.mlmodelc"));
  EXPECT_FALSE(fs::exists(folder / "README.md"));
  // No tree request for the unrelated bundle shows that folders are pruned by name before the
  // download descends into them.
  EXPECT_TRUE(hub.server.requests(FakeHub::treePath(brindle, "unrelated.mlmodelc")).empty());
  const auto records = progressRecords();
  ASSERT_FALSE(records.empty());
  // The listing record always comes first, at fraction 0.
  EXPECT_EQ(records.front(), (DownloadProgress{0.0, DownloadPhase::listing()}));
  // The four files are the bundle's two files, its weights and config.json, so the phase ends at
  // downloading(4, 4). On this call the fraction tops out at 0.5 rather than 1.0.
  EXPECT_EQ(records.back(), (DownloadProgress{0.5, DownloadPhase::downloading(4, 4)}));
  for (const auto& record : records) EXPECT_LE(record.fractionCompleted, 0.5);
  EXPECT_TRUE(log->logged("Found 4 files to download"));
  EXPECT_TRUE(log->logged("Downloaded all required models for brindle"));

  // Everything present: one listing, no file request, only the listing record.
  const auto before = fileRequestCount();
  {
    // The handler shares this vector, so it is cleared under the same lock.
    const std::lock_guard guard(progressLock);
    progress.clear();
  }
  // A second run over a complete cache must list the hub again but fetch nothing. The only
  // progress it reports is the listing record.
  ModelHub::download(Repo::brindle, temp.path(), std::nullopt, {}, hub.config(), recorder());
  EXPECT_EQ(fileRequestCount(), before);
  EXPECT_EQ(progressRecords(), (std::vector<DownloadProgress>{{0.0, DownloadPhase::listing()}}));
}

// Inside a variant folder only the bundles are taken. Shared files such as vocab.json come from
// the repository root and are copied into the variant's local folder.
TEST_F(ModelHubTest, VariantFoldersTakeSharedFilesFromTheRoot) {
  for (const char* name : {"160ms/streaming_encoder.mlmodelc", "160ms/decoder.mlmodelc", "160ms/joint_decision.mlmodelc"}) {
    hub.addFile(eou, std::string(name) + "/coremldata.bin", "x");
  }
  hub.addFile(eou, "160ms/notes.txt", "not taken inside a variant folder");
  hub.addFile(eou, "320ms/decoder.mlmodelc/coremldata.bin", "other variant");
  hub.addFile(eou, "vocab.json", "{\"0\": \"a\"}");
  ModelHub::download(Repo::parakeetEou160, temp.path());
  // The local folder name differs from the repository id and nests the variant under it.
  const fs::path folder = temp.path() / "parakeet-eou-streaming/160ms";
  EXPECT_TRUE(fs::exists(folder / "decoder.mlmodelc/coremldata.bin"));
  EXPECT_EQ(readFile(folder / "vocab.json"), "{\"0\": \"a\"}");
  EXPECT_FALSE(fs::exists(folder / "notes.txt"));
  // The other variant's folder is never created, so the 320ms bundle is not fetched by a 160ms
  // download.
  EXPECT_FALSE(fs::exists(temp.path() / "parakeet-eou-streaming/320ms"));
}

// Required names absent from the hub do not stop the files that exist from being downloaded first.
// The error then names "a.txt", which sorts before "b.json", rather than the name given first.
TEST_F(ModelHubTest, AMissingRequiredNameFailsAfterTheOthersAreFetched) {
  hub.addFile(brindle, "config.json", "{}");
  EXPECT_EQ(testsupport::expectError<DownloadError>(
                [&] { ModelHub::download(Repo::brindle, temp.path(), std::nullopt, {"b.json", "a.txt"}); },
                &DownloadError::localizedDescription),
            "Model file not found: a.txt");
  // config.json is still fetched even though the call fails.
  EXPECT_TRUE(fs::exists(temp.path() / "brindle/config.json"));
}

// Each case serves a tree listing that cannot be placed safely in the local folder. Every such
// listing must be rejected as invalidResponse with an exact message, before any file is fetched or
// any local folder is created.
TEST_F(ModelHubTest, ListingsThatCannotAllBePlacedAreRefusedBeforeAnythingIsFetched) {
  const auto repositoryDownload = [&] { ModelHub::download(Repo::brindle, temp.path()); };
  const auto folderDownload = [&] { ModelHub::downloadFolder(Repo::brindle, "sub", temp.path() / "brindle"); };
  const struct {
    std::string name;
    std::string folder;               // the listed folder
    std::vector<std::string> paths;   // the files it lists
    std::function<void()> download;
    std::string text;
  } cases[] = {
      {"repository download, parent folder", "", {"../escaped.json"}, repositoryDownload,
       "listed path \"../escaped.json\" leads outside its folder"},
      {"folder download, parent folder", "sub", {"sub/../../escaped.json"}, folderDownload,
       "listed path \"sub/../../escaped.json\" leads outside its folder"},
      {"repository download, staging folder", "", {".quenvox-staging/x.json"}, repositoryDownload,
       "listed path \".quenvox-staging/x.json\" uses a name the cache reserves"},
      {"folder download, staging folder", "sub", {"sub/.quenvox-staging/x.json.partial"}, folderDownload,
       "listed path \"sub/.quenvox-staging/x.json.partial\" uses a name the cache reserves"},
      {"folder download, revision marker", "sub", {"sub/a.json", "sub/.quenvox-revision"}, folderDownload,
       "listed path \"sub/.quenvox-revision\" uses a name the cache reserves"},
      {"repository download, file before its folder", "", {"a.json", "a.json/b.json"}, repositoryDownload,
       "listed file \"a.json\" is also the folder of \"a.json/b.json\""},
      {"repository download, folder before its file", "", {"d.json/e.json/c.json", "x.json", "d.json/e.json"},
       repositoryDownload, "listed file \"d.json/e.json\" is also the folder of \"d.json/e.json/c.json\""},
      {"folder download, file beside its folder", "sub", {"sub/a/b", "sub/a"}, folderDownload,
       "listed file \"sub/a\" is also the folder of \"sub/a/b\""},
  };
  // Cases run in sequence on one fixture, so the checks after the loop also prove that no case
  // fetched a file.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string listing = "[";
    for (const auto& path : c.paths) {
      // A comma goes before every entry but the first: after the first entry is appended the
      // string is longer than "[". Each file is also served, so a rejection can only come from
      // checking the listing, not from a missing file.
      listing += (listing.size() > 1 ? "," : "") + std::string(R"({"type":"file","path":")") + path + R"(","size":2})";
      hub.server.serve(FakeHub::resolvePath(brindle, path), "{}");
    }
    listing += "]";
    // Routing the listed folder's tree path replaces the previous case's listing.
    hub.server.route(FakeHub::treePath(brindle, c.folder),
                     [listing](const LocalHttpServer::Request&) { return LocalHttpServer::Response::text(200, listing); });
    const auto error = testsupport::expectError<DownloadError>(c.download);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), DownloadError::Kind::invalidResponse);
    EXPECT_EQ(error->text(), c.text);
    EXPECT_FALSE(fs::exists(temp.path() / "escaped.json"));
    // Not even the brindle folder may exist, so checking happens before the local folder is
    // created.
    EXPECT_FALSE(fs::exists(temp.path() / "brindle"));
  }
  // Zero file requests across all eight cases.
  EXPECT_EQ(fileRequestCount(), 0u);
  // Bad arguments from the caller throw std::invalid_argument instead of DownloadError, and no hub
  // listing is needed to reject them: a parent-escaping third argument, an absolute required name,
  // a folder leading upward, or the root "/".
  EXPECT_THROW(ModelHub::download(Repo::sortformer, temp.path(), "../../etc/passwd"), std::invalid_argument);
  EXPECT_THROW(ModelHub::download(Repo::brindle, temp.path(), std::nullopt, {"/abs.json"}), std::invalid_argument);
  EXPECT_THROW(ModelHub::downloadFolder(Repo::brindle, "../other", temp.path()), std::invalid_argument);
  EXPECT_THROW(ModelHub::downloadFolder(Repo::brindle, "/", temp.path()), std::invalid_argument);
}

// "voices/" and "voices" select the same hub folder, including nested subfolders. The log names
// the folder without the slash.
TEST_F(ModelHubTest, AFolderNamedWithATrailingSlashIsTheSameFolder) {
  hub.addFile(brindle, "voices/a.bin", "aa");
  hub.addFile(brindle, "voices/deep/b.bin", "bbb");
  hub.addFile(brindle, "other/c.bin", "c");
  ModelHub::downloadFolder(Repo::brindle, "voices/", temp.path(), hub.config());
  EXPECT_EQ(readFile(temp.path() / "voices/a.bin"), "aa");
  EXPECT_EQ(readFile(temp.path() / "voices/deep/b.bin"), "bbb");
  // A sibling folder outside the one requested is not fetched.
  EXPECT_FALSE(fs::exists(temp.path() / "other"));
  EXPECT_TRUE(log->logged("Found 2 files in voices"));
}

// Listed files whose names match the downloader's staging names, ".partial" and ".partial.etag",
// must all arrive with their own bodies. This holds whether they are files or folders, and when
// they are listed before the file they are named after.
TEST_F(ModelHubTest, ListedFilesNamedLikeTheDownloadersOwnFilesAllArrive) {
  using Files = std::vector<std::pair<std::string, std::string>>;  // path and body, in listing order
  const struct {
    std::string name;
    Files files;
  } cases[] = {
      // Listed before the file they are named after, as a downloader keeping its partial file
      // and validator beside it would meet them.
      {"files", {{"x.json.partial.etag", "\"tag\""}, {"x.json.partial", "half"}, {"x.json", "{\"whole\": true}"}}},
      // Folders named like the staging names of the file beside them, listed first, so that
      // the folders are there when that file is staged.
      {"folders", {{"x.json.partial/y.json", "{\"y\": 1}"}, {"x.json.partial.etag/z.bin", "zz"}, {"x.json", "{}"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string listing = "[";
    for (const auto& [path, body] : c.files) {
      // Each entry's size is its real body length, so a size check on arrival passes for every
      // file.
      listing += (listing.size() > 1 ? "," : "") + std::string(R"({"type":"file","path":")") + path +
                 R"(","size":)" + std::to_string(body.size()) + "}";
      hub.server.serve(FakeHub::resolvePath(brindle, path), body);
    }
    listing += "]";
    hub.server.route(FakeHub::treePath(brindle, ""), [listing](const LocalHttpServer::Request&) {
      return LocalHttpServer::Response::text(200, listing);
    });
    // One file at a time makes files arrive in listing order, so the colliding names are on disk
    // before the file they are named after gets staged.
    const DownloadConfig oneAtATime{.maxConcurrentFiles = 1, .clock = hub.clock};
    // An empty folder name downloads from the repository root. Each case writes into its own
    // folder so the two cases cannot collide.
    ModelHub::downloadFolder(Repo::brindle, "", temp.path() / c.name, oneAtATime);
    // The << path puts the file name into any failure message.
    for (const auto& [path, body] : c.files) EXPECT_EQ(readFile(temp.path() / c.name / path), body) << path;
  }
}

// A partial file and its validator left beside a file by an earlier run are removed once the whole
// file is in place. The cache then reports no incomplete files for the bundle.
TEST_F(ModelHubTest, PartialFilesLeftBesideTheirFilesByEarlierRunsAreCleared) {
  const std::string bundle = "brindle_fp16_options32.mlmodelc";
  addBundle(brindle, bundle);
  hub.addFile(brindle, bundle + "/weights/weight.bin", std::string(300, 'w'));
  const fs::path weights = temp.path() / "brindle" / bundle / "weights/weight.bin";
  // The leftover partial is 100 of the 300 bytes and carries an old tag. The final file must still
  // be the full 300 bytes.
  writeFile(weights.string() + ".partial", std::string(100, 'w'));
  writeFile(weights.string() + ".partial.etag", "\"old\"");
  ModelHub::download(Repo::brindle, temp.path(), std::nullopt, {}, hub.config());
  EXPECT_EQ(readFile(weights), std::string(300, 'w'));
  EXPECT_FALSE(fs::exists(weights.string() + ".partial"));
  EXPECT_FALSE(fs::exists(weights.string() + ".partial.etag"));
  // ModelCache reports no incomplete files once the download is done.
  EXPECT_EQ(ModelCache::incompleteFiles(temp.path() / "brindle", {bundle}), std::vector<std::string>{});
}

// With offline mode on, each network entry point throws a DownloadError whose text names the
// operation and its target. No request reaches the server and nothing is written. ScopedSetting
// restores the previous mode when the test ends.
TEST_F(ModelHubTest, OfflineDownloadsTouchNothing) {
  const testsupport::ScopedSetting offline(ModelHub::offlineMode, ModelHub::setOfflineMode, true);
  const auto refused = [](auto call) { return testsupport::expectError<DownloadError>(call, &DownloadError::text); };
  // A repository download is named by its local folder, here the variant path, not by the hub id.
  EXPECT_EQ(refused([&] { ModelHub::download(Repo::parakeetEou320, temp.path()); }),
            "download(parakeet-eou-streaming/320ms)");
  EXPECT_EQ(refused([&] { ModelHub::downloadFolder(Repo::brindle, "sub", temp.path()); }), "download(brindle/sub)");
  // fetchWithAuth is named by its full URL, while fetchFile is named by the label it was given.
  EXPECT_EQ(refused([&] { ModelHub::fetchWithAuth(hub.server.url("/x")); }),
            "fetchWithAuth(" + hub.server.url("/x") + ")");
  EXPECT_EQ(refused([&] { ModelHub::fetchFile(hub.server.url("/vocab.json"), "vocabulary"); }),
            "fetchFile(vocabulary)");
  EXPECT_TRUE(hub.server.requests().empty());
  // Even the cache root stays empty, so no folder is created before the refusal.
  EXPECT_TRUE(fs::is_empty(temp.path()));
}

// Ten delayed files show that a folder download overlaps fetches but never runs more than four at
// once. They also show that a skip predicate keeps a subfolder out and that progress only rises,
// ending at 1.0.
TEST_F(ModelHubTest, FolderDownloadRunsAtMostFourFilesAtOnce) {
  for (int i = 0; i < 10; ++i) {
    const std::string path = "voices/v" + std::to_string(i) + ".bin";
    const std::string body(1000 + i, static_cast<char>('a' + i));
    // The file is registered with its body so it appears in the listing; the route below then
    // replaces how its contents are served.
    hub.addFile(brindle, path, FakeHub::File{body, {}, {}});
    // Each answer takes a while, so that the downloads overlap.
    hub.server.route(FakeHub::resolvePath(brindle, path), [body](const LocalHttpServer::Request& request) {
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
      return LocalHttpServer::ranged(request, body, {});
    });
  }
  hub.addFile(brindle, "voices/skip/me.bin", "skipped");
  // The predicate is given folder paths; returning true for "voices/skip" keeps that folder and
  // its file out of the download.
  ModelHub::downloadFolder(Repo::brindle, "voices", temp.path(), hub.config(), recorder(),
                           [](const std::string& path) { return path == "voices/skip"; });
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(fs::file_size(temp.path() / ("voices/v" + std::to_string(i) + ".bin")), 1000u + i);
  }
  EXPECT_FALSE(fs::exists(temp.path() / "voices/skip"));
  EXPECT_LE(hub.server.maxConcurrentRequests(), 4);
  // At least two requests in flight proves the files really ran in parallel.
  EXPECT_GE(hub.server.maxConcurrentRequests(), 2);
  const auto records = progressRecords();
  // Records must never go backwards, even though files finish in any order.
  for (std::size_t i = 1; i < records.size(); ++i) {
    EXPECT_GE(records[i].fractionCompleted, records[i - 1].fractionCompleted);
  }
  // Unlike a repository download, which stops at 0.5, a folder download reports up to 1.0.
  EXPECT_EQ(records.back().fractionCompleted, 1.0);
  // Progress is logged at the halfway count as well as at the end.
  EXPECT_TRUE(log->logged("Downloaded 5/10 voices files"));
  EXPECT_TRUE(log->logged("Downloaded 10/10 voices files"));
  EXPECT_TRUE(log->logged("Downloaded voices from brindle"));
}

// A 404 on one file with two fetches at a time makes the whole folder download throw
// downloadFailed, rather than skipping that file.
TEST_F(ModelHubTest, TheFirstFailingFileEndsTheFolderDownload) {
  for (int i = 0; i < 6; ++i) hub.addFile(brindle, "set/f" + std::to_string(i) + ".bin", std::string(100, 'x'));
  hub.server.route(FakeHub::resolvePath(brindle, "set/f0.bin"), [](const LocalHttpServer::Request&) {
    return LocalHttpServer::Response::text(404, "gone");
  });
  const DownloadConfig twoAtOnce{
      .timeout = 30, .minStallBytes = 1, .stallWindow = 5, .maxConcurrentFiles = 2, .clock = hub.clock};
  EXPECT_EQ(testsupport::expectError<DownloadError>(
                [&] { ModelHub::downloadFolder(Repo::brindle, "set", temp.path(), twoAtOnce); }, &DownloadError::kind),
            DownloadError::Kind::downloadFailed);
}

// fetchWithAuth returns an error status and its body instead of throwing. It sends HF_TOKEN as a
// bearer token only while the variable is set.
TEST_F(ModelHubTest, AuthenticatedFetchReturnsErrorStatusesAsTheyCome) {
  const testsupport::ScopedEnvironment token("HF_TOKEN", "tok");
  hub.server.route("/missing", [](const LocalHttpServer::Request&) { return LocalHttpServer::Response::text(404, "no"); });
  const auto [body, response] = ModelHub::fetchWithAuth(hub.server.url("/missing"));
  EXPECT_EQ(response.statusCode, 404);
  EXPECT_EQ(body, "no");
  EXPECT_EQ(hub.server.requests("/missing")[0].header("Authorization"), "Bearer tok");
  // After the token is cleared, the second request carries no Authorization header.
  token.set(std::nullopt);
  ModelHub::fetchWithAuth(hub.server.url("/missing"));
  EXPECT_EQ(hub.server.requests("/missing")[1].header("Authorization"), "");
  // Only a body too large to hold is refused.
  hub.server.serve("/huge", std::string(HFClient::maxInMemoryBodyBytes + 1, 'x'));
  EXPECT_EQ(testsupport::expectError<DownloadError>([&] { ModelHub::fetchWithAuth(hub.server.url("/huge")); },
                                                   &DownloadError::kind),
            DownloadError::Kind::invalidResponse);
}

// With every required bundle already on disk, the loader runs once. No request is made, no
// progress is reported, and the log says it was found locally.
TEST_F(ModelHubTest, LoadingFromACompleteCacheNeedsNoNetwork) {
  writeFile(temp.path() / "brindle/brindle_fp16_options32.mlmodelc/coremldata.bin", "x");
  int loads = 0;
  const int result = ModelHub::loadWithRecovery<int>(Repo::brindle, temp.path(), {"brindle_fp16_options32.mlmodelc"},
                                                     std::nullopt, hub.config(), recorder(),
                                                     [&] { return ++loads; });
  EXPECT_EQ(result, 1);
  EXPECT_TRUE(hub.server.requests().empty());
  EXPECT_TRUE(progressRecords().empty());
  EXPECT_TRUE(log->logged("Found brindle locally, no download needed"));
}

// Offline, a load with required names missing fails with modelMissing and never runs the loader.
// The missing names come back sorted, "a.json" before "b.mlmodelc", and the log lists them with
// the cache folder.
TEST_F(ModelHubTest, OfflineLoadingWithMissingFilesFailsWithoutLoading) {
  const testsupport::ScopedSetting offline(ModelHub::offlineMode, ModelHub::setOfflineMode, true);
  bool loaded = false;
  const auto error = testsupport::expectError<DownloadError>([&] {
    ModelHub::loadWithRecoveryVoid(Repo::brindle, temp.path(), {"b.mlmodelc", "a.json"}, std::nullopt, hub.config(),
                                   nullptr, [&] { loaded = true; });
  });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), DownloadError::Kind::modelMissing);
  EXPECT_EQ(error->missing(), (std::vector<std::string>{"a.json", "b.mlmodelc"}));
  EXPECT_FALSE(loaded);
  EXPECT_TRUE(log->logged("Offline mode: required models missing or incomplete at " + (temp.path() / "brindle").string() +
                          ": [\"a.json\", \"b.mlmodelc\"]"));
}

// Cancelling through the caller's token stops the first pass with a URLError of code cancelled.
// The loader is not run and no cache purge or re-download is attempted.
TEST_F(ModelHubTest, ACancelledCallerStopsTheFirstPassAndKeepsTheCache) {
  addBundle(brindle, "brindle_fp16_options32.mlmodelc");
  const std::set<std::string> required{"brindle_fp16_options32.mlmodelc"};
  platform::CancellationSource source;
  // The first progress record is the listing record, so the token is cancelled before any file is
  // fetched.
  const auto cancelOnListing = [&](const DownloadProgress&) { source.cancel(); };
  bool loaded = false;
  const auto cancelled = [](auto call) {
    return testsupport::expectError<platform::URLError>(call, &platform::URLError::urlCode) ==
           platform::URLError::Code::cancelled;
  };
  EXPECT_TRUE(cancelled([&] {
    ModelHub::loadWithRecoveryVoid(
        Repo::brindle, temp.path(), required, std::nullopt, hub.config(), cancelOnListing, [&] { loaded = true; },
        source.token());
  }));
  EXPECT_FALSE(loaded);
  // The token is already cancelled, so loadModels fails the same way.
  EXPECT_TRUE(cancelled([&] {
    ModelHub::loadModels(Repo::brindle, {"brindle_fp16_options32.mlmodelc"}, temp.path(),
                         platform::MLComputeUnits::cpuOnly, std::nullopt, hub.config(), nullptr, source.token());
  }));
  EXPECT_EQ(fileRequestCount(), 0u);
  // The purge message is absent, so cancellation is not treated as a broken cache.
  EXPECT_FALSE(log->logged("Deleting cache and re-downloading\u2026"));

  // A caller who cancels while the load itself fails gets that failure, and the cache stays.
  ModelHub::download(Repo::brindle, temp.path(), std::nullopt, {}, hub.config());
  platform::CancellationSource later;
  // When the loader cancels and then fails, the caller gets the loader's own runtime_error, not a
  // cancellation. The cache is kept.
  EXPECT_THROW(ModelHub::loadWithRecoveryVoid(
                   Repo::brindle, temp.path(), required, std::nullopt, hub.config(), nullptr,
                   [&] {
                     later.cancel();
                     throw std::runtime_error("cannot compile");
                   },
                   later.token()),
               std::runtime_error);
  EXPECT_TRUE(fs::exists(temp.path() / "brindle/brindle_fp16_options32.mlmodelc/coremldata.bin"));
  EXPECT_FALSE(log->logged("Deleting cache and re-downloading\u2026"));
}

// A first load failing with an ordinary error purges the cache, downloads it again and loads once
// more. Two loads and two fetches of the data file show the retry happens exactly once.
TEST_F(ModelHubTest, AFailedLoadPurgesDownloadsAgainOnce) {
  addBundle(brindle, "brindle_fp16_options32.mlmodelc");
  int loads = 0;
  ModelHub::loadWithRecoveryVoid(Repo::brindle, temp.path(), {"brindle_fp16_options32.mlmodelc"}, std::nullopt,
                                 hub.config(), nullptr, [&] {
                                   // Only the first call throws, so the retry succeeds.
                                   if (++loads == 1) throw std::runtime_error("cannot compile");
                                 });
  EXPECT_EQ(loads, 2);
  EXPECT_TRUE(log->logged("First load failed: cannot compile"));
  EXPECT_TRUE(log->logged("Deleting cache and re-downloading\u2026"));
  EXPECT_EQ(hub.server.requests(FakeHub::resolvePath(brindle, "brindle_fp16_options32.mlmodelc/coremldata.bin")).size(),
            2u);
}

// A timed-out URL error or a CancellationError from the loader is passed on unchanged. The cache
// is kept, each case logs its own reason, and the hub is never contacted.
TEST_F(ModelHubTest, TransientOrCancelledLoadsKeepTheCache) {
  writeFile(temp.path() / "brindle/brindle_fp16_options32.mlmodelc/coremldata.bin", "x");
  const std::set<std::string> required{"brindle_fp16_options32.mlmodelc"};
  EXPECT_THROW(ModelHub::loadWithRecoveryVoid(Repo::brindle, temp.path(), required, std::nullopt,
                                              hub.config(), nullptr,
                                              [] { throw platform::URLError(platform::URLError::Code::timedOut); }),
               platform::URLError);
  EXPECT_THROW(ModelHub::loadWithRecoveryVoid(Repo::brindle, temp.path(), required, std::nullopt,
                                              hub.config(), nullptr,
                                              [] { throw platform::CancellationError(); }),
               platform::CancellationError);
  EXPECT_TRUE(fs::exists(temp.path() / "brindle/brindle_fp16_options32.mlmodelc/coremldata.bin"));
  EXPECT_TRUE(log->logged("Load failed with transient network error; preserving model cache for resume. "));
  EXPECT_TRUE(log->logged("Load cancelled; preserving model cache. "));
  EXPECT_TRUE(hub.server.requests().empty());
}

// A file the system would not let be read or written (no permission, out of descriptors, an
// I/O error), also inside a failed download, says nothing about what the cache holds: purging
// would lose the models and a partial download and fix nothing. A file that is no regular file
// is damage, which the purge mends.
TEST_F(ModelHubTest, FilesTheSystemWouldNotGiveAccessToKeepTheCache) {
  // Each row rewrites this file before its load, so every row starts from a complete cache even
  // after a row that purged it.
  const fs::path data = temp.path() / "brindle/brindle_fp16_options32.mlmodelc/coremldata.bin";
  const std::set<std::string> required{"brindle_fp16_options32.mlmodelc"};
  // Wraps a POSIX errno in the generic category, as a failed read of the data file would report
  // it.
  const auto fileError = [&](int code) {
    return platform::FileError("read", data, std::error_code(code, std::generic_category()));
  };
  const struct {
    const char* name;
    std::exception_ptr failure;
    bool purged;
  } rows[] = {
      {"no permission", std::make_exception_ptr(fileError(EACCES)), false},
      {"input/output error", std::make_exception_ptr(fileError(EIO)), false},
      {"out of descriptors in a download",
       std::make_exception_ptr(DownloadError::downloadFailed("x.bin", std::make_exception_ptr(fileError(EMFILE)))),
       false},
      {"no regular file", std::make_exception_ptr(platform::FileError("read", data, platform::FileErrorReason::notARegularFile)),
       true},
  };
  for (const auto& row : rows) {
    writeFile(data, "x");
    log->clear();
    int loads = 0;
    // The call's own outcome is ignored: in a purged row the re-download finds nothing on the hub
    // and fails. The row is judged only by the log and the file on disk.
    try {
      ModelHub::loadWithRecoveryVoid(Repo::brindle, temp.path(), required, std::nullopt, hub.config(), nullptr, [&] {
        if (++loads == 1) std::rethrow_exception(row.failure);
      });
    } catch (...) {
    }
    // Only the "no regular file" row purges. The three errno rows, including EMFILE nested inside
    // a downloadFailed, keep the cache and log that access was refused.
    EXPECT_EQ(log->logged("Deleting cache and re-downloading\u2026"), row.purged) << row.name;
    EXPECT_EQ(fs::exists(data), !row.purged) << row.name;
    EXPECT_EQ(log->logged("Load failed on a file the system would not give access to; preserving model cache. "),
              !row.purged)
        << row.name;
  }
}

// When the load still fails after the re-download, the cached sizes are compared with the hub's.
// The truncated weights are reported as 90 of their published 100 bytes, with advice to clear the
// cache.
TEST_F(ModelHubTest, TwoFailedLoadsAreExplainedByTheHubsSizes) {
  hub.addFile(brindle, "brindle_fp16_options32.mlmodelc/coremldata.bin", "x");
  hub.addFile(brindle, "brindle_fp16_options32.mlmodelc/weights/weight.bin", std::string(100, 'w'));
  EXPECT_THROW(ModelHub::loadWithRecoveryVoid(Repo::brindle, temp.path(), {"brindle_fp16_options32.mlmodelc"},
                                              std::nullopt, hub.config(), nullptr,
                                              [&] {
                                                // The weights end up truncated on disk.
                                                writeFile(temp.path() / "brindle/brindle_fp16_options32.mlmodelc/"
                                                                        "weights/weight.bin",
                                                          std::string(90, 'w'));
                                                // The loader truncates the weights and throws on
                                                // every call, so the retry after re-download fails
                                                // too and the size check runs.
                                                throw std::runtime_error("bad weights");
                                              }),
               std::runtime_error);
  EXPECT_TRUE(log->logged("Load still failing and 1 brindle file(s) are smaller than their published HuggingFace "
                          "size \u2014 the cache is truncated; clear it (ModelHub.clearCache) and re-download: "
                          "brindle_fp16_options32.mlmodelc/weights/weight.bin (90/100 bytes)"));
}

// loadModels downloads, then loads each bundle in the given order. For two bundles, compiling
// records come at 0.5 and 0.75, and a final record at 1.0 carries an empty name. So the second
// half of the range is split evenly among the bundles.
TEST_F(ModelHubTest, LoadModelsLoadsEachBundleWithProgress) {
  addBundle(brindle, "brindle_fp16_options32.mlmodelc");
  addBundle(brindle, "Extra.mlmodelc");
  const auto models = ModelHub::loadModels(Repo::brindle, {"brindle_fp16_options32.mlmodelc", "Extra.mlmodelc"},
                                           temp.path(), platform::MLComputeUnits::cpuOnly, std::nullopt,
                                           hub.config(), recorder());
  ASSERT_EQ(models.size(), 2u);
  // The bundle loads with the compute units the caller asked for.
  EXPECT_EQ(models.at("Extra.mlmodelc")->configuration(),
            (platform::MLModelConfiguration{platform::MLComputeUnits::cpuOnly, true}));
  auto records = progressRecords();
  ASSERT_GE(records.size(), 3u);
  EXPECT_EQ(records[records.size() - 3], (DownloadProgress{0.5, DownloadPhase::compiling("brindle_fp16_options32.mlmodelc")}));
  EXPECT_EQ(records[records.size() - 2], (DownloadProgress{0.75, DownloadPhase::compiling("Extra.mlmodelc")}));
  EXPECT_EQ(records.back(), (DownloadProgress{1.0, DownloadPhase::compiling("")}));

  // From the complete cache: the downloading record at 0.5 first, and no request.
  const auto requests = hub.server.requests().size();
  {
    const std::lock_guard guard(progressLock);
    progress.clear();
  }
  // From a complete cache, the first record jumps straight to downloading(0, 0) at 0.5, and no new
  // request is made.
  ModelHub::loadModels(Repo::brindle, {"Extra.mlmodelc"}, temp.path(), platform::MLComputeUnits::all, std::nullopt,
                       hub.config(), recorder());
  EXPECT_EQ(hub.server.requests().size(), requests);
  EXPECT_EQ(progressRecords().front(), (DownloadProgress{0.5, DownloadPhase::downloading(0, 0)}));
}

// RoleModels loads each bundle listed for a role and indexes it by role. Each role gets its own
// model instance. Asking for a role with no bundle throws out_of_range.
TEST_F(ModelHubTest, AFamilysBundlesAreFoundByTheirRoles) {
  enum class Role { scorer, tables, unnamed };
  constexpr std::array<RoleFile<Role>, 2> files{{{Role::scorer, "brindle_fp16_options32.mlmodelc"},
                                                 {Role::tables, "Extra.mlmodelc"}}};
  addBundle(brindle, "brindle_fp16_options32.mlmodelc");
  addBundle(brindle, "Extra.mlmodelc");
  const auto models =
      RoleModels<Role>::load(Repo::brindle, files, temp.path(), platform::MLComputeUnits::cpuOnly, std::nullopt,
                             hub.config());
  EXPECT_EQ(models.shared(Role::tables)->configuration().computeUnits, platform::MLComputeUnits::cpuOnly);
  // Distinct pointers show that each role gets its own loaded model, not a shared one.
  EXPECT_NE(models.shared(Role::scorer), models.shared(Role::tables));
  // The loaded model exposes the double's input "x".
  EXPECT_EQ(models[Role::scorer].modelDescription().inputDescriptionsByName.count("x"), 1u);
  EXPECT_THROW(models[Role::unnamed], std::out_of_range);

  // Giving one role two bundles is refused with invalid_argument.
  constexpr std::array<RoleFile<Role>, 2> twice{{{Role::scorer, "brindle_fp16_options32.mlmodelc"},
                                                 {Role::scorer, "Extra.mlmodelc"}}};
  EXPECT_THROW(RoleModels<Role>::load(Repo::brindle, twice, temp.path(), platform::MLComputeUnits::cpuOnly),
               std::invalid_argument);
}

// A bundle can fail the layout check or fail to load at all. One layout failure is mended by a
// single purge and re-download; a bundle that cannot load fails both attempts and is diagnosed as
// intact.
TEST_F(ModelHubTest, LoadModelsRecoversFromABrokenBundleOnce) {
  addBundle(brindle, "brindle_fp16_options32.mlmodelc");
  // A cached bundle without its data file fails the layout check, is purged and fetched again.
  fs::remove(identityBundle(temp.path() / "brindle", "brindle_fp16_options32.mlmodelc") / "coremldata.bin");
  const auto models = ModelHub::loadModels(Repo::brindle, {"brindle_fp16_options32.mlmodelc"}, temp.path(),
                                           platform::MLComputeUnits::cpuOnly);
  EXPECT_EQ(models.size(), 1u);
  EXPECT_TRUE(log->logged("First load failed: Missing coremldata.bin in model: brindle_fp16_options32.mlmodelc"));

  // A bundle that cannot load at all fails twice and is diagnosed as intact.
  addBundle(brindle, "Broken.mlmodelc", {.loadFailure = "unsupported operation"});
  EXPECT_ANY_THROW(ModelHub::loadModels(Repo::brindle, {"Broken.mlmodelc"}, temp.path(), platform::MLComputeUnits::cpuOnly));
  EXPECT_TRUE(log->logged("Load still failing but all 4 required brindle files match their published HuggingFace sizes"));
}

// fetchFile retries 503 answers, pausing through the hub clock before each retry. A 404 fails at
// once with a single request.
TEST_F(ModelHubTest, FetchFileRetriesAndChecks) {
  std::atomic<int> served = 0;
  hub.server.route("/vocab.json", [&](const LocalHttpServer::Request&) {
    // The first two requests get 503 and every later one gets 200, so the third attempt succeeds.
    return served++ < 2 ? LocalHttpServer::Response::text(503, "") : LocalHttpServer::Response::text(200, "{}");
  });
  EXPECT_EQ(ModelHub::fetchFile(hub.server.url("/vocab.json"), "vocab", 4, 1.0, {}, *hub.clock), "{}");
  // Two pauses were taken on the hub clock, one before each retry.
  EXPECT_EQ(hub.pauses().size(), 2u);
  hub.server.route("/gone", [](const LocalHttpServer::Request&) { return LocalHttpServer::Response::text(404, "x"); });
  EXPECT_THROW(ModelHub::fetchFile(hub.server.url("/gone"), "gone", 4, 1.0, {}, *hub.clock), DownloadError);
  // One request only: the 404 is not retried.
  EXPECT_EQ(hub.server.requests("/gone").size(), 1u);
}

}  // namespace
}  // namespace quenvox
