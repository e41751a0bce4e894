/*
 * Helpers for talking to the model hub. They keep one shared session, built on first use with the
 * registry's proxy settings, and a bearer token read from the environment that is attached only to
 * requests for the hub's own origin. A bounded in-memory fetch turns an oversized body into
 * invalidResponse. Other helpers parse the Link header for a "next" relation, test whether a body
 * meant to be JSON is an HTML page, and read Retry-After as seconds or as an HTTP date.
 * nextPageURL builds on nextPageLink, validateJSONResponse builds on looksLikeHTML, and both tests
 * read only the body's 512-byte head.
 */
#include "Quenvox/Shared/Download/HFClient.hpp"

#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "Platform/Http/URLError.hpp"
#include "Platform/Http/Url.hpp"
#include "Platform/Text/UnicodeText.hpp"
#include "Quenvox/ModelRegistry.hpp"
#include "Quenvox/Shared/Download/DownloadError.hpp"

namespace quenvox::HFClient {

namespace {

// The offline switch shared by every thread; being atomic, offlineMode and setOfflineMode need no
// lock.
std::atomic<bool> offlineFlag{false};

// The cast to unsigned char keeps bytes above 127 from reaching std::tolower as negative values.
std::string lowercaseAscii(std::string_view text) {
  std::string result(text);
  for (auto& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return result;
}

// At most the first 512 bytes, or the whole body when it is shorter; both HTML tests look at no
// more than this.
std::string_view head(std::string_view body) { return body.substr(0, std::min<std::size_t>(body.size(), 512)); }

// Parses "EEE, dd MMM yyyy HH:mm:ss zzz" in GMT.
std::optional<std::time_t> parseHttpDate(const std::string& text) {
  static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char weekday[4] = {}, month[4] = {}, zone[8] = {};
  int day = 0, year = 0, hour = 0, minute = 0, second = 0, consumed = 0;
  // %n stores how many characters were read without counting toward the 8 fields, so any text left
  // after the zone fails the length check; a value that stops early returns fewer than 8 fields.
  if (std::sscanf(text.c_str(), "%3[A-Za-z], %2d %3[A-Za-z] %4d %2d:%2d:%2d %7s%n", weekday, &day, month, &year,
                  &hour, &minute, &second, zone, &consumed) != 8 ||
      static_cast<std::size_t>(consumed) != text.size()) {
    return std::nullopt;
  }
  const std::string zoneText(zone);
  // Only these two zone names pass, so a numeric offset such as "+0000" makes the value unusable.
  if (zoneText != "GMT" && zoneText != "UTC") return std::nullopt;
  int monthIndex = -1;
  for (int i = 0; i < 12; ++i) {
    if (std::string_view(month) == months[i]) monthIndex = i;
  }
  // The weekday is read but never compared with the date; a second of 60 allows a leap second.
  if (monthIndex < 0 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  std::tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = monthIndex;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  // timegm reads the fields as UTC, so the process's local time zone does not shift the result.
  return timegm(&parts);
}

}  // namespace

// A function-local static is initialized exactly once, even when the first calls race, so every
// caller shares this session and its proxy configuration.
const std::shared_ptr<platform::HttpSession>& session() {
  static const std::shared_ptr<platform::HttpSession> shared = [] {
    platform::HttpSessionConfiguration configuration;
    configuration.connectionProxyDictionary = ModelRegistry::configureProxySettings();
    return std::make_shared<platform::HttpSession>(configuration);
  }();
  return shared;
}

std::optional<std::string> huggingFaceToken() {
  // The order sets precedence: the first variable that exists decides even when empty, so an empty
  // HF_TOKEN hides a set HUGGING_FACE_HUB_TOKEN.
  for (const char* name : {"HF_TOKEN", "HUGGING_FACE_HUB_TOKEN", "HUGGINGFACEHUB_API_TOKEN"}) {
    if (const char* value = std::getenv(name)) {
      // An empty variable means no token rather than an empty bearer.
      if (*value == '\0') return std::nullopt;
      return std::string(value);
    }
  }
  return std::nullopt;
}

void authorize(platform::HttpRequest& request) {
  const auto token = huggingFaceToken();
  if (!token) return;
  // Both addresses must parse and share an origin; if either cannot be parsed, no token is sent.
  const auto target = platform::Url::parse(request.url);
  const auto hub = platform::Url::parse(ModelRegistry::baseURL());
  if (!target || !hub || !target->sameOrigin(*hub)) return;
  request.setValue("Bearer " + *token, "Authorization");
}

std::pair<std::string, platform::HttpResponse> boundedData(const platform::HttpSession& session,
                                                           const platform::HttpRequest& request,
                                                           const platform::CancellationToken& token,
                                                           std::string_view what) {
  try {
    // The cap is handed to the session, so an oversized body ends the transfer rather than being
    // read whole first.
    return session.data(request, token, maxInMemoryBodyBytes);
  } catch (const platform::URLError& failure) {
    // Only the length-cap error is translated; every other URLError, a timeout for instance,
    // propagates unchanged.
    if (failure.urlCode() != platform::URLError::Code::dataLengthExceedsMaximum) throw;
    throw DownloadError::invalidResponse(std::string(what) + " is larger than " +
                                         std::to_string(maxInMemoryBodyBytes) + " bytes");
  }
}

std::optional<std::string> nextPageURL(const platform::HttpResponse& response) {
  auto target = nextPageLink(response);
  // A target that Url::parse rejects gives none, which hides an unusable next page; nextPageLink
  // keeps that case visible.
  if (!target || !platform::Url::parse(*target)) return std::nullopt;
  return target;
}

std::optional<std::string> nextPageLink(const platform::HttpResponse& response) {
  const auto header = response.value("Link");
  if (!header) return std::nullopt;
  std::string_view remaining = *header;
  // Walks comma-separated "<target>; params" entries. For `<a>; rel="prev", <b>; rel="next"`, the
  // first entry has no "next", so the search continues after the comma and returns "b".
  while (true) {
    const auto open = remaining.find('<');
    if (open == std::string_view::npos) return std::nullopt;
    const auto close = remaining.find('>', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view target = remaining.substr(open + 1, close - open - 1);
    const auto afterTarget = remaining.substr(close + 1);
    const auto comma = afterTarget.find(',');
    // Only the parameters are lowercased, so "REL=Next" matches while the target keeps its case
    // from the original header.
    const std::string parameters = lowercaseAscii(afterTarget.substr(0, comma));
    if (const auto rel = parameters.find("rel="); rel != std::string::npos) {
      std::string_view value = std::string_view(parameters).substr(rel + 4);
      // The rel value ends at the next ';', then blanks and quotes are trimmed from both ends.
      value = value.substr(0, value.find(';'));
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      while (!value.empty() && value.front() == '"') value.remove_prefix(1);
      while (!value.empty() && value.back() == '"') value.remove_suffix(1);
      std::size_t start = 0;
      // rel may list several space-separated types, such as "prev next"; each word is compared in
      // turn, and the empty words from doubled spaces never match.
      while (start < value.size()) {
        const auto end = std::min(value.find(' ', start), value.size());
        if (value.substr(start, end - start) == "next") return std::string(target);
        start = end + 1;
      }
    }
    if (comma == std::string_view::npos) return std::nullopt;
    remaining = afterTarget.substr(comma + 1);
    // A trailing comma with nothing after it ends the search.
    if (remaining.empty()) return std::nullopt;
  }
}

bool looksLikeHTML(std::string_view body) {
  // Invalid sequences cannot form the markers looked for, so the bytes are read as they are.
  const std::string text = lowercaseAscii(platform::UnicodeText::trimmedWhitespace(head(body)));
  return text.starts_with("<!doctype html") || text.starts_with("<html") || text.starts_with("<?xml");
}

void validateJSONResponse(std::string_view body, std::string_view path) {
  const auto start = head(body);
  // When sanitizing changes the head, its text is not used: only the marker test can reject the
  // body, and then with an empty excerpt.
  if (platform::UnicodeText::sanitized(start) != start) {
    if (looksLikeHTML(body)) throw DownloadError::htmlErrorResponse(std::string(path), "");
    return;
  }
  const auto trimmed = platform::UnicodeText::trimmedWhitespace(start);
  // A JSON body begins with '{' or '[', so a leading '<' alone marks a page even without a
  // doctype.
  if (trimmed.starts_with("<") || looksLikeHTML(body)) {
    const auto boundaries = platform::UnicodeText::characterBoundaries(trimmed);
    // The excerpt is cut at the boundary entry with index 100, so no multi-byte character is
    // split; shorter text is kept whole.
    const std::size_t end = boundaries.size() > 100 ? boundaries[100] : trimmed.size();
    throw DownloadError::htmlErrorResponse(std::string(path), std::string(trimmed.substr(0, end)));
  }
}

std::optional<double> retryAfter(const platform::HttpResponse& response) {
  const auto header = response.value("Retry-After");
  if (!header) return std::nullopt;
  const std::string& value = *header;
  // strtod would skip leading blanks, so the first character must not be a space and the whole
  // value must be consumed: only a bare number such as "120" or "1.5" counts as seconds, and a NaN
  // or negative number becomes 0.
  if (!value.empty() && !std::isspace(static_cast<unsigned char>(value.front()))) {
    char* end = nullptr;
    const double seconds = std::strtod(value.c_str(), &end);
    if (end && *end == '\0') return std::isnan(seconds) || seconds < 0 ? 0.0 : seconds;
  }
  // Any other value may be an HTTP date; a date already past gives 0.
  if (const auto date = parseHttpDate(value)) {
    // In seconds as doubles: the clock's nanoseconds end in 2262, a date may lie beyond.
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    return std::max(0.0, static_cast<double>(*date) - now);
  }
  return std::nullopt;
}

bool offlineMode() { return offlineFlag.load(); }

void setOfflineMode(bool offline) { offlineFlag.store(offline); }

}  // namespace quenvox::HFClient
