/*
 * Reads and sets request and response headers by name, comparing names without regard to case.
 */
#include <strings.h>

#include "Platform/Http/HttpRequest.hpp"
#include "Platform/Http/HttpResponse.hpp"

namespace platform {

namespace {

// The lengths are compared first, so strncasecmp reads no more bytes than both views hold, and
// neither view needs a terminating null.
bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

void HttpRequest::setValue(std::string value, std::string name) {
  for (auto& [key, existing] : headers) {
    // Only the first header of that name is replaced, and it keeps its spelling and position; a
    // new name is appended.
    if (sameName(key, name)) {
      existing = std::move(value);
      return;
    }
  }
  headers.emplace_back(std::move(name), std::move(value));
}

std::string HttpRequest::value(std::string_view name) const {
  for (const auto& [key, existing] : headers) {
    if (sameName(key, name)) return existing;
  }
  return {};
}

std::optional<std::string> HttpResponse::value(std::string_view name) const {
  for (const auto& [key, existing] : headers) {
    if (sameName(key, name)) return existing;
  }
  return std::nullopt;
}

}  // namespace platform
