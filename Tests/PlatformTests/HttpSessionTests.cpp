/*
 * Exercises HttpSession against a local HTTP server whose routes shape each response: redirects,
 * paced or stalled bodies, dropped connections and proxied requests. Requests are built by get,
 * and failures are read back as URLError codes through failureOf, so each check compares one code.
 * Background jthreads call cancel on a CancellationSource to end requests that would otherwise
 * keep waiting; each thread is joined when its test's scope ends. The last test checks Url
 * parsing, relative resolution and path percent-encoding without a server.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <limits>
#include <mutex>
#include <stop_token>
#include <thread>

#include "Platform/Concurrency/CancellationToken.hpp"
#include "Platform/Http/HttpSession.hpp"
#include "Platform/Http/URLError.hpp"
#include "Platform/Http/Url.hpp"
#include "Support/ExpectError.hpp"
#include "Support/LocalHttpServer.hpp"
#include "Support/ScopedSetting.hpp"

namespace platform {
namespace {

using testsupport::LocalHttpServer;

// A request for url with the given timeout in seconds, ten by default; every other field keeps its
// default.
HttpRequest get(const std::string& url, double timeout = 10) {
  HttpRequest request;
  request.url = url;
  request.timeoutInterval = timeout;
  return request;
}

// Runs the request and yields the code of the URLError it throws, read through URLError::urlCode;
// the token defaults to a default-constructed one.
std::optional<URLError::Code> failureOf(const HttpSession& session, const HttpRequest& request,
                                       const CancellationToken& token = {}) {
  return testsupport::expectError<URLError>([&] { session.data(request, token); }, &URLError::urlCode);
}

TEST(HttpSessionTest, FollowsRedirectionsAndReportsTheFinalResponse) {
  LocalHttpServer server;
  server.route("/old", [&](const LocalHttpServer::Request&) { return LocalHttpServer::Response::redirect("/new", 301); });
  server.route("/new", [](const LocalHttpServer::Request&) {
    auto response = LocalHttpServer::Response::text(200, "moved here");
    response.headers.emplace_back("ETag", "\"e\"");
    return response;
  });
  // The body "moved here" is ten bytes, which is also what expectedContentLength reports.
  const auto [body, response] = HttpSession().data(get(server.url("/old")));
  EXPECT_EQ(body, "moved here");
  EXPECT_EQ(response.statusCode, 200);
  EXPECT_EQ(response.url, server.url("/new"));
  // The header is looked up as "etag" although the server sent "ETag", so names match regardless
  // of case.
  EXPECT_EQ(response.value("etag"), "\"e\"");
  EXPECT_EQ(response.expectedContentLength, 10);
}

TEST(HttpSessionTest, AReportingSessionLeavesRedirectionsAndSchemesToTheCaller) {
  LocalHttpServer server;
  server.route("/old", [](const LocalHttpServer::Request&) { return LocalHttpServer::Response::redirect("/new", 307); });
  HttpSessionConfiguration reporting;
  reporting.redirects = RedirectPolicy::report;
  // With RedirectPolicy::report the 307 comes back as is: Location stays in the headers, the URL
  // is still /old and /new is never asked for.
  const auto [body, response] = HttpSession(reporting).data(get(server.url("/old")));
  EXPECT_EQ(response.statusCode, 307);
  EXPECT_EQ(response.value("Location"), "/new");
  EXPECT_EQ(response.url, server.url("/old"));
  EXPECT_TRUE(server.requests("/new").empty());

  HttpSessionConfiguration secureOnly;
  secureOnly.protocols = {"https"};
  // A session limited to https refuses the http URL before connecting, as does one whose only
  // protocol is unknown; the single request the server saw came from the reporting session.
  EXPECT_EQ(failureOf(HttpSession(secureOnly), get(server.url("/old"))), URLError::Code::unsupportedURL);
  secureOnly.protocols = {"no-such-protocol"};
  EXPECT_EQ(failureOf(HttpSession(secureOnly), get(server.url("/old"))), URLError::Code::unsupportedURL);
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HttpSessionTest, TheTimeOutLimitsIdlenessNotTheWholeTransfer) {
  LocalHttpServer server;
  server.route("/steady", [](const LocalHttpServer::Request&) {
    LocalHttpServer::Response response;
    response.body = std::string(10000, 's');
    response.pace = std::chrono::milliseconds(250);  // about 2.3 s in all
    return response;
  });
  server.route("/silent", [](const LocalHttpServer::Request&) {
    LocalHttpServer::Response response;
    response.body = std::string(100, 's');
    response.interruption = LocalHttpServer::Interruption{10, LocalHttpServer::Interruption::Kind::stall, {}};
    return response;
  });
  // The steady route takes well over the one-second limit in all, yet finishes, because bytes keep
  // arriving.
  EXPECT_EQ(HttpSession().data(get(server.url("/steady"), 1)).first.size(), 10000u);
  // The silent route sends ten bytes and then nothing, so the same limit ends it.
  EXPECT_EQ(failureOf(HttpSession(), get(server.url("/silent"), 1)), URLError::Code::timedOut);
  // A limit below one second is still a limit; one without end is no limit. The cancellation
  // only bounds the test should the short limit go missing.
  CancellationSource source;
  // Waits up to eight seconds or until stop is requested when the jthread is joined at the end of
  // the test; the predicate never holds, so only those two end the wait, and it cancels only on
  // the timeout.
  std::jthread canceller([&](std::stop_token stop) {
    std::mutex lock;
    std::condition_variable_any woken;
    std::unique_lock guard(lock);
    woken.wait_for(guard, stop, std::chrono::seconds(8), [] { return false; });
    if (!stop.stop_requested()) source.cancel();
  });
  // The 0.3 s limit should fire long before the eight-second fallback, so the expected code is
  // timedOut, not cancelled.
  EXPECT_EQ(failureOf(HttpSession(), get(server.url("/silent"), 0.3), source.token()), URLError::Code::timedOut);
  // An infinite timeout lets the whole paced body through.
  EXPECT_EQ(HttpSession().data(get(server.url("/steady"), std::numeric_limits<double>::infinity())).first.size(),
            10000u);
}

TEST(HttpSessionTest, FailuresAndCancellationHaveTheirCodes) {
  LocalHttpServer server;
  server.route("/drop", [](const LocalHttpServer::Request&) {
    LocalHttpServer::Response response;
    response.body = std::string(5000, 'd');
    response.interruption = LocalHttpServer::Interruption{1000, LocalHttpServer::Interruption::Kind::drop, {}};
    return response;
  });
  server.route("/wait", [](const LocalHttpServer::Request&) {
    LocalHttpServer::Response response;
    response.body = std::string(100, 'w');
    response.interruption = LocalHttpServer::Interruption{0, LocalHttpServer::Interruption::Kind::stall, {}};
    return response;
  });
  // The server cuts the connection after 1000 of the 5000 bytes.
  EXPECT_EQ(failureOf(HttpSession(), get(server.url("/drop"))), URLError::Code::networkConnectionLost);
  // Port 1 on the loopback address is expected to have no listener, so the connection itself
  // fails.
  EXPECT_EQ(failureOf(HttpSession(), get("http://127.0.0.1:1/x")), URLError::Code::cannotConnectToHost);
  CancellationSource source;
  // Cancels after 200 ms; /wait sends no bytes at all, so cancellation comes well before the
  // default ten-second limit.
  std::jthread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    source.cancel();
  });
  EXPECT_EQ(failureOf(HttpSession(), get(server.url("/wait")), source.token()), URLError::Code::cancelled);
}

TEST(HttpSessionTest, ABodyInMemoryStopsAtItsCeiling) {
  LocalHttpServer server;
  server.serve("/hundred", std::string(100, 'h'));
  const HttpSession session;
  // The third argument caps the in-memory body: 100 bytes fit a ceiling of 100, while a ceiling of
  // 99 turns the same body into dataLengthExceedsMaximum.
  EXPECT_EQ(session.data(get(server.url("/hundred")), {}, 100).first.size(), 100u);
  EXPECT_EQ(testsupport::expectError<URLError>([&] { session.data(get(server.url("/hundred")), {}, 99); },
                                               &URLError::urlCode),
            URLError::Code::dataLengthExceedsMaximum);
}

TEST(HttpSessionTest, ProxiesComeOnlyFromTheConfiguration) {
  LocalHttpServer proxy;
  // The route names the full target URL, as the proxy receives it.
  proxy.route("http://hub.invalid/file", [](const LocalHttpServer::Request&) {
    return LocalHttpServer::Response::text(200, "through the proxy");
  });
  // A proxy variable of the environment is never used by itself.
  {
    const testsupport::ScopedEnvironment httpProxy("http_proxy", proxy.url(""));
    const testsupport::ScopedEnvironment allProxy("ALL_PROXY", proxy.url(""));
    // With only the environment pointing at the proxy, the session looks up the .invalid host
    // itself, fails with cannotFindHost and never contacts the proxy.
    EXPECT_EQ(failureOf(HttpSession(), get("http://hub.invalid/file", 5)), URLError::Code::cannotFindHost);
    EXPECT_TRUE(proxy.requests().empty());
  }

  HttpSessionConfiguration configuration;
  // A proxy named in connectionProxyDictionary is used, and the unresolvable host is then reached
  // through it.
  configuration.connectionProxyDictionary = ProxySettings{std::nullopt, ProxyEndpoint{"127.0.0.1", proxy.port()}};
  EXPECT_EQ(HttpSession(configuration).data(get("http://hub.invalid/file")).first, "through the proxy");
  ASSERT_EQ(proxy.requests().size(), 1u);
}

TEST(UrlTest, PartsAndEncoding) {
  // Scheme and host come back in lower case, and the written port is kept and flagged as explicit.
  const auto url = Url::parse("HTTP://Example.TEST:8080/a/b?q=1");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "http");
  EXPECT_EQ(url->host, "example.test");
  EXPECT_EQ(url->port, 8080);
  EXPECT_TRUE(url->hasExplicitPort);
  // Without a port, https defaults to 443.
  EXPECT_EQ(Url::parse("https://hub.test")->port, 443);
  // parse refuses relative references, a raw space and ftp, while parseAnyScheme accepts socks5
  // and reports whether the port was written.
  EXPECT_FALSE(Url::parse("/relative/path"));
  EXPECT_FALSE(Url::parse("https://hub.test/with space"));
  EXPECT_FALSE(Url::parse("ftp://hub.test/x"));
  EXPECT_EQ(Url::parseAnyScheme("socks5://proxy.test:1080")->port, 1080);
  EXPECT_EQ(Url::parseAnyScheme("socks5://proxy.test")->hasExplicitPort, false);
  const auto base = Url::parse("https://hub.test/owner/model/file.bin");
  // resolve: a leading slash replaces the whole path, a bare name replaces the last segment, a
  // full http URL is taken as it stands, and ftp or a raw space yield nothing.
  EXPECT_EQ(base->resolve("/cdn/file.bin")->text, "https://hub.test/cdn/file.bin");
  EXPECT_EQ(base->resolve("other.bin")->text, "https://hub.test/owner/model/other.bin");
  EXPECT_EQ(base->resolve("http://127.0.0.1:9/x")->text, "http://127.0.0.1:9/x");
  EXPECT_FALSE(base->resolve("ftp://hub.test/x"));
  EXPECT_FALSE(base->resolve("/with space"));
  // Spaces become %20 and % becomes %25, while / and + stay; bytes outside ASCII are encoded one
  // by one in uppercase hex.
  EXPECT_EQ(percentEncodedPath("dir/a b+c%.bin"), "dir/a%20b+c%25.bin");
  EXPECT_EQ(percentEncodedPath("voix/\xC3\xA9t\xC3\xA9.bin"), "voix/%C3%A9t%C3%A9.bin");
}

}  // namespace
}  // namespace platform
