#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "Platform/Http/HttpResponse.hpp"
#include "Quenvox/ModelRegistry.hpp"
#include "Quenvox/Shared/Download/ContentRange.hpp"
#include "Quenvox/Shared/Download/DownloadConfig.hpp"
#include "Quenvox/Shared/Download/DownloadError.hpp"
#include "Quenvox/Shared/Download/HFClient.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ExpectError.hpp"
#include "Support/ScopedSetting.hpp"

namespace quenvox {
namespace {

platform::HttpResponse withHeader(const std::string& name, const std::string& value) {
  platform::HttpResponse response;
  response.statusCode = 200;
  response.headers.emplace_back(name, value);
  return response;
}

std::string httpDate(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
  return text;
}

TEST(HFClientTest, NextPageLinks) {
  struct Case {
    std::string header;
    std::optional<std::string> next;
  };
  const std::vector<Case> cases{
      {R"(<https://hub.test/a?p=1>; rel="prev", <https://hub.test/a?p=3>; rel="next")", "https://hub.test/a?p=3"},
      {"<https://hub.test/B?Cursor=X>; rel=next", "https://hub.test/B?Cursor=X"},
      {"<https://hub.test/b>; REL=NEXT", "https://hub.test/b"},
      {R"(<https://hub.test/c>; rel="prev next")", "https://hub.test/c"},
      {"<https://hub.test/d>; rel=nextpage", std::nullopt},
      {"<https://hub.test/e>; title=x", std::nullopt},
      {"", std::nullopt},
      {"<not an address>; rel=next", std::nullopt},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.header);
    EXPECT_EQ(HFClient::nextPageURL(withHeader("link", testCase.header)), testCase.next);
  }
  EXPECT_EQ(HFClient::nextPageURL(platform::HttpResponse{}), std::nullopt);
}

TEST(ContentRangeTest, RangesAreReadStrictlyAndTotalsLeniently) {
  struct Case {
    std::string value;
    std::optional<ContentRange> range;
    std::optional<std::int64_t> total;  // as announcedTotal reads it
  };
  const std::vector<Case> cases{
      {"bytes 0-999/2000", ContentRange{0, 999, 2000}, 2000},
      {"bytes 1000-1999/2000", ContentRange{1000, 1999, 2000}, 2000},
      {"bytes 0-499/*", ContentRange{0, 499, std::nullopt}, std::nullopt},
      {"bytes */2000", std::nullopt, 2000},           // an unsatisfied range carries only the total
      {"bytes 5-4/10", std::nullopt, 10},             // ends before it starts
      {"bytes 0-10/10", std::nullopt, 10},            // reaches past its total
      {"bytes -5-9/10", std::nullopt, 10},
      {"bytes 0-9/10/", std::nullopt, 10},
      {"items 0-9/10", std::nullopt, 10},
      {"bytes 0-9/99999999999999999999", std::nullopt, std::nullopt},  // beyond 64 bits
      // The byte after the range must be countable: its length and end are.
      {"bytes 0-9223372036854775807/*", std::nullopt, std::nullopt},
      {"bytes 9223372036854775800-9223372036854775807/*", std::nullopt, std::nullopt},
      {"bytes 0-9223372036854775806/*", ContentRange{0, INT64_MAX - 1, std::nullopt}, std::nullopt},
      {"bytes +0-9/10", std::nullopt, 10},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(ContentRange::parse(c.value), c.range);
    EXPECT_EQ(ContentRange::announcedTotal(c.value), c.total);
  }
  EXPECT_EQ(ContentRange::parse("bytes 100-199/200")->length(), 100);
}

TEST(HFClientTest, HtmlPagesAreRecognisedAndJsonPasses) {
  EXPECT_TRUE(HFClient::looksLikeHTML("\n\n  <!DOCTYPE HTML><html>"));
  EXPECT_TRUE(HFClient::looksLikeHTML("<?xml version=\"1.0\"?><Error/>"));
  EXPECT_FALSE(HFClient::looksLikeHTML("{\"a\": 1}"));
  EXPECT_FALSE(HFClient::looksLikeHTML(std::string(600, ' ') + "<html>"));

  // A JSON body whose 512th byte falls inside a multi-byte character passes.
  std::string json = "[" + std::string(510, ' ') + "\"\xC3\xA9\"]";
  EXPECT_NO_THROW(HFClient::validateJSONResponse(json, "folder"));
  const std::string page = "  <html><body>" + std::string(300, 'x') + "</body></html>";
  const auto error = testsupport::expectError<DownloadError>([&] { HFClient::validateJSONResponse(page, "sub"); });
  ASSERT_TRUE(error) << "an HTML page passed";
  EXPECT_EQ(error->kind(), DownloadError::Kind::htmlErrorResponse);
  EXPECT_EQ(error->path(), "sub");
  EXPECT_EQ(error->text(), page.substr(2, 100));
}

TEST(HFClientTest, RetryAfterAsSecondsOrDate) {
  EXPECT_EQ(HFClient::retryAfter(withHeader("Retry-After", "5")), 5.0);
  EXPECT_EQ(HFClient::retryAfter(withHeader("Retry-After", "2.5")), 2.5);
  EXPECT_EQ(HFClient::retryAfter(withHeader("Retry-After", "-3")), 0.0);
  EXPECT_EQ(HFClient::retryAfter(withHeader("Retry-After", "soon")), std::nullopt);
  EXPECT_EQ(HFClient::retryAfter(withHeader("Retry-After", " 5")), std::nullopt);
  EXPECT_EQ(HFClient::retryAfter(platform::HttpResponse{}), std::nullopt);
  const auto now = std::chrono::system_clock::now();
  EXPECT_EQ(HFClient::retryAfter(withHeader("Retry-After", httpDate(now - std::chrono::hours(1)))), 0.0);
  const auto ahead = HFClient::retryAfter(withHeader("Retry-After", httpDate(now + std::chrono::seconds(30))));
  ASSERT_TRUE(ahead);
  EXPECT_NEAR(*ahead, 30.0, 1.5);
  // Beyond the year 2262, where the clock's nanoseconds end: still the seconds until then.
  const auto far = HFClient::retryAfter(withHeader("Retry-After", "Fri, 31 Dec 9999 23:59:59 GMT"));
  ASSERT_TRUE(far);
  EXPECT_NEAR(*far, 253402300799.0 - std::chrono::duration<double>(now.time_since_epoch()).count(), 5.0);
}

TEST(HFClientTest, TokenComesFromTheFirstVariablePresentAndEmptyMeansNone) {
  const testsupport::ScopedEnvironment first("HF_TOKEN", std::nullopt);
  const testsupport::ScopedEnvironment second("HUGGING_FACE_HUB_TOKEN", std::nullopt);
  const testsupport::ScopedEnvironment third("HUGGINGFACEHUB_API_TOKEN", std::nullopt);
  EXPECT_EQ(HFClient::huggingFaceToken(), std::nullopt);
  third.set("third");
  EXPECT_EQ(HFClient::huggingFaceToken(), "third");
  second.set("second");
  EXPECT_EQ(HFClient::huggingFaceToken(), "second");
  first.set("");
  EXPECT_EQ(HFClient::huggingFaceToken(), std::nullopt);
}

// The registry's base address for the length of a test; it cannot be cleared, so the one
// before comes back.
using ScopedBaseURL = testsupport::ScopedSetting<std::string (*)(), void (*)(std::string), std::string>;

TEST(HFClientTest, TheTokenGoesOnlyToTheHubsOwnOrigin) {
  const testsupport::ScopedEnvironment token("HF_TOKEN", "secret");
  const ScopedBaseURL base(ModelRegistry::baseURL, ModelRegistry::setBaseURL, "http://127.0.0.1:4000");
  const auto authorised = [](const std::string& url) {
    platform::HttpRequest request;
    request.url = url;
    HFClient::authorize(request);
    return request.value("Authorization");
  };
  EXPECT_EQ(authorised("http://127.0.0.1:4000/api/models/x"), "Bearer secret");
  EXPECT_EQ(authorised("http://127.0.0.1:4001/api/models/x"), "");
  EXPECT_EQ(authorised("https://127.0.0.1:4000/api/models/x"), "");
  EXPECT_EQ(authorised("http://elsewhere.test:4000/x"), "");
}

TEST(HFClientTest, OfflineSwitchStartsOff) {
  EXPECT_FALSE(HFClient::offlineMode());
  const testsupport::ScopedSetting offline(HFClient::offlineMode, HFClient::setOfflineMode, true);
  EXPECT_TRUE(HFClient::offlineMode());
}

// The environment counts only until a custom address is set, which no test can take back, so
// these checks run in a fresh copy of the test program (a death test's child process).
TEST(ModelRegistryDeathTest, BaseAddressResolution) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto resolves = [] {
    const testsupport::ScopedEnvironment first("REGISTRY_URL", std::nullopt);
    const testsupport::ScopedEnvironment second("MODEL_REGISTRY_URL", std::nullopt);
    std::vector<std::pair<std::string, std::string>> seen;  // what was read, what was expected
    const auto check = [&](std::string expected) { seen.emplace_back(ModelRegistry::baseURL(), std::move(expected)); };
    check(std::string(ModelRegistry::defaultBaseURL));
    second.set("http://second.test");
    check("http://second.test");
    first.set("http://first.test");
    check("http://first.test");
    first.set("");
    check("");  // present, even empty
    ModelRegistry::setBaseURL("http://custom.test");  // for good: a custom address cannot be cleared
    first.set("http://first.test");
    check("http://custom.test");
    bool allAsExpected = true;
    for (const auto& [read, expected] : seen) {
      if (read == expected) continue;
      std::fprintf(stderr, "base address \"%s\", expected \"%s\"\n", read.c_str(), expected.c_str());
      allAsExpected = false;
    }
    return allAsExpected;
  };
  EXPECT_EXIT(std::exit(resolves() ? 0 : 1), testing::ExitedWithCode(0), "");
}

TEST(ModelRegistryTest, OverridesAndAddresses) {
  const ScopedBaseURL base(ModelRegistry::baseURL, ModelRegistry::setBaseURL, "http://hub.test");
  const testsupport::ScopedSetting repos(ModelRegistry::repoOverrides, ModelRegistry::setRepoOverrides,
                                         std::map<std::string, std::string>{{"org/repo", "mirror/copy"},
                                                                            {"org/repo/sub", "deep/one"}});
  EXPECT_EQ(ModelRegistry::mapRepoPath("org/repo"), "mirror/copy");
  EXPECT_EQ(ModelRegistry::mapRepoPath("org/repo/x/file"), "mirror/copy/x/file");
  EXPECT_EQ(ModelRegistry::mapRepoPath("org/repo/sub/x"), "deep/one/x");
  EXPECT_EQ(ModelRegistry::mapRepoPath("org/repository"), "org/repository");
  const testsupport::ScopedSetting revisions(ModelRegistry::revisionOverrides, ModelRegistry::setRevisionOverrides,
                                             std::map<std::string, std::string>{{"org/repo", "abc123"}});
  EXPECT_EQ(ModelRegistry::mapRevision("org/repo/x", "pinned"), "abc123");
  EXPECT_EQ(ModelRegistry::mapRevision("org/other", "pinned"), "pinned");

  EXPECT_EQ(ModelRegistry::resolveModel("org/repo", "a/b.bin", "main"), "http://hub.test/mirror/copy/resolve/main/a/b.bin");
  EXPECT_EQ(ModelRegistry::apiModels("org/repo", "tree/main"), "http://hub.test/api/models/mirror/copy/tree/main");
  EXPECT_EQ(ModelRegistry::apiDatasets("org/data", "tree/main"), "http://hub.test/api/datasets/org/data/tree/main");
  EXPECT_EQ(ModelRegistry::resolveDataset("org/data", "f.txt"), "http://hub.test/datasets/org/data/resolve/main/f.txt");
  EXPECT_EQ(ModelRegistry::resolveDatasetBase("org/data"), "http://hub.test/datasets/org/data/resolve/main");
  EXPECT_EQ(testsupport::expectError<ModelRegistry::Error>(
                [] { ModelRegistry::resolveModel("org/x", "with space", "main"); },
                &ModelRegistry::Error::localizedDescription),
            "Invalid URL construction: http://hub.test/org/x/resolve/main/with space");
}

TEST(ModelRegistryTest, ProxiesNeedHostAndPort) {
  testsupport::ScopedLogCapture log;
  const testsupport::ScopedEnvironment https("https_proxy", "http://proxy.test");
  const testsupport::ScopedEnvironment http("http_proxy", "http://proxy.test:3128");
  const auto settings = ModelRegistry::configureProxySettings();
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->https, std::nullopt);
  EXPECT_EQ(settings->http, (platform::ProxyEndpoint{"proxy.test", 3128}));
  EXPECT_TRUE(log->logged("Invalid HTTPS proxy URL: http://proxy.test"));
  EXPECT_TRUE(log->logged("Configured HTTP proxy: proxy.test:3128"));
  https.set(std::nullopt);
  http.set(std::nullopt);
  EXPECT_EQ(ModelRegistry::configureProxySettings(), std::nullopt);
}

TEST(ModelRegistryTest, AProxysSchemeIsIgnoredWhateverItIs) {
  testsupport::ScopedLogCapture log;
  const struct {
    const char* text;
    platform::ProxyEndpoint endpoint;
  } cases[] = {
      {"socks5://proxy.test:1080", {"proxy.test", 1080}},
      {"socks5h://user:secret@proxy.test:1081", {"proxy.test", 1081}},
      {"https://proxy.test:8443", {"proxy.test", 8443}},
  };
  for (const auto& c : cases) {
    const auto settings = ModelRegistry::parseProxyURL(c.text, "HTTPS");
    ASSERT_TRUE(settings) << c.text;
    EXPECT_EQ(settings->https, c.endpoint) << c.text;
    EXPECT_EQ(settings->http, std::nullopt) << c.text;
  }
  EXPECT_TRUE(log->logged("Configured HTTPS proxy: proxy.test:1080"));
  EXPECT_EQ(ModelRegistry::parseProxyURL("socks5://proxy.test", "HTTP"), std::nullopt);  // no port
  EXPECT_TRUE(log->logged("Invalid HTTP proxy URL: socks5://proxy.test"));
}

TEST(DownloadTypesTest, ConfigDefaultsAndErrorTexts) {
  EXPECT_EQ(DownloadConfig::defaultConfig, (DownloadConfig{1800, 1048576, 120, 4}));
  const std::vector<std::pair<DownloadError, std::string>> cases{
      {DownloadError::rateLimited(429, "slow down"), "Hugging Face rate limit encountered: slow down"},
      {DownloadError::modelNotFound("a.bin"), "Model file not found: a.bin"},
      {DownloadError::htmlErrorResponse("p", "<html>"),
       "HuggingFace returned HTML instead of JSON for p (rate limit or server issue): <html>"},
      {DownloadError::invalidArtifact("p", "empty file"),
       "Downloaded artifact for p is invalid (empty file); refusing to cache it."},
      {DownloadError::stalled("p", 120), "Download of p stalled (no meaningful progress for 120s); cancelled for retry."},
      {DownloadError::stalled("p", 90.9), "Download of p stalled (no meaningful progress for 90s); cancelled for retry."},
      {DownloadError::networkDisabled(""), "Quenvox offline mode:  blocked"},
      {DownloadError::modelMissing("r", {"a", "b"}), "Quenvox offline mode: required models missing for r: a, b"},
      {DownloadError::modelMissing("r", {"a"}), "Quenvox offline mode: required models missing for r: a"},
      {DownloadError::invalidResponse(), "Received an invalid response from Hugging Face."},
      {DownloadError::downloadFailed("p", std::make_exception_ptr(DownloadError::modelNotFound("x"))),
       "Failed to download p: Model file not found: x"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.localizedDescription(), text);
}

}  // namespace
}  // namespace quenvox
