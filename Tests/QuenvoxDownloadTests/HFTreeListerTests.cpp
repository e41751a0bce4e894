/*
 * Tests for HFTreeLister::listTree, which lists a repository folder page by page, follows each
 * page's Link rel="next" address, descends into the folders the include predicate accepts, and
 * returns RemoteFile path and size pairs. Most tests route requests through FakeHub's local HTTP
 * server using the HFClient session transport. Others pass a hand-written Transport or a
 * ScriptedHub, so pagination and the limits can be driven without a server. The tests pin the
 * DownloadError kind and text for bad pages, excessive depth, the page, entry, byte and folder
 * bounds, non-web next links, escaping folder paths, repeated cursors, offline mode, and token
 * forwarding across servers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>

#include "Platform/Core/DomainError.hpp"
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

// Repository id shared by every test; FakeHub::treePath and the expected request target are both
// built from it.
const std::string treeRepo = "Quenworks/tree-coreml";

class HFTreeListerTest : public ::testing::Test {
 protected:
  // With no predicate given, every file and folder is accepted, so the whole subtree is listed;
  // fetch wraps the HFClient session so requests go over HTTP to the hub's server.
  std::vector<RemoteFile> list(const std::string& folder, HFTreeLister::IncludePredicate include = nullptr) {
    if (!include) include = [](const std::string&, bool) { return true; };
    return HFTreeLister::listTree(treeRepo, "main", folder, include, HFTreeLister::fetch(HFClient::session()));
  }
  // Yields the kind of the DownloadError that listing this folder throws, for tests that only
  // compare kinds.
  std::optional<DownloadError::Kind> failureOf(const std::string& folder) {
    return testsupport::expectError<DownloadError>([&] { list(folder); }, &DownloadError::kind);
  }

  // Fresh fake hub per test; its server records requests so tests can count what was fetched.
  FakeHub hub;
  // Captures log output for the fixture's lifetime; read through log->logged in the
  // repeated-cursor test.
  testsupport::ScopedLogCapture log;
};

// The expected order shows every page of a folder is read before any subfolder is entered: root
// files a.json and z.txt come first, then Model.mlmodelc and its nested weights folder.
TEST_F(HFTreeListerTest, WalksPagesAndAcceptedFoldersDepthFirst) {
  hub.addFile(treeRepo, "a.json", "{}");
  hub.addFile(treeRepo, "Model.mlmodelc/coremldata.bin", "xx");
  hub.addFile(treeRepo, "Model.mlmodelc/weights/weight.bin", "xxxx");
  hub.addFile(treeRepo, "Skip.mlmodelc/coremldata.bin", "x");
  // Added without a size, so the listing reports -1 for z.txt; the other sizes are the byte
  // lengths of the contents ("{}" is 2, "xxxx" is 4).
  hub.addFile(treeRepo, "z.txt", FakeHub::File{"abc", {}, std::optional<std::int64_t>()});
  hub.setPageSize(2);
  // Refuses only the folder Skip.mlmodelc; files are always accepted, so a predicate can prune
  // whole subtrees without filtering files.
  const auto files = list("", [](const std::string& path, bool isFolder) { return !isFolder || path != "Skip.mlmodelc"; });
  EXPECT_EQ(files, (std::vector<RemoteFile>{{"a.json", 2},
                                            {"z.txt", -1},
                                            {"Model.mlmodelc/coremldata.bin", 2},
                                            {"Model.mlmodelc/weights/weight.bin", 4}}));
  // Pages of two entries; the refused folder is never requested.
  EXPECT_EQ(hub.server.requests(FakeHub::treePath(treeRepo, "")).size(), 2u);  // four entries, two per page
  // A refused folder costs no request at all.
  EXPECT_TRUE(hub.server.requests(FakeHub::treePath(treeRepo, "Skip.mlmodelc")).empty());
  // The root listing's address ends at /tree/main, with no trailing folder segment.
  EXPECT_EQ(hub.server.requests(FakeHub::treePath(treeRepo, ""))[0].target, "/api/models/" + treeRepo + "/tree/main");
}

// Odd entries are skipped or get size -1 instead of failing the page.
TEST_F(HFTreeListerTest, EntriesAreReadLeniently) {
  hub.server.route(FakeHub::treePath(treeRepo, "odd"), [](const LocalHttpServer::Request&) {
    return LocalHttpServer::Response::text(
        200, R"([{"type":"file","path":"odd/a","size":"12"},{"type":"file","path":"odd/b","size":1.5},
                {"type":"link","path":"odd/c"},{"type":"file"},{"type":"File","path":"odd/d"},
                {"type":"file","path":"odd/e","size":9},{"type":"file","path":"odd/f","size":-20}])");
  });
  // Sizes that are a string, a fraction or negative become -1; the "link" entry, the entry with no
  // path and the capitalised "File" type are dropped.
  EXPECT_EQ(list("odd"), (std::vector<RemoteFile>{{"odd/a", -1}, {"odd/b", -1}, {"odd/e", 9}, {"odd/f", -1}}));
}

// Each case serves one fixed status and body for its own folder; an empty description means only
// the kind and carried status are checked.
TEST_F(HFTreeListerTest, FailuresOfAPage) {
  struct Case {
    std::string folder;
    int status;
    std::string body;
    DownloadError::Kind kind;
    int carriedStatus;  // the HTTP status the error carries (0: none)
    std::string description;
  };
  const std::vector<Case> cases{
      {"busy", 503, "[]", DownloadError::Kind::rateLimited, 503,
       "Hugging Face rate limit encountered: Rate limited while listing files in busy (HTTP 503)"},
      {"html", 200, "<!DOCTYPE html><title>busy</title>", DownloadError::Kind::htmlErrorResponse, 0, ""},
      {"mixed", 200, R"([{"type":"file","path":"mixed/a"}, 3])", DownloadError::Kind::invalidResponse, 0, ""},
      {"garbled", 200, R"([{"type":"file","path":)", DownloadError::Kind::invalidResponse, 0,
       "Received an invalid response from Hugging Face (the listing of garbled is not JSON)."},
      {"nameless", 200, R"([{"type":"file","path":"nameless/a","size":1},{"type":"file","path":"","size":1}])",
       DownloadError::Kind::invalidResponse, 0,
       "Received an invalid response from Hugging Face (the listing of nameless names a file without a path)."},
      {"private", 401, R"({"error":"unauthorized"})", DownloadError::Kind::downloadFailed, 401,
       "Failed to download private: access to the listing was refused (HTTP 401)"},
      {"gated", 403, "[]", DownloadError::Kind::downloadFailed, 403,
       "Failed to download gated: access to the listing was refused (HTTP 403)"},
      {"missing", 404, R"({"error":"not found"})", DownloadError::Kind::downloadFailed, 404,
       "Failed to download missing: the listing was not found (HTTP 404)"},
      {"broken", 500, "<!DOCTYPE html><title>500</title>", DownloadError::Kind::downloadFailed, 500,
       "Failed to download broken: the listing failed (HTTP 500)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    hub.server.route(FakeHub::treePath(treeRepo, c.folder), [&c](const LocalHttpServer::Request&) {
      return LocalHttpServer::Response::text(c.status, c.body);
    });
    const auto error = testsupport::expectError<DownloadError>([&] { list(c.folder); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), c.kind);
    if (!c.description.empty()) {
      EXPECT_EQ(error->localizedDescription(), c.description);
    }
    // A DomainError held as the underlying error supplies the status instead of statusCode(), so
    // either place satisfies the expectation.
    int carried = error->statusCode();
    try {
      if (error->underlying()) std::rethrow_exception(error->underlying());
    } catch (const platform::DomainError& status) {
      carried = static_cast<int>(status.code());
    }
    EXPECT_EQ(carried, c.carriedStatus);
  }
}

TEST_F(HFTreeListerTest, FoldersNestedDeeperThanAnyRepositoryEndTheListing) {
  // Every folder names one new folder below it: the walk ends at a depth no repository has.
  std::string deep = "d1";
  // Builds d1/d2/…/d70, seventy levels, each folder holding only the next.
  for (int level = 2; level <= 70; ++level) deep += "/d" + std::to_string(level);
  hub.addFile(treeRepo, deep + "/bottom.bin", "x");
  const auto tooDeep = testsupport::expectError<DownloadError>([&] { list(""); });
  ASSERT_TRUE(tooDeep);
  EXPECT_EQ(tooDeep->kind(), DownloadError::Kind::invalidResponse);
  // The error names d1/…/d65, the first folder past 64 levels, so the walk stops before requesting
  // anything deeper.
  EXPECT_EQ(tooDeep->text(), "the listing of " + deep.substr(0, deep.find("/d66")) + " lies more than 64 folders deep");
}

TEST_F(HFTreeListerTest, PagesAndBodiesOfAListingAreBounded) {
  // Pages whose next link is always new end at a fixed count.
  int pages = 0;
  // Each next link carries a new cursor, so repeat detection never ends the walk; only the page
  // bound can.
  const HFTreeLister::Transport endless = [&pages](const std::string& address) {
    // Guard so that a missing bound fails the test instead of looping forever.
    if (++pages > 5000) throw std::runtime_error("the listing never stopped");
    platform::HttpResponse response;
    response.statusCode = 200;
    response.headers.emplace_back("Link", "<" + address.substr(0, address.find('?')) + "?cursor=" +
                                              std::to_string(pages) + ">; rel=\"next\"");
    return std::pair{std::string(R"([{"type":"file","path":"f","size":1}])"), response};
  };
  const auto tooLong = testsupport::expectError<DownloadError>([&] {
    HFTreeLister::listTree(treeRepo, "main", "", [](const std::string&, bool) { return true; }, endless);
  });
  ASSERT_TRUE(tooLong);
  EXPECT_EQ(tooLong->text(), "the listing of repo root goes on past 1000 pages");
  // Exactly 1000 transport calls: the per-folder page bound stops the walk without requesting page
  // 1001.
  EXPECT_EQ(pages, 1000);

  // A page too large to hold is refused while it arrives.
  hub.server.serve(FakeHub::treePath(treeRepo, "huge"), "[" + std::string(HFClient::maxInMemoryBodyBytes, ' ') + "]");
  EXPECT_EQ(failureOf("huge"), DownloadError::Kind::invalidResponse);
}

TEST_F(HFTreeListerTest, EntriesAreCountedWhileAPageIsRead) {
  // 63 MiB of empty entries, within the bound of one body: twenty-two million entries. The
  // reading stops at the entry bound, so the rest of the page is never parsed and the page is
  // never held as a document; a page cut short after the bound ends the same way.
  const std::size_t pageBytes = std::size_t{63} << 20;
  std::string tiny;
  tiny.reserve(pageBytes);
  tiny += "[{}";
  while (tiny.size() + 4 <= pageBytes) tiny += ",{}";
  tiny += "]";
  hub.server.serve(FakeHub::treePath(treeRepo, "tiny"), tiny);
  // The first 3,100,000 bytes hold about 1,033,333 entries and no closing bracket, so the entry
  // bound is hit before the truncation could be noticed.
  hub.server.serve(FakeHub::treePath(treeRepo, "cut"), tiny.substr(0, 3'100'000));
  for (const std::string folder : {"tiny", "cut"}) {
    SCOPED_TRACE(folder);
    const auto error = testsupport::expectError<DownloadError>([&] { list(folder); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), DownloadError::Kind::invalidResponse);
    // Both bodies give the same entry-bound text, showing the count stops the read ahead of any
    // parse error.
    EXPECT_EQ(error->text(), "the listing of " + folder + " goes past 1000000 entries");
  }
}

// A hub answered from memory: `answer(folder, page)` gives the body of a folder's page
// (counted from 1) and whether a next page follows. A listing that runs past `runaway`
// requests fails the test instead of running on.
struct ScriptedHub {
  // Receives the folder path relative to the repository root ("" for the root) and the 1-based
  // page number.
  std::function<std::pair<std::string, bool>(const std::string& folder, int page)> answer;
  // Request count past which the transport throws, to stop a walk that no bound ends.
  int runaway = 100'000;
  int requests = 0;

  // The transport reads the page from "?page=" (1 if absent) and the folder from the text after
  // "/tree/main/"; for example ".../tree/main/p1a?page=3" yields folder "p1a", page 3. When answer
  // reports more, a next link to page+1 on the same base is added.
  HFTreeLister::Transport transport() {
    return [this](const std::string& address) {
      if (++requests > runaway) throw std::runtime_error("the listing never stopped");
      const auto query = address.find("?page=");
      const std::string base = address.substr(0, query);
      const int page = query == std::string::npos ? 1 : std::stoi(address.substr(query + 6));
      const std::string marker = "/tree/main";
      const auto end = base.find(marker) + marker.size();
      // The root address ends at the marker, so nothing follows it and the folder is empty.
      const std::string folder = base.size() > end ? base.substr(end + 1) : "";
      auto [body, more] = answer(folder, page);
      platform::HttpResponse response;
      response.statusCode = 200;
      if (more) {
        response.headers.emplace_back("Link", "<" + base + "?page=" + std::to_string(page + 1) + ">; rel=\"next\"");
      }
      return std::pair{std::move(body), response};
    };
  }
};

TEST_F(HFTreeListerTest, AWholeListingIsBounded) {
  // Default limits; maxBodyBytes is 256 MiB, 268,435,456 bytes, the number the "bytes" case text
  // names.
  const HFTreeLister::Limits standard;
  EXPECT_EQ(standard.maxFolders, 10'000);
  EXPECT_EQ(standard.maxPages, 100'000);
  EXPECT_EQ(standard.maxEntries, 1'000'000);
  EXPECT_EQ(standard.maxBodyBytes, std::int64_t{256} << 20);

  // Every page of the root and of its folders names two new folders, a hundred pages each:
  // within every bound of one folder, forty thousand folders in all.
  ScriptedHub branching{[](const std::string& folder, int page) {
    // Only folders without a slash branch further; second-level folders return one empty page.
    if (std::count(folder.begin(), folder.end(), '/') >= 1) return std::pair{std::string("[]"), false};
    const std::string name = (folder.empty() ? "" : folder + "/") + "p" + std::to_string(page);
    return std::pair{R"([{"type":"directory","path":")" + name + R"(a"},{"type":"directory","path":")" + name +
                         R"(b"}])",
                     page < 100};
  }};
  // Pages of 60 MiB, each within the limit of one body, without end.
  const std::string blank = "[" + std::string(std::size_t{60} << 20, ' ') + "]";
  // Each page is 60 MiB plus two bytes: four pages total 240 MiB, and the fifth pushes past 256
  // MiB, so at most five requests.
  ScriptedHub heavy{[&blank](const std::string&, int) { return std::pair{blank, true}; }, 20};
  // Pages of a thousand files, without end.
  std::string thousand = "[";
  for (int i = 0; i < 1000; ++i) thousand += std::string(i ? "," : "") + R"({"type":"file","path":"f","size":1})";
  thousand += "]";
  // A thousand entries per page: with maxEntries 4500 the fifth page pushes the total to 5000, so
  // at most five requests.
  ScriptedHub crowded{[&thousand](const std::string&, int) { return std::pair{thousand, true}; }, 100};
  // Empty pages without end, so only the total page bound can end the walk.
  ScriptedHub empty{[](const std::string&, int) { return std::pair{std::string("[]"), true}; }, 100};

  // Hubs are held by reference, so each case reads the request count its own hub recorded; the
  // designated initializers keep every other limit at its default.
  const struct {
    const char* name;
    ScriptedHub& hub;
    HFTreeLister::Limits limits;
    std::string text;
    int requests;  // at most
  } cases[] = {
      {"folders", branching, standard, "the listing of repo root goes past 10000 folders", 20'000},
      {"bytes", heavy, standard, "the listing of repo root goes past 268435456 bytes of listing pages", 5},
      {"entries", crowded, {.maxEntries = 4500}, "the listing of repo root goes past 4500 entries", 5},
      {"pages", empty, {.maxPages = 7}, "the listing of repo root goes past 7 pages in all", 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto error = testsupport::expectError<DownloadError>([&] {
      HFTreeLister::listTree(treeRepo, "main", "", [](const std::string&, bool) { return true; }, c.hub.transport(),
                             c.limits);
    });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), DownloadError::Kind::invalidResponse);
    EXPECT_EQ(error->text(), c.text);
    // The request ceilings show each bound stops fetching soon after it is crossed, not after the
    // runaway guard.
    EXPECT_LE(c.hub.requests, c.requests);
  }
}

TEST_F(HFTreeListerTest, ANextPageThatIsNoWebAddressIsAnError) {
  // A file URL, a non-web scheme and a relative path are all refused; a relative next link is not
  // resolved against the page address.
  for (const std::string target : {"file:///etc/passwd", "gopher://example.com/1", "/api/models/x?cursor=2"}) {
    SCOPED_TRACE(target);
    const HFTreeLister::Transport linking = [&target](const std::string&) {
      platform::HttpResponse response;
      response.statusCode = 200;
      response.headers.emplace_back("Link", "<" + target + ">; rel=\"next\"");
      return std::pair{std::string(R"([{"type":"file","path":"a","size":1}])"), response};
    };
    const auto error = testsupport::expectError<DownloadError>(
        [&] { HFTreeLister::listTree(treeRepo, "main", "", [](const std::string&, bool) { return true; }, linking); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), DownloadError::Kind::invalidResponse);
    EXPECT_EQ(error->text(),
              "the listing of repo root links its next page to \"" + target + "\", which is no http or https address");
  }
}

TEST_F(HFTreeListerTest, AFolderEntryLeadingOutOfTheRepositoryIsNeverRequested) {
  // The token is set so that any request to the escaping path would carry credentials, which the
  // single recorded request shows never happened.
  const testsupport::ScopedEnvironment token("HF_TOKEN", "secret");
  hub.server.route(FakeHub::treePath(treeRepo, "p"), [](const LocalHttpServer::Request&) {
    return LocalHttpServer::Response::text(200, R"([{"type":"directory","path":"../../../etc"}])");
  });
  const auto error = testsupport::expectError<DownloadError>([&] { list("p"); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), DownloadError::Kind::invalidResponse);
  EXPECT_EQ(error->text(), "listed folder \"../../../etc\" leads outside the repository");
  // Only folder p's own page was fetched; the escaping folder entry fails before any request is
  // made.
  EXPECT_EQ(hub.server.requests().size(), 1u);
}

TEST_F(HFTreeListerTest, RepeatedCursorsAndFoldersThatLeadBackEnd) {
  // Every page links back to its own address, so the second page would repeat the first cursor.
  hub.server.route(FakeHub::treePath(treeRepo, "loop"), [&](const LocalHttpServer::Request& request) {
    auto response = LocalHttpServer::Response::text(200, R"([{"type":"file","path":"loop/f","size":1}])");
    std::string link = "<";
    link += hub.server.url(request.path);
    link += ">; rel=\"next\"";
    response.headers.emplace_back("Link", link);
    return response;
  });
  // A repeated cursor is not an error: the files already read are returned and a warning is
  // logged.
  EXPECT_EQ(list("loop"), (std::vector<RemoteFile>{{"loop/f", 1}}));
  std::string warning = "Pagination cursor for loop repeats ";
  warning += hub.server.url(FakeHub::treePath(treeRepo, "loop"));
  warning += "; stopping after 1 page(s).";
  EXPECT_TRUE(log->logged(warning));

  // a lists b, b lists a again: each folder is listed once.
  hub.addFile(treeRepo, "a/x.bin", "x");
  // addFolderEntry makes a list a/b and a/b list a, forming a cycle.
  hub.addFolderEntry(treeRepo, "a", "a/b");
  hub.addFile(treeRepo, "a/b/y.bin", "yy");
  hub.addFolderEntry(treeRepo, "a/b", "a");
  EXPECT_EQ(list("a"), (std::vector<RemoteFile>{{"a/x.bin", 1}, {"a/b/y.bin", 2}}));
  // Folder a is requested once, so a folder already visited is not listed again.
  EXPECT_EQ(hub.server.requests(FakeHub::treePath(treeRepo, "a")).size(), 1u);
}

TEST_F(HFTreeListerTest, OfflineModeSendsNothing) {
  // ScopedSetting turns offline mode on and restores the previous value at the end of the test.
  const testsupport::ScopedSetting offline(HFClient::offlineMode, HFClient::setOfflineMode, true);
  const auto error = testsupport::expectError<DownloadError>([&] { list("sub"); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), DownloadError::Kind::networkDisabled);
  // The error text names the operation and the request path, without scheme or host.
  EXPECT_EQ(error->text(), "listTree(/api/models/" + treeRepo + "/tree/main/sub)");
  EXPECT_TRUE(hub.server.requests().empty());
}

// The token comes from HF_TOKEN; the first page is served by the hub and its next page by a second
// local server.
TEST_F(HFTreeListerTest, ANextPageOnAnotherHostGetsNoToken) {
  const testsupport::ScopedEnvironment token("HF_TOKEN", "secret");
  LocalHttpServer other;
  other.route("/page2", [](const LocalHttpServer::Request&) {
    return LocalHttpServer::Response::text(200, R"([{"type":"file","path":"p/second","size":2}])");
  });
  hub.server.route(FakeHub::treePath(treeRepo, "p"), [&](const LocalHttpServer::Request&) {
    auto response = LocalHttpServer::Response::text(200, R"([{"type":"file","path":"p/first","size":1}])");
    std::string link = "<";
    link += other.url("/page2");
    link += ">; rel=\"next\"";
    response.headers.emplace_back("Link", link);
    return response;
  });
  EXPECT_EQ(list("p").size(), 2u);
  EXPECT_EQ(hub.server.requests(FakeHub::treePath(treeRepo, "p"))[0].header("Authorization"), "Bearer secret");
  // The second server receives an empty Authorization header, so the bearer token is sent only to
  // the server that served the first page.
  EXPECT_EQ(other.requests()[0].header("Authorization"), "");
}

}  // namespace
}  // namespace quenvox
