#pragma once

#include <string>
#include <utility>
#include <vector>

namespace platform {

// One HTTP request. The time-out is an idle limit: the request fails when connecting, or
// receiving any further data, takes longer than this many seconds; a long transfer that keeps
// receiving never times out.
struct HttpRequest {
  std::string url;
  std::string method = "GET";
  std::vector<std::pair<std::string, std::string>> headers;
  double timeoutInterval = 60;

  // Sets the header, replacing one of the same name (compared without regard to case).
  void setValue(std::string value, std::string name);
  // The header's value, or "" when it is not set.
  std::string value(std::string_view name) const;
};

}  // namespace platform
