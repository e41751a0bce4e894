/*
 * Drives ModelDownloader::install against a LocalHttpServer that serves a two-file catalogue
 * entry, installing into a ModelStore inside a temporary folder. The fixture records every
 * progress report and every path the server was asked for, and can replace any file's answer with
 * a status code, a redirect, or a dropped or stalled body. The tests pin down the order of
 * requests, the running progress total, the checks of size, digest, status, address and path, and
 * that a failed or cancelled install leaves no staging folder and an earlier copy untouched.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <future>
#include <thread>

#include "DorvikModels/ModelDownloadError.hpp"
#include "DorvikModels/ModelDownloader.hpp"
#include "DorvikModels/ModelVerifier.hpp"
#include "DorvikModelsTests/ModelFixtures.hpp"
#include "Platform/Concurrency/CancellationError.hpp"
#include "Support/ExpectError.hpp"
#include "Support/LocalHttpServer.hpp"
#include "Support/ScopedSetting.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace dorvik {
namespace {

namespace fs = std::filesystem;
using testing::FixtureFile;
using testsupport::LocalHttpServer;
using Response = LocalHttpServer::Response;

// Lowers the process's file-size limit for a while; a write past it fails with EFBIG (the
// signal that would end the process meanwhile is ignored).
class ScopedFileSizeLimit {
 public:
  // The signal is ignored before the limit is lowered, so no write past the limit can end the
  // process; std::signal hands back the handler it replaces, which is kept for restoring.
  explicit ScopedFileSizeLimit(rlim_t bytes) : previousHandler_(std::signal(SIGXFSZ, SIG_IGN)) {
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    // Only the soft limit changes; the hard limit stays as it was, so the destructor may raise the
    // soft one back.
    rlimit lowered = previous_;
    lowered.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lowered);
  }
  // The limit is restored before the handler, the reverse of the constructor, so SIGXFSZ stays
  // ignored for as long as the low limit holds.
  ~ScopedFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previousHandler_);
  }
  // Copies are deleted so the old limit and handler are put back exactly once.
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

 private:
  rlimit previous_{};
  void (*previousHandler_)(int);
};

// Every served file sits below this revision prefix; pathOf joins it to a catalogue path, and the
// entry takes the server's address of it as its base.
constexpr const char* revisionPath = "/owner/model/resolve/0123456789abcdef0123456789abcdef01234567/";

// A two-file model served by a local server; the downloader's insecure-localhost switch lets
// the test reach it over plain http.
class ModelDownloaderTest : public ::testing::Test {
 protected:
  // Declared before entry, whose base address needs the server's port; members are built in
  // declaration order.
  LocalHttpServer server;
  testsupport::TemporaryDirectory temporary;
  ModelStore store{temporary.path() / "Models"};
  std::vector<FixtureFile> files{{"weights/model.bin", testing::filler(100, 1)},
                                 {"vocab.json", testing::filler(50, 2)}};
  // Sizes and digests are taken from files, which is why files is declared above.
  CatalogModel entry = testing::entryOf("test-model", server.url(revisionPath), files);
  // True is the switch that lets plain http reach the local machine, as the address cases below
  // show.
  ModelDownloader downloader{true};
  // Each reported byte count, in the order the callback received them.
  std::vector<std::int64_t> progress;

  void SetUp() override {
    // Each file is answered with its exact contents unless a test reroutes it.
    for (const auto& file : files) server.serve(pathOf(file.path), file.contents);
  }

  static std::string pathOf(const std::string& file) { return revisionPath + file; }

  // Serves `path` with `response` instead of its contents.
  void answer(const std::string& file, Response response) {
    // The response is copied into the handler, so it outlives this call and every request gets the
    // same answer.
    server.route(pathOf(file), [response](const LocalHttpServer::Request&) { return response; });
  }

  std::optional<ModelDownloadError> install(const CatalogModel& model, const platform::CancellationToken& token = {}) {
    return testsupport::caughtError<ModelDownloadError>([&] {
      downloader.install(
          model, store, [this](std::int64_t bytes) { progress.push_back(bytes); }, token);
    });
  }

  std::vector<std::string> requestedPaths() const {
    std::vector<std::string> paths;
    for (const auto& request : server.requests()) paths.push_back(request.path);
    return paths;
  }

  // An earlier, intact installation of the entry.
  void installEarlierCopy() {
    // Written straight into the final folder with the right bytes, so the store sees the entry
    // installed without any download.
    testing::writeFiles(store.folder(entry), files);
    // earlier.txt is not in the catalogue, so finding it afterwards shows the earlier folder was
    // kept as a whole.
    testing::writeFiles(store.folder(entry), {{"earlier.txt", "earlier"}});
  }
  bool earlierCopyIntact() const { return store.isInstalled(entry) && fs::exists(store.folder(entry) / "earlier.txt"); }
};

TEST_F(ModelDownloaderTest, InstallsEveryFileInOrderAndReportsCumulativeBytes) {
  EXPECT_EQ(install(entry), std::nullopt);

  // Files are fetched one after another, in catalogue order.
  EXPECT_EQ(requestedPaths(), (std::vector<std::string>{pathOf("weights/model.bin"), pathOf("vocab.json")}));
  EXPECT_TRUE(store.isInstalled(entry));
  EXPECT_NO_THROW(ModelVerifier().verify(entry, store, false));
  EXPECT_FALSE(fs::exists(store.incomingFolder(entry)));

  // Progress is a running total: 100 bytes of weights then 50 of vocabulary end at 150, with 100
  // reported as the first file completes.
  ASSERT_FALSE(progress.empty());
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_EQ(progress.back(), 150);
  EXPECT_NE(std::find(progress.begin(), progress.end(), 100), progress.end()) << "first file ends at 100";
  EXPECT_GT(progress.front(), 0);
}

TEST_F(ModelDownloaderTest, AFileThatDoesNotMatchItsCatalogueEntryIsDiscarded) {
  struct Case {
    const char* name;
    std::string body;  // what the server sends for vocab.json
    ModelDownloadError error;
  };
  const std::string& vocab = files[1].contents;
  // Each case serves 49, 51, or 50 different bytes for the 50-byte vocabulary, while the weights
  // are served correctly every time.
  const std::vector<Case> cases{
      {"one byte short", vocab.substr(1), ModelDownloadError::sizeMismatch("vocab.json")},
      {"one byte long", vocab + "x", ModelDownloadError::sizeMismatch("vocab.json")},
      {"wrong contents", testing::filler(50, 3), ModelDownloadError::checksumMismatch("vocab.json")},
  };
  installEarlierCopy();
  for (const auto& c : cases) {
    // Cleared per case, so the bound below sees only this install's reports.
    progress.clear();
    server.serve(pathOf("vocab.json"), c.body);
    EXPECT_EQ(install(entry), c.error) << c.name;
    EXPECT_TRUE(earlierCopyIntact()) << c.name;
    EXPECT_FALSE(fs::exists(store.incomingFolder(entry))) << c.name;
    // The one-byte-long body would reach 151 if every received byte were reported; reports must
    // stay within the catalogue's 150.
    EXPECT_LE(*std::max_element(progress.begin(), progress.end()), 150) << c.name;
  }
}

TEST_F(ModelDownloaderTest, OnlyStatus200Counts) {
  // A 404 carrying an HTML page must not be saved as the vocabulary.
  answer("vocab.json", Response::text(404, "<html><body>Not here</body></html>"));
  const auto error = install(entry);
  EXPECT_EQ(error, ModelDownloadError::httpStatus(404, "vocab.json"));
  EXPECT_EQ(error->message(), "The server answered 404 for vocab.json.");
  EXPECT_FALSE(fs::exists(store.incomingFolder(entry)));
  EXPECT_FALSE(store.isInstalled(entry));

  // A 206 with exactly the right bytes is still refused, as only 200 counts.
  answer("vocab.json", Response::text(206, files[1].contents));
  EXPECT_EQ(install(entry), ModelDownloadError::httpStatus(206, "vocab.json"));
}

TEST_F(ModelDownloaderTest, FollowsRedirectionsOnlyToAllowedAddresses) {
  server.serve("/cdn/vocab.json", files[1].contents);
  // A 307 from the catalogue address to another path on the same local server.
  auto redirect = Response::redirect("/cdn/vocab.json", 307);
  redirect.body = "Temporary Redirect. Redirecting to /cdn/vocab.json";  // never kept
  answer("vocab.json", redirect);
  EXPECT_EQ(install(entry), std::nullopt);
  // The last request shows the redirection was followed rather than its body kept.
  EXPECT_EQ(requestedPaths().back(), "/cdn/vocab.json");

  // Plain http to another host is refused even with the switch on; the redirect's own code
  // is reported and the address is never contacted.
  store.remove(entry);
  const auto elsewhere = "http://127.0.0.2:" + std::to_string(server.port()) + "/cdn/vocab.json";
  answer("vocab.json", Response::redirect(elsewhere, 302));
  // The error carries 302, the redirect's own status, and names the catalogue file.
  EXPECT_EQ(install(entry), ModelDownloadError::httpStatus(302, "vocab.json"));
  EXPECT_FALSE(fs::exists(store.incomingFolder(entry)));
}

TEST_F(ModelDownloaderTest, NoProxyOfTheEnvironmentIsEverUsed) {
  // A second server stands in as the proxy, so any use of it would show in its requests.
  LocalHttpServer proxy;
  const testsupport::ScopedEnvironment httpProxy("http_proxy", proxy.url(""));
  const testsupport::ScopedEnvironment allProxy("ALL_PROXY", proxy.url(""));
  // NO_PROXY is unset, so no exemption for the local address could hide the proxy being skipped.
  const testsupport::ScopedEnvironment noProxy("NO_PROXY", std::nullopt);
  EXPECT_EQ(install(entry), std::nullopt);
  EXPECT_TRUE(proxy.requests().empty());
  // Both files came straight from the real server.
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(ModelDownloaderTest, PlainHttpIsRefusedBeforeAnythingHappens) {
  // With the switch off, the plain http entry is refused up front.
  const ModelDownloader strict(false);
  const auto error = testsupport::caughtError<ModelDownloadError>([&] { strict.install(entry, store, nullptr); });
  EXPECT_EQ(error, ModelDownloadError::insecureURL(entry.url(entry.files[0])));
  EXPECT_EQ(error->message(), "The download address is not secure; nothing was downloaded.");
  EXPECT_TRUE(server.requests().empty());
  // Not even the store's root folder is created.
  EXPECT_FALSE(fs::exists(store.root));
}

TEST_F(ModelDownloaderTest, AcceptsHttpsAndOnlyTheLocalMachineOverHttpWhenSwitchedOn) {
  const ModelDownloader strict(false);
  struct Case {
    const char* address;
    bool strict;
    bool testing;
  };
  const std::vector<Case> cases{
      {"https://hub.example/owner/model/resolve/abc/file.bin", true, true},
      {"http://127.0.0.1:8080/file.bin", false, true},
      {"http://localhost/file.bin", false, true},
      {"http://127.0.0.2/file.bin", false, false},
      {"http://localhost.example/file.bin", false, false},
      {"http://127.0.0.1@hub.example/file.bin", false, false},
      {"HTTPS://hub.example/file.bin", false, false},
      {"ftp://127.0.0.1/file.bin", false, false},
      {"https://hub.example/a file.bin", false, false},
      {"not an address", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(strict.isAllowed(c.address), c.strict) << c.address;
    EXPECT_EQ(downloader.isAllowed(c.address), c.testing) << c.address;
  }
}

TEST_F(ModelDownloaderTest, CataloguePathsThatLeaveTheStoreAreRefused) {
  // A parent step, an absolute path and an empty segment are each refused before any request,
  // reported as an insecure address of that file.
  for (const std::string path : {"../escape.bin", "/escape.bin", "weights/../../escape.bin", "weights//model.bin"}) {
    CatalogModel hostile = entry;
    hostile.files[0].path = path;
    EXPECT_EQ(install(hostile), ModelDownloadError::insecureURL(hostile.url(hostile.files[0]))) << path;
  }
  EXPECT_TRUE(server.requests().empty());
  // The refusal comes before the store root is created.
  EXPECT_FALSE(fs::exists(store.root));
  EXPECT_FALSE(fs::exists(temporary.path() / "escape.bin"));
}

TEST_F(ModelDownloaderTest, ADroppedConnectionIsATransportFailure) {
  Response response;
  response.body = files[0].contents;
  // The server sends the first 40 of 100 bytes and then drops the connection.
  response.interruption = LocalHttpServer::Interruption{40, LocalHttpServer::Interruption::Kind::drop, {}};
  answer("weights/model.bin", response);
  const auto error = install(entry);
  ASSERT_TRUE(error);
  // Only the fixed prefix of the message is checked; the rest varies with the failure.
  EXPECT_EQ(error->kind(), ModelDownloadError::Kind::transport);
  EXPECT_TRUE(error->message().starts_with("Download failed: ")) << error->message();
  EXPECT_FALSE(fs::exists(store.incomingFolder(entry)));
}

TEST_F(ModelDownloaderTest, AStagingFileThatCannotBeWrittenIsATransportFailure) {
  // A file-size limit of 60 bytes stands for a full disk: the 100-byte weights cannot be
  // written.
  std::optional<ModelDownloadError> error;
  {
    // Any write past 60 bytes fails, so the 100-byte weights cannot be staged.
    const ScopedFileSizeLimit limit(60);
    error = install(entry);
  }
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), ModelDownloadError::Kind::transport);
  EXPECT_TRUE(error->message().starts_with("Download failed: ")) << error->message();
  // File too large is the system's text for EFBIG, carried inside the message.
  EXPECT_NE(error->message().find("File too large"), std::string::npos) << error->message();
  EXPECT_FALSE(fs::exists(store.incomingFolder(entry)));
}

TEST_F(ModelDownloaderTest, TwoInstallsOfOneEntryAtOnceBothEndWithItInstalled) {
  // The second install reaches the store as the first does, or by way of a link to its folder.
  fs::create_directories(store.root);
  // Linked is a second name for the same root, so the second store reaches the same folders by
  // another path.
  fs::create_directory_symlink(store.root, temporary.path() / "Linked");
  ModelStore linked{temporary.path() / "Linked"};
  for (const ModelStore* second : {&store, &linked}) {
    SCOPED_TRACE(second->root.string());
    // Each round starts with the entry absent, so a download is needed.
    fs::remove_all(store.folder(entry));
    std::promise<void> secondStarted;
    // Shared so that every route handler holds its own copy of the same future.
    const auto started = secondStarted.get_future().share();
    for (const auto& file : files) {
      // Every answer blocks until the second install's thread has started, then sleeps 100 ms, so
      // the two installs overlap.
      server.route(pathOf(file.path), [started, contents = file.contents](const LocalHttpServer::Request&) {
        // The answers wait until both installs are under way.
        started.wait();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return Response::text(200, contents);
      });
    }
    const auto before = server.requests().size();
    // A separate downloader, so the two installs share only the server and the store folders.
    const ModelDownloader other(true);
    auto installing = std::async(std::launch::async, [&] {
      // Set first thing on the other thread, which releases the server's answers.
      secondStarted.set_value();
      return testsupport::caughtError<ModelDownloadError>([&] { other.install(entry, *second, nullptr); });
    });
    EXPECT_EQ(install(entry), std::nullopt);
    EXPECT_EQ(installing.get(), std::nullopt);
    EXPECT_TRUE(store.isInstalled(entry));
    // The one that waited found the entry installed.
    EXPECT_EQ(server.requests().size() - before, files.size());
  }
}

TEST_F(ModelDownloaderTest, CancellingDuringAFileEndsWithACancellationAndNoStaging) {
  // The server sends 40 bytes and then nothing until it stops.
  Response response;
  response.body = files[0].contents;
  // A stall rather than a drop, so only the cancellation can end this download.
  response.interruption = LocalHttpServer::Interruption{40, LocalHttpServer::Interruption::Kind::stall, {}};
  answer("weights/model.bin", response);

  platform::CancellationSource stop;
  std::promise<void> started;
  // Cancels once the download has reported exactly 40 bytes, so the cancellation lands in the
  // middle of the file.
  auto canceller = std::async(std::launch::async, [&, future = started.get_future()]() mutable {
    future.wait();
    stop.cancel();
  });
  bool signalled = false;
  EXPECT_THROW(downloader.install(
                   entry, store,
                   [&](std::int64_t bytes) {
                     // std::exchange lets the promise be set at most once, as a second set_value
                     // would throw.
                     if (bytes == 40 && !std::exchange(signalled, true)) started.set_value();
                   },
                   stop.token()),
               platform::CancellationError);
  if (!signalled) started.set_value();  // lets the canceller end when the download never got there
  canceller.wait();
  EXPECT_FALSE(fs::exists(store.incomingFolder(entry)));
  EXPECT_FALSE(store.isInstalled(entry));
}

TEST_F(ModelDownloaderTest, ACancelledTaskFetchesNothing) {
  platform::CancellationSource stop;
  // The token is cancelled before install starts, and no request may follow.
  stop.cancel();
  EXPECT_THROW(downloader.install(entry, store, nullptr, stop.token()), platform::CancellationError);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ModelDownloaderTest, StagingLeftByACrashIsDiscardedAndEveryFileFetchedAgain) {
  const auto staging = store.incomingFolder(entry);
  // A partial weights file and a file the catalogue does not list, as a crash could leave behind.
  testing::writeFiles(staging, {{"weights/model.bin", files[0].contents.substr(0, 30)}, {"stale.bin", "stale"}});
  EXPECT_EQ(install(entry), std::nullopt);
  // Two requests: the partial file is fetched again in full, not resumed.
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_TRUE(store.isInstalled(entry));
  EXPECT_FALSE(fs::exists(store.folder(entry) / "stale.bin"));
  EXPECT_FALSE(fs::exists(staging));
}

TEST_F(ModelDownloaderTest, AStagingRootThatIsALinkLeadsNothingOutsideTheStore) {
  const auto outside = temporary.path() / "outside";
  // A folder of the entry's name outside the store, holding a file that must survive.
  testing::writeFiles(outside / entry.folder, {{"keep.txt", "keep"}});
  fs::create_directories(store.root);
  // The incoming root itself is made a link to that outside folder.
  fs::create_directory_symlink(outside, store.incomingRoot());

  const ModelDownloader strict(false);  // fails on the first address, after clearing staging
  EXPECT_TRUE(testsupport::caughtError<ModelDownloadError>([&] { strict.install(entry, store, nullptr); }));
  // Clearing staging removed the link, not the folder it pointed to.
  EXPECT_TRUE(fs::exists(outside / entry.folder / "keep.txt"));
  EXPECT_FALSE(fs::is_symlink(store.incomingRoot()));
}

}  // namespace
}  // namespace dorvik
