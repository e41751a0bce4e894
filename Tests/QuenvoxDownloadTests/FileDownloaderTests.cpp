/*
 * Exercises FileDownloader against the fake hub and hand-written routes. The tests cover plain
 * downloads, resuming a partial file from its stored validator, retries after drops, stalls, rate
 * limits and bad answers, size limits, redirects, and concurrent and cancelled callers. They also
 * cover partial or validator files that are links, oversized or unreadable. The fixture's ensure
 * wrappers pass a fixed repository, the "main" revision and the hub's config. Its helpers give the
 * destination, the partial file from ModelCache, and the side file beside it that holds the
 * validator. Tests seed these files, then check the outcome, the bytes in place and the headers
 * the server recorded.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Platform/Concurrency/CancellationError.hpp"
#include "Platform/Files/FileError.hpp"
#include "Platform/Http/URLError.hpp"
#include "Quenvox/Shared/Download/DownloadError.hpp"
#include "Quenvox/Shared/Download/FileDownloader.hpp"
#include "Quenvox/Shared/Download/HFClient.hpp"
#include "Quenvox/Shared/Download/ModelCache.hpp"
#include "QuenvoxDownloadTests/FakeHub.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ExpectError.hpp"
#include "Support/ScopedPermissionChecks.hpp"
#include "Support/ScopedSetting.hpp"
#include "Support/SpecialFiles.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace quenvox {
namespace {

namespace fs = std::filesystem;
using testsupport::LocalHttpServer;
using testsupport::readFile;
using testsupport::writeFile;

const std::string filesRepo = "Quenworks/files-coreml";

std::string pattern(std::size_t size) {
  std::string body(size, '\0');
  // Bytes cycle through 'a' to 'z' by (7i + i/13) mod 26, so a byte written at the wrong offset
  // changes the result. For example, i = 0 gives 'a', i = 1 gives 'h' and i = 13 gives (91 + 1)
  // mod 26 = 14, which is 'o'.
  for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + (i * 7 + i / 13) % 26);
  return body;
}

class FileDownloaderTest : public ::testing::Test {
 protected:
  FileDownloader::Outcome ensure(const std::string& path, std::int64_t size) {
    return ensure(path, size, hub.config());
  }
  FileDownloader::Outcome ensure(const std::string& path, std::int64_t size, const DownloadConfig& config,
                                 const platform::CancellationToken& token = {}) {
    return FileDownloader::ensure(RemoteFile{path, size}, filesRepo, destination(path), folder(), "main", true, config,
                                  std::nullopt, nullptr, token);
  }
  fs::path destination(const std::string& path) const { return temp.path() / "repo" / path; }
  fs::path folder() const { return temp.path() / "repo"; }
  fs::path partial(const std::string& path) const { return ModelCache::partialFile(folder(), destination(path)); }
  // The validator is stored in a side file named after the partial file with ".etag" appended.
  fs::path side(const std::string& path) const { return partial(path).string() + ".etag"; }
  std::vector<LocalHttpServer::Request> fileRequests(const std::string& path) const {
    return hub.server.requests(quenvoxtests::FakeHub::resolvePath(filesRepo, path));
  }
  void route(const std::string& path, LocalHttpServer::Handler handler) {
    hub.server.route(quenvoxtests::FakeHub::resolvePath(filesRepo, path), std::move(handler));
  }
  // Downloads `path` from byte zero: one request without a range, and the whole body in place.
  void expectDownloadFromTheStart(const std::string& path, const std::string& body) {
    EXPECT_EQ(ensure(path, static_cast<std::int64_t>(body.size())), FileDownloader::Outcome::downloaded);
    EXPECT_EQ(readFile(destination(path)), body);
    const auto requests = fileRequests(path);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Range"), "");
  }

  quenvoxtests::FakeHub hub;
  testsupport::TemporaryDirectory temp;
  testsupport::ScopedLogCapture log;
};

TEST_F(FileDownloaderTest, DownloadsIntoPlaceAndKeepsNothingBeside) {
  const std::string body = pattern(5000);
  // The file is served with the strong ETag "v1". listedSize is left unset, so the listing shows
  // the body's length.
  hub.addFile(filesRepo, "dir/model.bin", {body, {"\"v1\"", {}}, {}});
  EXPECT_EQ(ensure("dir/model.bin", 5000), FileDownloader::Outcome::downloaded);
  EXPECT_EQ(readFile(destination("dir/model.bin")), body);
  EXPECT_FALSE(fs::exists(partial("dir/model.bin")));
  EXPECT_FALSE(fs::exists(side("dir/model.bin")));
  // Present: no request at all, whatever the file holds.
  EXPECT_EQ(ensure("dir/model.bin", 9999), FileDownloader::Outcome::alreadyPresent);
  EXPECT_EQ(fileRequests("dir/model.bin").size(), 1u);
}

TEST_F(FileDownloaderTest, EmptyFilesNeedNoNetworkEvenOffline) {
  // Offline mode lasts only for this test's scope. A zero-size file is still created, while any
  // other download fails with an error naming the file.
  const testsupport::ScopedSetting offline(HFClient::offlineMode, HFClient::setOfflineMode, true);
  EXPECT_EQ(ensure("empty/init.txt", 0), FileDownloader::Outcome::createdEmpty);
  EXPECT_EQ(fs::file_size(destination("empty/init.txt")), 0u);
  const auto error = testsupport::expectError<DownloadError>([&] { ensure("model.bin", 10); });
  ASSERT_TRUE(error) << "downloaded offline";
  EXPECT_EQ(error->kind(), DownloadError::Kind::networkDisabled);
  EXPECT_EQ(error->text(), "download(model.bin)");
  EXPECT_TRUE(hub.server.requests().empty());
}

TEST_F(FileDownloaderTest, ResumesAPartialFileWithItsValidator) {
  const std::string body = pattern(10000);
  // A strong ETag is sent as If-Range. When the ETag is weak, the Last-Modified value is sent
  // instead.
  for (const auto& [validators, expectedIfRange] :
       std::vector<std::pair<LocalHttpServer::Validators, std::string>>{
           {{"\"strong\"", {}}, "\"strong\""},
           {{"W/\"weak\"", "Tue, 01 Dec 2026 10:00:00 GMT"}, "Tue, 01 Dec 2026 10:00:00 GMT"}}) {
    // Each case gets its own file, named by the length of its expected If-Range value.
    const std::string path = "resume-" + std::to_string(expectedIfRange.size()) + ".bin";
    hub.addFile(filesRepo, path, {body, validators, {}});
    writeFile(partial(path), body.substr(0, 4000));
    writeFile(side(path), expectedIfRange + "\n");
    EXPECT_EQ(ensure(path, 10000), FileDownloader::Outcome::downloaded);
    EXPECT_EQ(readFile(destination(path)), body);
    const auto requests = fileRequests(path);
    ASSERT_EQ(requests.size(), 1u);
    // 4000 bytes are already held, so the request asks for the rest starting at byte 4000.
    EXPECT_EQ(requests[0].header("Range"), "bytes=4000-");
    EXPECT_EQ(requests[0].header("If-Range"), expectedIfRange);
    EXPECT_TRUE(log->logged("Resuming " + path + " from byte 4000 (attempt 1)"));
  }
}

TEST_F(FileDownloaderTest, AChangedFileIsRewrittenAndItsValidatorStored) {
  const std::string body = pattern(3000);
  hub.addFile(filesRepo, "changed.bin", {body, {"\"new\"", {}}, {}});
  // 1000 bytes of 'Z' are stored under an old validator that no longer matches the served ETag, so
  // the first answer is the whole file.
  writeFile(partial("changed.bin"), std::string(1000, 'Z'));
  writeFile(side("changed.bin"), "\"old\"");
  std::string storedValidator;
  route("changed.bin", [&](const LocalHttpServer::Request& request) {
    auto response = LocalHttpServer::ranged(request, body, {"\"new\"", {}});
    // Every answer breaks off after 1500 bytes unless the request carries If-Range "new", which
    // only a resume using the validator stored from the first answer can do.
    response.interruption = LocalHttpServer::Interruption{1500, LocalHttpServer::Interruption::Kind::drop, {}};
    if (request.header("If-Range") == "\"new\"") response.interruption.reset();
    return response;
  });
  // The first full answer breaks off; its validator lets the second attempt resume.
  EXPECT_EQ(ensure("changed.bin", 3000), FileDownloader::Outcome::downloaded);
  EXPECT_EQ(readFile(destination("changed.bin")), body);
  const auto requests = fileRequests("changed.bin");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("If-Range"), "\"old\"");
  EXPECT_EQ(requests[1].header("Range"), "bytes=1500-");
  EXPECT_EQ(requests[1].header("If-Range"), "\"new\"");
  // There is a single retry pause of 1.0 s between the two attempts, recorded on the hub's manual
  // clock.
  EXPECT_EQ(hub.pauses(), std::vector<double>{1.0});
}

TEST_F(FileDownloaderTest, PartialFilesWithoutAUsableValidatorStartOver) {
  const std::string body = pattern(2000);
  hub.addFile(filesRepo, "weak.bin", {body, {"W/\"weak\"", {}}, {}});
  writeFile(partial("weak.bin"), body.substr(0, 500));  // no side file: not resumable
  EXPECT_EQ(ensure("weak.bin", 2000), FileDownloader::Outcome::downloaded);
  // Without a validator the held bytes are not used, and the request asks for no range.
  EXPECT_EQ(fileRequests("weak.bin")[0].header("Range"), "");
  // A weak tag alone is no validator: none is kept for a later resume.
  route("weak.bin", [&](const LocalHttpServer::Request& request) {
    auto response = LocalHttpServer::ranged(request, body, {"W/\"weak\"", {}});
    // Every answer drops after 700 bytes, so every attempt fails.
    response.interruption = LocalHttpServer::Interruption{700, LocalHttpServer::Interruption::Kind::drop, {}};
    return response;
  });
  EXPECT_THROW(ensure("weak-again.bin", 2000), DownloadError);  // unrouted: 404
  fs::remove(destination("weak.bin"));
  // The repeated drops use up the retries and surface as the URL error, and the weak tag left no
  // side file behind.
  EXPECT_THROW(ensure("weak.bin", 2000), platform::URLError);
  EXPECT_FALSE(fs::exists(side("weak.bin")));
}

TEST_F(FileDownloaderTest, ADroppedConnectionResumesWhereTheBodyBrokeOff) {
  const std::string body = pattern(200000);
  std::atomic<int> served = 0;
  route("big.bin", [&](const LocalHttpServer::Request& request) {
    auto response = LocalHttpServer::ranged(request, body, {"\"big\"", {}});
    // Only the first answer drops, at byte 120000 of 200000.
    if (served++ == 0) {
      response.interruption = LocalHttpServer::Interruption{120000, LocalHttpServer::Interruption::Kind::drop, {}};
    }
    return response;
  });
  std::vector<std::int64_t> held;
  const auto outcome = FileDownloader::ensure(RemoteFile{"big.bin", 200000}, filesRepo, destination("big.bin"), folder(),
                                              "main", true, hub.config(), std::nullopt,
                                              [&](std::int64_t bytes, std::int64_t) { held.push_back(bytes); });
  EXPECT_EQ(outcome, FileDownloader::Outcome::downloaded);
  EXPECT_EQ(readFile(destination("big.bin")), body);
  const auto requests = fileRequests("big.bin");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].header("Range"), "bytes=120000-");
  ASSERT_FALSE(held.empty());
  EXPECT_EQ(held.back(), 200000);
}

TEST_F(FileDownloaderTest, ARangeStartingElsewhereIsNeverAppended) {
  const std::string body = pattern(4000);
  // With 1000 bytes held and a validator stored, the first request asks for bytes=1000-.
  writeFile(partial("shifted.bin"), body.substr(0, 1000));
  writeFile(side("shifted.bin"), "\"v\"");
  std::atomic<int> served = 0;
  route("shifted.bin", [&](const LocalHttpServer::Request& request) {
    if (served++ == 0) {
      LocalHttpServer::Response wrong;
      wrong.status = 206;
      // The 206 claims to cover bytes 0 to 3999 rather than the range from 1000 that was asked
      // for; appliesRange false sends it exactly as written.
      wrong.appliesRange = false;
      wrong.body = body.substr(0);
      wrong.headers.emplace_back("Content-Range", "bytes 0-3999/4000");
      return wrong;
    }
    return LocalHttpServer::ranged(request, body, {"\"v\"", {}});
  });
  EXPECT_EQ(ensure("shifted.bin", 4000), FileDownloader::Outcome::downloaded);
  EXPECT_EQ(readFile(destination("shifted.bin")), body);
  // The misplaced body is not appended; the second request starts over with no Range header.
  EXPECT_EQ(fileRequests("shifted.bin")[1].header("Range"), "");
}

TEST_F(FileDownloaderTest, StatusesMapToTheirFailures) {
  struct Case {
    std::string name;
    LocalHttpServer::Response response;
    DownloadError::Kind kind;
    std::size_t requests;
    std::string text;
  };
  LocalHttpServer::Response html = LocalHttpServer::Response::text(200, "<!doctype html><p>busy</p>");
  // The mixed-case type is expected to show up lowercased in the error text.
  html.contentType = "Text/HTML; charset=UTF-8";
  LocalHttpServer::Response htmlBody;
  htmlBody.body = "<html>" + std::string(700, 'x');
  LocalHttpServer::Response empty;
  LocalHttpServer::Response shortBody;
  shortBody.body = "only this";
  LocalHttpServer::Response rejected = LocalHttpServer::Response::text(416, "");
  rejected.appliesRange = false;
  // Answers that are not the file (HTML, empty, 9 bytes of the 100 expected, a refused range) and
  // a 502 each take 4 requests, while a 404 ends after 1. In every case nothing is left at the
  // destination.
  const std::vector<Case> cases{
      {"html-type", html, DownloadError::Kind::invalidArtifact, 4,
       "server returned Content-Type: text/html; charset=utf-8"},
      {"html-body", htmlBody, DownloadError::Kind::invalidArtifact, 4, "response body begins with HTML markup"},
      {"empty", empty, DownloadError::Kind::invalidArtifact, 4, "empty file"},
      {"short", shortBody, DownloadError::Kind::invalidArtifact, 4, "size mismatch (expected 100 bytes, got 9)"},
      {"gone", LocalHttpServer::Response::text(404, "{}"), DownloadError::Kind::downloadFailed, 1, ""},
      {"bad-gateway", LocalHttpServer::Response::text(502, "{}"), DownloadError::Kind::downloadFailed, 4, ""},
      {"range", rejected, DownloadError::Kind::invalidArtifact, 4, "server rejected resume range (416)"},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    const std::string path = testCase.name + ".bin";
    // Each case answers every request with the same fixed response.
    route(path, [response = testCase.response](const LocalHttpServer::Request&) { return response; });
    const auto error = testsupport::expectError<DownloadError>([&] { ensure(path, 100); });
    EXPECT_EQ(error ? std::optional(error->kind()) : std::nullopt, testCase.kind);
    if (error && !testCase.text.empty()) {
      EXPECT_EQ(error->text(), testCase.text);
    }
    EXPECT_EQ(fileRequests(path).size(), testCase.requests);
    EXPECT_FALSE(fs::exists(destination(path)));
  }
}

// What stands in a downloaded file's place and is no regular file counts as empty, refused at
// once: a FIFO left there is not waited on, and a link is not followed, even to a file that
// would do.
TEST(DownloadedArtifact, AnythingButARegularFileIsAnEmptyFile) {
  const testsupport::TemporaryDirectory folder;
  const testsupport::SpecialFiles special(folder.path());
  const auto file = folder.write("file.bin", "model bytes");
  // A regular file of the expected 11 bytes passes.
  EXPECT_NO_THROW(FileDownloader::validateDownloadedArtifact(file, nullptr, "f", 11));
  fs::create_symlink(file, folder.path() / "link");
  auto rows = special.entries();
  rows.push_back({"link to a regular file", folder.path() / "link", {}});
  rows.push_back({"nothing", folder.path() / "missing", {}});
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each special entry, a link to a good file and a missing path all fail the same way.
    const auto error = testsupport::expectError<DownloadError>([&] { FileDownloader::validateDownloadedArtifact(row.path, nullptr, "f", 0); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), DownloadError::Kind::invalidArtifact);
    EXPECT_EQ(error->text(), "empty file");
  }
  EXPECT_FALSE(special.fifoWaitedOn());
}

TEST_F(FileDownloaderTest, RateLimitsHonourRetryAfterAsSecondsOrDate) {
  const std::string body = pattern(300);
  // A Retry-After given in seconds is used as it stands. A date already in the past gives the 1.0
  // s pause this case expects.
  for (const auto& [name, status, retryAfter, expectedPause] :
       std::vector<std::tuple<std::string, int, std::string, double>>{
           {"seconds", 429, "5", 5.0}, {"date", 503, "Thu, 01 Jan 1970 00:00:00 GMT", 1.0}}) {
    SCOPED_TRACE(name);
    std::atomic<int> served = 0;
    route(name, [&, status = status, retryAfter = retryAfter](const LocalHttpServer::Request& request) {
      // Only the first answer is rate limited; the retry gets the file.
      if (served++ == 0) {
        auto limited = LocalHttpServer::Response::text(status, "slow down");
        limited.headers.emplace_back("Retry-After", retryAfter);
        return limited;
      }
      return LocalHttpServer::ranged(request, body, {});
    });
    const auto before = hub.pauses().size();
    EXPECT_EQ(ensure(name, 300), FileDownloader::Outcome::downloaded);
    // Each case adds exactly one pause, read from the end of the hub's growing list.
    EXPECT_EQ(hub.pauses().size(), before + 1);
    EXPECT_EQ(hub.pauses().back(), expectedPause);
  }
  EXPECT_TRUE(log->logged("Rate limited while downloading seconds (HTTP 429). Retrying in 5.0s (server Retry-After)."));
}

TEST_F(FileDownloaderTest, AStalledBodyIsCancelledAndResumed) {
  const std::string body = pattern(8000);
  std::atomic<int> served = 0;
  route("stall.bin", [&](const LocalHttpServer::Request& request) {
    auto response = LocalHttpServer::ranged(request, body, {"\"s\"", {}});
    if (served++ == 0) {
      // The first answer stops sending after 3000 bytes without closing the connection.
      response.interruption = LocalHttpServer::Interruption{3000, LocalHttpServer::Interruption::Kind::stall, {}};
    }
    return response;
  });
  // Fewer than 1 byte arriving within a 0.3 s window counts as a stall, as the logged message
  // below confirms.
  const DownloadConfig quick{.timeout = 30, .minStallBytes = 1, .stallWindow = 0.3, .clock = hub.clock};
  EXPECT_EQ(ensure("stall.bin", 8000, quick), FileDownloader::Outcome::downloaded);
  EXPECT_EQ(readFile(destination("stall.bin")), body);
  EXPECT_TRUE(log->logged("Download of stall.bin stalled (<1 bytes in 0s); cancelling for retry."));
  // The second request resumes where the stalled body stopped.
  EXPECT_EQ(fileRequests("stall.bin")[1].header("Range"), "bytes=3000-");
}

TEST_F(FileDownloaderTest, LimitsWithoutPracticalEndAreNoLimits) {
  const std::string body = pattern(600);
  hub.addFile(filesRepo, "patient.bin", {body, {"\"p\"", {}}, {}});
  const DownloadConfig patient{
      .timeout = std::numeric_limits<double>::infinity(), .minStallBytes = 1, .stallWindow = 1e12, .clock = hub.clock};
  EXPECT_EQ(ensure("patient.bin", 600, patient), FileDownloader::Outcome::downloaded);
  EXPECT_EQ(readFile(destination("patient.bin")), body);
}

TEST_F(FileDownloaderTest, RedirectionsAreFollowedWithoutCarryingTheTokenAway) {
  // HF_TOKEN is set only for this test's scope.
  const testsupport::ScopedEnvironment token("HF_TOKEN", "secret");
  testsupport::LocalHttpServer cdn;
  const std::string body = pattern(700);
  cdn.route("/blob", [&](const LocalHttpServer::Request& request) { return LocalHttpServer::ranged(request, body, {}); });
  // The hub answers with a redirect to a second local server.
  route("moved.bin", [&](const LocalHttpServer::Request&) { return LocalHttpServer::Response::redirect(cdn.url("/blob")); });
  EXPECT_EQ(ensure("moved.bin", 700), FileDownloader::Outcome::downloaded);
  EXPECT_EQ(readFile(destination("moved.bin")), body);
  EXPECT_EQ(fileRequests("moved.bin")[0].header("Authorization"), "Bearer secret");
  ASSERT_EQ(cdn.requests().size(), 1u);
  // The token goes to the hub but is not sent on to the redirect's host.
  EXPECT_EQ(cdn.requests()[0].header("Authorization"), "");
}

TEST_F(FileDownloaderTest, TwoDownloadsOfOneFileInOneProcessBothSucceed) {
  const std::string body = pattern(50000);
  // The second download names the file as the first does, or by way of a link to the cache
  // folder.
  fs::create_directories(folder());
  // Through the linked folder, the second download reaches the same files by a different path.
  fs::create_directory_symlink(folder(), temp.path() / "linked");
  for (const fs::path& secondFolder : {folder(), temp.path() / "linked"}) {
    SCOPED_TRACE(secondFolder.string());
    const std::string path = "shared-" + secondFolder.filename().string() + ".bin";
    route(path, [&](const LocalHttpServer::Request& request) {
      auto response = LocalHttpServer::ranged(request, body, {"\"x\"", {}});
      // Sending in steps paced 10 ms apart keeps the first download running while the second one
      // starts.
      response.pace = std::chrono::milliseconds(10);
      return response;
    });
    std::vector<FileDownloader::Outcome> outcomes(2);
    {
      // Leaving this block joins both threads before the outcomes are read.
      std::jthread first([&] { outcomes[0] = ensure(path, 50000); });
      std::jthread second([&] {
        outcomes[1] = FileDownloader::ensure(RemoteFile{path, 50000}, filesRepo, secondFolder / path, secondFolder, "main",
                                             true, hub.config());
      });
    }
    // Sorting makes the check independent of which thread won; the expected vector puts
    // alreadyPresent before downloaded.
    std::sort(outcomes.begin(), outcomes.end());
    EXPECT_EQ(outcomes, (std::vector{FileDownloader::Outcome::alreadyPresent, FileDownloader::Outcome::downloaded}));
    EXPECT_EQ(readFile(destination(path)), body);
    EXPECT_EQ(fileRequests(path).size(), 1u);
  }
}

TEST_F(FileDownloaderTest, ACancelledCallerDoesNotWaitForAnotherDownloadOfTheFile) {
  const std::string body = pattern(1000);
  std::promise<void> release;
  route("held.bin", [&body, answer = release.get_future().share()](const LocalHttpServer::Request& request) {
    // The handler blocks until the promise is fulfilled, which keeps the first download inside its
    // request.
    answer.wait();
    return LocalHttpServer::ranged(request, body, {});
  });
  auto first = std::async(std::launch::async, [&] { return ensure("held.bin", 1000); });
  // The first download holds the file until its answer is let go (at the latest before
  // `first` is awaited on the way out).
  struct LetGo {
    std::promise<void>& release;
    std::once_flag once;
    void operator()() {
      std::call_once(once, [this] { release.set_value(); });
    }
    ~LetGo() { (*this)(); }
  } letGo{release, {}};
  while (fileRequests("held.bin").empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));

  const auto cancelled = [&](const platform::CancellationToken& token) {
    return testsupport::caughtError<platform::CancellationError>([&] { ensure("held.bin", 1000, hub.config(), token); })
        .has_value();
  };
  platform::CancellationSource before;
  before.cancel();
  // One caller is cancelled before it starts; the other is cancelled after 20 ms of waiting.
  auto early = std::async(std::launch::async, [&] { return cancelled(before.token()); });
  platform::CancellationSource during;
  auto waiting = std::async(std::launch::async, [&] { return cancelled(during.token()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  during.cancel();
  // Both end by themselves while the first download still holds the file.
  const bool earlyEnded = early.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  const bool waitingEnded = waiting.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  letGo();
  EXPECT_TRUE(earlyEnded);
  EXPECT_TRUE(waitingEnded);
  EXPECT_TRUE(early.get());
  EXPECT_TRUE(waiting.get());
  EXPECT_EQ(first.get(), FileDownloader::Outcome::downloaded);
  // The cancelled callers sent no request of their own.
  EXPECT_EQ(fileRequests("held.bin").size(), 1u);
}

// A side file that can be no validator means starting from byte zero, and is not read: a
// validator is a line of a few dozen bytes, and one of terabytes of holes would not fit in
// memory.
TEST_F(FileDownloaderTest, AnUnreadableValidatorMeansStartingFromByteZero) {
  const std::string body = pattern(3000);
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
  };
  // The side file is a folder, 65537 bytes (one over 64 KiB), or a sparse file of 15 TiB (15 <<
  // 40), and none of them is taken as a validator.
  const std::vector<Case> cases{
      {"folder", [](const fs::path& side) { fs::create_directories(side); }},
      {"one byte over 64 KiB", [](const fs::path& side) { writeFile(side, std::string(64 * 1024 + 1, 'v')); }},
      {"terabytes of holes",
       [](const fs::path& side) {
         writeFile(side, "");
         fs::resize_file(side, std::uintmax_t{15} << 40);
       }},
  };
  for (std::size_t index = 0; index < cases.size(); ++index) {
    SCOPED_TRACE(cases[index].name);
    const std::string path = "odd-" + std::to_string(index) + ".bin";
    hub.addFile(filesRepo, path, {body, {"\"v\"", {}}, {}});
    writeFile(partial(path), body.substr(0, 1000));
    cases[index].make(side(path));
    expectDownloadFromTheStart(path, body);
  }
}

// A partial file or validator that cannot be opened for now (out of descriptors, no
// permission), also a download that cannot be read back once finished, fails the download
// and stays: a complete file is not thrown away for it, and is the download once it can be
// read, without another transfer. As root, permissions hold only with the thread's overrides
// set aside.
TEST_F(FileDownloaderTest, AFileThatCannotBeOpenedForNowFailsTheDownloadAndIsKept) {
  const std::string body = pattern(3000);
  enum class Blocked { descriptors, partial, validator, finishedDownload };
  struct Case {
    std::string name;
    Blocked blocked;
    std::string reason;
  };
  // Running out of descriptors is only tried where ScopedDescriptorLimit is usable.
  std::vector<Case> cases{
      {"partial-without-permission", Blocked::partial, "Permission denied"},
      {"validator-without-permission", Blocked::validator, "Permission denied"},
      {"finished-without-permission", Blocked::finishedDownload, "Permission denied"},
  };
  if (testsupport::ScopedDescriptorLimit::usable) {
    cases.push_back({"out-of-descriptors", Blocked::descriptors, "Too many open files"});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = c.name + ".bin";
    hub.addFile(filesRepo, path, {body, {"\"v\"", {}}, {}});
    // The validator case locks the side file; every other case locks the partial file.
    const fs::path locked = c.blocked == Blocked::validator ? side(path) : partial(path);
    // In every case except the finished download, a complete partial file and its validator are
    // already in place, so no transfer is needed.
    if (c.blocked != Blocked::finishedDownload) {
      writeFile(partial(path), body);
      writeFile(side(path), "\"v\"");
    }
    if (c.blocked == Blocked::partial || c.blocked == Blocked::validator) fs::permissions(locked, fs::perms::none);
    // Taken away as the last bytes are written, before the file is checked.
    const FileDownloader::OnBytes onBytes = [&](std::int64_t bytes, std::int64_t) {
      // Only the finished-download case transfers bytes. When all 3000 have been written, the
      // partial file loses its permissions.
      if (bytes == 3000) fs::permissions(locked, fs::perms::none);
    };
    std::optional<DownloadError> error;
    {
      std::optional<testsupport::ScopedDescriptorLimit> noDescriptors;
      std::optional<testsupport::ScopedPermissionChecks> checked;
      if (c.blocked == Blocked::descriptors) {
        // The descriptor limit of 0 holds only for the download inside this block.
        noDescriptors.emplace(0);
      } else {
        checked.emplace();
      }
      error = testsupport::caughtError<DownloadError>([&] {
        FileDownloader::ensure(RemoteFile{path, 3000}, filesRepo, destination(path), folder(), "main", true,
                               hub.config(), std::nullopt, onBytes);
      });
    }
    std::error_code gone;
    // Access is restored before the assertions, so a failed assertion leaves no locked file
    // behind. Errors while restoring are ignored through the error code.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_write, gone);
    ASSERT_TRUE(error) << "no download error";
    EXPECT_EQ(error->kind(), DownloadError::Kind::downloadFailed);
    EXPECT_NE(error->localizedDescription().find(c.reason), std::string::npos) << error->localizedDescription();
    EXPECT_TRUE(fs::exists(partial(path)));
    EXPECT_TRUE(fs::exists(side(path)));
    const std::size_t transfers = fileRequests(path).size();
    // Only the finished-download case transferred anything, and it did so exactly once.
    EXPECT_EQ(transfers, c.blocked == Blocked::finishedDownload ? 1u : 0u);
    EXPECT_EQ(ensure(path, 3000), FileDownloader::Outcome::downloaded);
    EXPECT_EQ(readFile(destination(path)), body);
    // The second call uses the kept file and makes no further request.
    EXPECT_EQ(fileRequests(path).size(), transfers);
  }
}

// A link put in the partial file's place while the server answers, after the partial file was
// looked at, is not written through either: the attempt fails and the link's target stays.
TEST_F(FileDownloaderTest, ALinkPutInThePartialFilesPlaceDuringTheRequestIsNotWrittenThrough) {
  const std::string body = pattern(3000);
  const fs::path target = temp.path() / "elsewhere";
  writeFile(target, "kept as it is");
  writeFile(partial("swapped.bin"), body.substr(0, 1000));
  writeFile(side("swapped.bin"), "\"v\"");
  route("swapped.bin", [&](const LocalHttpServer::Request& request) {
    // Once the request has arrived, the partial file is swapped for a link to a file outside the
    // cache.
    fs::remove(partial("swapped.bin"));
    fs::create_symlink(target, partial("swapped.bin"));
    return LocalHttpServer::ranged(request, body, {"\"v\"", {}});
  });
  const auto error = testsupport::expectError<platform::FileError>([&] { ensure("swapped.bin", 3000); });
  // The expected link-loop code shows the open refusing the link instead of writing through it.
  EXPECT_EQ(error->code(), std::errc::too_many_symbolic_link_levels);
  // The first request resumed from the 1000 bytes held before the swap.
  EXPECT_EQ(fileRequests("swapped.bin")[0].header("Range"), "bytes=1000-");
  EXPECT_EQ(readFile(target), "kept as it is");
  EXPECT_FALSE(fs::exists(destination("swapped.bin")));
}

// A link in the partial file's place is never followed: what it leads to stays as it was,
// neither appended to nor taken for the download, and the download starts afresh into a
// regular file of the cache.
TEST_F(FileDownloaderTest, ALinkInThePartialFilesPlaceIsRemovedNotFollowed) {
  const std::string body = pattern(3000);
  // The link leads either to part of the body or to all of it, and neither is used.
  const std::vector<std::pair<std::string, std::string>> targets{{"part", body.substr(0, 1000)}, {"whole", body}};
  for (const auto& [name, held] : targets) {
    SCOPED_TRACE(name);
    const std::string path = "linked-" + name + ".bin";
    hub.addFile(filesRepo, path, {body, {"\"v\"", {}}, {}});
    const fs::path target = temp.path() / ("elsewhere-" + name);
    writeFile(target, held);
    fs::create_directories(partial(path).parent_path());
    fs::create_symlink(target, partial(path));
    writeFile(side(path), "\"v\"");
    expectDownloadFromTheStart(path, body);
    // symlink_status looks at the entry itself, so this confirms a regular file rather than a
    // link.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(destination(path))));
    EXPECT_EQ(readFile(target), held);
  }
}

TEST_F(FileDownloaderTest, AFileNeverGrowsPastItsListedSizeOrTheCeilingForUnlistedOnes) {
  const std::string body = pattern(5000);
  route("long.bin", [&body](const LocalHttpServer::Request& request) {
    auto response = LocalHttpServer::ranged(request, body, {});
    response.pace = std::chrono::milliseconds(1);  // 500 bytes at a time
    return response;
  });
  const DownloadConfig standard = hub.config();
  DownloadConfig ceiling = standard;
  // A copy of the standard config, with the limit for files of unknown size set to 1000 bytes.
  ceiling.maxUnsizedFileBytes = 1000;
  struct Case {
    std::int64_t listed;
    // Held by reference; both configs it can refer to outlive the loop.
    const DownloadConfig& config;
    std::string reason;  // how the reason begins: how far past the limit it got depends on the pace
  };
  const std::vector<Case> cases{
      {1000, standard, "size mismatch (expected 1000 bytes, got at least "},
      {-1, ceiling, "no listed size and larger than the limit of 1000 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.listed);
    std::int64_t most = 0;
    const auto error = testsupport::expectError<DownloadError>([&] {
      FileDownloader::ensure(RemoteFile{"long.bin", c.listed}, filesRepo, destination("long.bin"), folder(), "main", true,
                             c.config, std::nullopt,
                             [&](std::int64_t bytes, std::int64_t) { most = std::max(most, bytes); });
    });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), DownloadError::Kind::invalidArtifact);
    EXPECT_EQ(error->text().rfind(c.reason, 0), 0u) << error->text();
    // Although the body is 5000 bytes, the progress callback never reports more than 1000 kept
    // bytes.
    EXPECT_EQ(most, 1000);
    EXPECT_FALSE(fs::exists(destination("long.bin")));
    EXPECT_FALSE(fs::exists(partial("long.bin")));
  }
}

TEST_F(FileDownloaderTest, APartialAnswerIsKeptOnlyWhenItContinuesTheFileToItsEnd) {
  // No listed size, so only the answer itself can tell that it is not the whole file.
  const std::string body = pattern(200);
  const auto partialAnswer = [](std::string bytes, std::string range) {
    LocalHttpServer::Response response;
    response.status = 206;
    response.appliesRange = false;
    response.body = std::move(bytes);
    response.headers.emplace_back("Content-Range", std::move(range));
    return response;
  };
  // Each first answer is a 206 that must be thrown away. The cases are a range nobody asked for, a
  // body of 150 bytes for a 100-byte range, a range ending at byte 149 of 200, and ranges with an
  // unknown total.
  const struct {
    std::string name;
    std::size_t held;  // bytes of the partial file before
    LocalHttpServer::Response first;
  } cases[] = {
      {"unasked", 0, partialAnswer(body.substr(0, 100), "bytes 0-99/200")},
      {"longer-than-its-range", 100, partialAnswer(body.substr(100) + body.substr(0, 50), "bytes 100-199/200")},
      {"short-of-the-end", 100, partialAnswer(body.substr(100, 50), "bytes 100-149/200")},
      // Without a total nothing shows where the file ends, not even a range that happens to.
      {"unasked-without-total", 0, partialAnswer(body.substr(0, 100), "bytes 0-99/*")},
      {"resumed-without-total", 100, partialAnswer(body.substr(100), "bytes 100-199/*")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = c.name + ".bin";
    writeFile(partial(path), body.substr(0, c.held));
    writeFile(side(path), "\"v\"");
    std::atomic<int> served = 0;
    route(path, [&](const LocalHttpServer::Request& request) {
      // Only the first answer is the odd one; the retry gets a proper ranged answer.
      return served++ == 0 ? c.first : LocalHttpServer::ranged(request, body, {"\"v\"", {}});
    });
    EXPECT_EQ(ensure(path, -1), FileDownloader::Outcome::downloaded);
    EXPECT_EQ(readFile(destination(path)), body);
    const auto requests = fileRequests(path);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].header("Range"), "");  // asked again for the whole file
  }

  // A server that never says how large the file is: the retries end in the failure.
  route("never.bin", [&](const LocalHttpServer::Request&) { return partialAnswer(body, "bytes 0-199/*"); });
  const auto error = testsupport::expectError<DownloadError>([&] { ensure("never.bin", -1); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), DownloadError::Kind::invalidArtifact);
  EXPECT_EQ(error->text(),
            "server answered bytes 0-199/* for the file from byte 0 without the file's size, so the range cannot be "
            "known to reach its end");
  // Four attempts, each receiving the whole body under a range with an unknown total.
  EXPECT_EQ(fileRequests("never.bin").size(), 4u);
  EXPECT_FALSE(fs::exists(destination("never.bin")));
}

TEST_F(FileDownloaderTest, FetchDataChecksLikeAFileDownload) {
  hub.server.route("/vocab.json", [](const LocalHttpServer::Request&) {
    auto response = LocalHttpServer::Response::text(200, "{\"a\": 1}");
    return response;
  });
  std::atomic<int> served = 0;
  hub.server.route("/flaky.json", [&](const LocalHttpServer::Request&) {
    return served++ < 2 ? LocalHttpServer::Response::text(503, "") : LocalHttpServer::Response::text(200, "[1]");
  });
  hub.server.route("/empty.json", [](const LocalHttpServer::Request&) { return LocalHttpServer::Response::text(200, ""); });
  const auto fetch = [&](const std::string& path, const std::string& description, int attempts) {
    return FileDownloader::fetchData(hub.server.url(path), description, attempts, 1.0, std::nullopt, {}, *hub.clock);
  };
  EXPECT_EQ(fetch("/vocab.json", "vocab", 4), "{\"a\": 1}");
  EXPECT_EQ(fetch("/flaky.json", "flaky", 4), "[1]");
  // Two 503 answers give two pauses, 1.0 s and then 2.0 s, before the third request succeeds.
  EXPECT_EQ(hub.pauses(), (std::vector<double>{1.0, 2.0}));
  EXPECT_EQ(testsupport::expectError<DownloadError>([&] { fetch("/empty.json", "empty", 3); }, &DownloadError::text),
            "empty file");
  // An empty body counts as a failure and is retried until the 3 attempts given are used up.
  EXPECT_EQ(hub.server.requests("/empty.json").size(), 3u);
  EXPECT_EQ(hub.server.requests("/vocab.json")[0].header("Authorization"), "");

  // A body too large to hold is refused while it arrives.
  hub.server.serve("/huge.json", "[" + std::string(HFClient::maxInMemoryBodyBytes, ' ') + "]");
  const auto huge = testsupport::expectError<DownloadError>([&] { fetch("/huge.json", "huge", 1); });
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->kind(), DownloadError::Kind::invalidResponse);
  // The description names the limit, 67108864 bytes (64 MiB).
  EXPECT_EQ(huge->localizedDescription(),
            "Received an invalid response from Hugging Face (huge is larger than 67108864 bytes).");
}

}  // namespace
}  // namespace quenvox
