#include <gtest/gtest.h>

#include "Quenvox/Shared/Download/DownloadError.hpp"
#include "Quenvox/Shared/Download/HFClient.hpp"
#include "Quenvox/Shared/Download/HFTreeLister.hpp"
#include "QuenvoxDownloadTests/FakeHub.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ExpectError.hpp"
#include "Support/ScopedSetting.hpp"

namespace quenvox {
namespace {

using testsupport::LocalHttpServer;
using quenvoxtests::FakeHub;

const std::string repo = "Quenworks/tree-coreml";

class HFTreeListerTest : public ::testing::Test {
 protected:
  std::vector<RemoteFile> list(const std::string& folder, HFTreeLister::IncludePredicate include = nullptr) {
    if (!include) include = [](const std::string&, bool) { return true; };
    return HFTreeLister::listTree(repo, "main", folder, include, HFTreeLister::fetch(HFClient::session()));
  }
  std::optional<DownloadError::Kind> failureOf(const std::string& folder) {
    return testsupport::expectError<DownloadError>([&] { list(folder); }, &DownloadError::kind);
  }

  FakeHub hub;
  testsupport::ScopedLogCapture log;
};

TEST_F(HFTreeListerTest, WalksPagesAndAcceptedFoldersDepthFirst) {
  hub.addFile(repo, "a.json", "{}");
  hub.addFile(repo, "Model.mlmodelc/coremldata.bin", "xx");
  hub.addFile(repo, "Model.mlmodelc/weights/weight.bin", "xxxx");
  hub.addFile(repo, "Skip.mlmodelc/coremldata.bin", "x");
  hub.addFile(repo, "z.txt", FakeHub::File{"abc", {}, std::optional<std::int64_t>()});
  hub.setPageSize(2);
  const auto files = list("", [](const std::string& path, bool isFolder) { return !isFolder || path != "Skip.mlmodelc"; });
  EXPECT_EQ(files, (std::vector<RemoteFile>{{"a.json", 2},
                                            {"z.txt", -1},
                                            {"Model.mlmodelc/coremldata.bin", 2},
                                            {"Model.mlmodelc/weights/weight.bin", 4}}));
  // Pages of two entries; the refused folder is never requested.
  EXPECT_EQ(hub.server.requests(FakeHub::treePath(repo, "")).size(), 2u);  // four entries, two per page
  EXPECT_TRUE(hub.server.requests(FakeHub::treePath(repo, "Skip.mlmodelc")).empty());
  EXPECT_EQ(hub.server.requests(FakeHub::treePath(repo, ""))[0].target, "/api/models/" + repo + "/tree/main");
}

TEST_F(HFTreeListerTest, EntriesAreReadLeniently) {
  hub.server.route(FakeHub::treePath(repo, "odd"), [](const LocalHttpServer::Request&) {
    return LocalHttpServer::Response::text(
        200, R"([{"type":"file","path":"odd/a","size":"12"},{"type":"file","path":"odd/b","size":1.5},
                {"type":"link","path":"odd/c"},{"type":"file"},{"type":"File","path":"odd/d"},
                {"type":"file","path":"odd/e","size":9}])");
  });
  EXPECT_EQ(list("odd"), (std::vector<RemoteFile>{{"odd/a", -1}, {"odd/b", -1}, {"odd/e", 9}}));
}

TEST_F(HFTreeListerTest, FailuresOfAPage) {
  hub.server.route(FakeHub::treePath(repo, "busy"), [](const LocalHttpServer::Request&) {
    return LocalHttpServer::Response::text(503, "[]");
  });
  hub.server.route(FakeHub::treePath(repo, "missing"), [](const LocalHttpServer::Request&) {
    return LocalHttpServer::Response::text(404, R"({"error":"not found"})");
  });
  hub.server.route(FakeHub::treePath(repo, "html"), [](const LocalHttpServer::Request&) {
    return LocalHttpServer::Response::text(404, "<!DOCTYPE html><title>404</title>");
  });
  hub.server.route(FakeHub::treePath(repo, "mixed"), [](const LocalHttpServer::Request&) {
    return LocalHttpServer::Response::text(200, R"([{"type":"file","path":"mixed/a"}, 3])");
  });
  EXPECT_EQ(failureOf("busy"), DownloadError::Kind::rateLimited);
  EXPECT_EQ(failureOf("missing"), DownloadError::Kind::invalidResponse);
  EXPECT_EQ(failureOf("html"), DownloadError::Kind::htmlErrorResponse);
  EXPECT_EQ(failureOf("mixed"), DownloadError::Kind::invalidResponse);
  const auto busy = testsupport::expectError<DownloadError>([&] { list("busy"); });
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->statusCode(), 503);
  EXPECT_EQ(busy->text(), "Rate limited while listing files in busy (HTTP 503)");
}

TEST_F(HFTreeListerTest, RepeatedCursorsAndFoldersThatLeadBackEnd) {
  hub.server.route(FakeHub::treePath(repo, "loop"), [&](const LocalHttpServer::Request& request) {
    auto response = LocalHttpServer::Response::text(200, R"([{"type":"file","path":"loop/f","size":1}])");
    std::string link = "<";
    link += hub.server.url(request.path);
    link += ">; rel=\"next\"";
    response.headers.emplace_back("Link", link);
    return response;
  });
  EXPECT_EQ(list("loop"), (std::vector<RemoteFile>{{"loop/f", 1}}));
  std::string warning = "Pagination cursor for loop repeats ";
  warning += hub.server.url(FakeHub::treePath(repo, "loop"));
  warning += "; stopping after 1 page(s).";
  EXPECT_TRUE(log->logged(warning));

  // a lists b, b lists a again: each folder is listed once.
  hub.addFile(repo, "a/x.bin", "x");
  hub.addFolderEntry(repo, "a", "a/b");
  hub.addFile(repo, "a/b/y.bin", "yy");
  hub.addFolderEntry(repo, "a/b", "a");
  EXPECT_EQ(list("a"), (std::vector<RemoteFile>{{"a/x.bin", 1}, {"a/b/y.bin", 2}}));
  EXPECT_EQ(hub.server.requests(FakeHub::treePath(repo, "a")).size(), 1u);
}

TEST_F(HFTreeListerTest, OfflineModeSendsNothing) {
  const testsupport::ScopedSetting offline(HFClient::offlineMode, HFClient::setOfflineMode, true);
  const auto error = testsupport::expectError<DownloadError>([&] { list("sub"); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), DownloadError::Kind::networkDisabled);
  EXPECT_EQ(error->text(), "listTree(/api/models/" + repo + "/tree/main/sub)");
  EXPECT_TRUE(hub.server.requests().empty());
}

TEST_F(HFTreeListerTest, ANextPageOnAnotherHostGetsNoToken) {
  const testsupport::ScopedEnvironment token("HF_TOKEN", "secret");
  LocalHttpServer other;
  other.route("/page2", [](const LocalHttpServer::Request&) {
    return LocalHttpServer::Response::text(200, R"([{"type":"file","path":"p/second","size":2}])");
  });
  hub.server.route(FakeHub::treePath(repo, "p"), [&](const LocalHttpServer::Request&) {
    auto response = LocalHttpServer::Response::text(200, R"([{"type":"file","path":"p/first","size":1}])");
    std::string link = "<";
    link += other.url("/page2");
    link += ">; rel=\"next\"";
    response.headers.emplace_back("Link", link);
    return response;
  });
  EXPECT_EQ(list("p").size(), 2u);
  EXPECT_EQ(hub.server.requests(FakeHub::treePath(repo, "p"))[0].header("Authorization"), "Bearer secret");
  EXPECT_EQ(other.requests()[0].header("Authorization"), "");
}

}  // namespace
}  // namespace quenvox
