#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform {

struct ProxyEndpoint {
  std::string host;
  int port = 0;
  bool operator==(const ProxyEndpoint&) const = default;
};

// The proxies of a session, one per scheme of the requested address.
struct ProxySettings {
  std::optional<ProxyEndpoint> https;
  std::optional<ProxyEndpoint> http;
  bool operator==(const ProxySettings&) const = default;
};

// What a session does with a redirection (301, 302, 303, 307, 308 with a "Location"): follow
// it, or deliver the 3xx as the final response so that the caller judges its target itself.
enum class RedirectPolicy { follow, report };

// How a session's requests are made. Without a proxy dictionary requests go directly: no
// proxy is ever taken from anywhere else (such as the environment). `protocols` are the
// schemes a request, and a redirection it follows, may use.
struct HttpSessionConfiguration {
  std::optional<ProxySettings> connectionProxyDictionary;
  RedirectPolicy redirects = RedirectPolicy::follow;
  std::vector<std::string> protocols{"http", "https"};
  bool operator==(const HttpSessionConfiguration&) const = default;
};

}  // namespace platform
