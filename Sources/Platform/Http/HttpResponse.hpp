#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// The final response of a request (after any redirections): its status, address and headers.
struct HttpResponse {
  int statusCode = 0;
  std::string url;  // the address that answered
  std::vector<std::pair<std::string, std::string>> headers;  // as received, in order
  // The length the body announces; -1 when none was given (or the body is chunked).
  std::int64_t expectedContentLength = -1;

  // The first header of that name (compared without regard to case), trimmed of blanks.
  std::optional<std::string> value(std::string_view name) const;
};

}  // namespace platform
