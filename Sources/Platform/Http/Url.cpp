/*
 * Parses and resolves addresses with libcurl's URL API. Each call makes a fresh CURLU handle, sets
 * text on it, and reads parts back as owned strings; the handle is freed on every return. parse
 * and parseAnyScheme share one routine that differs only in whether schemes other than http and
 * https pass. resolve sets a reference on top of this address and reparses the result. A separate
 * helper percent-encodes path bytes.
 */
#include "Platform/Http/Url.hpp"

#include <curl/curl.h>

#include <memory>

namespace platform {

namespace {

// Lets unique_ptr release a handle on every early return.
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// Any libcurl error or null value gives nothing; the libcurl-allocated text is copied, then
// released with curl_free.
std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(url, which, &value, flags) != CURLUE_OK || !value) return std::nullopt;
  std::string text(value);
  curl_free(value);
  return text;
}

std::optional<Url> parsed(std::string_view text, bool anyScheme) {
  // Whitespace anywhere rejects the text before libcurl sees it.
  if (text.find_first_of(" \t\r\n") != std::string_view::npos) return std::nullopt;
  const std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
  if (!handle) return std::nullopt;
  if (curl_url_set(handle.get(), CURLUPART_URL, std::string(text).c_str(), anyScheme ? CURLU_NON_SUPPORT_SCHEME : 0) !=
      CURLUE_OK) {
    return std::nullopt;
  }
  Url url;
  const auto scheme = part(handle.get(), CURLUPART_SCHEME);
  const auto host = part(handle.get(), CURLUPART_HOST);
  // A missing or empty host rejects the address whatever the scheme.
  if (!scheme || !host || host->empty()) return std::nullopt;
  if (!anyScheme && *scheme != "http" && *scheme != "https") return std::nullopt;
  url.scheme = *scheme;
  url.host = *host;
  for (auto& c : url.host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto explicitPort = part(handle.get(), CURLUPART_PORT);
  url.hasExplicitPort = explicitPort.has_value();
  const auto port = explicitPort ? explicitPort : part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  url.port = port ? std::stoi(*port) : 0;
  url.path = part(handle.get(), CURLUPART_PATH).value_or("/");
  // Keeps libcurl's normalised form; the input text is used only if reading it back fails.
  url.text = part(handle.get(), CURLUPART_URL).value_or(std::string(text));
  return url;
}

}  // namespace

std::optional<Url> Url::parse(std::string_view text) { return parsed(text, false); }

std::optional<Url> Url::parseAnyScheme(std::string_view text) { return parsed(text, true); }

std::optional<Url> Url::resolve(std::string_view reference) const {
  if (reference.find_first_of(" \t\r\n") != std::string_view::npos) return std::nullopt;
  const std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
  // Setting a second URL on a handle that already holds one makes libcurl resolve it against the
  // first. An absolute reference replaces the address; a relative one is combined with it.
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK ||
      curl_url_set(handle.get(), CURLUPART_URL, std::string(reference).c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  const auto resolved = part(handle.get(), CURLUPART_URL);
  // Going through parse again means the result must once more be http or https with a host.
  return resolved ? parse(*resolved) : std::nullopt;
}

// Every byte other than ASCII alphanumerics and the listed characters becomes "%" and two
// upper-case hex digits. A space becomes "%20", and byte 0xC3 becomes "%C3". The byte < 0x80 test
// keeps every non-ASCII byte encoded whatever isalnum answers for it.
std::string percentEncodedPath(std::string_view path) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string result;
  result.reserve(path.size());
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    // Unreserved characters, sub-delimiters, ":", "@" and "/" may stand in a path as they are.
    const bool allowed = std::isalnum(byte) || std::string_view("-._~!$&'()*+,;=:@/").find(c) != std::string_view::npos;
    if (allowed && byte < 0x80) {
      result += c;
    } else {
      result += '%';
      result += hex[byte >> 4];
      result += hex[byte & 0x0F];
    }
  }
  return result;
}

}  // namespace platform
