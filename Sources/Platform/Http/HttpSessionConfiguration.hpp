#pragma once

#include <optional>
#include <string>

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

// How a session's requests are made. Without a proxy dictionary requests go directly: no
// proxy is ever taken from anywhere else (such as the environment).
struct HttpSessionConfiguration {
  std::optional<ProxySettings> connectionProxyDictionary;
  bool operator==(const HttpSessionConfiguration&) const = default;
};

}  // namespace platform
