#pragma once

// An absolute http or https address taken apart, and the text helpers the hub client needs.

#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct Url {
  std::string text;    // normalised absolute address
  std::string scheme;  // lower case
  std::string host;    // lower case
  int port = 0;        // the explicit port, or the scheme's default
  bool hasExplicitPort = false;
  std::string path;    // "/" when none

  // An absolute http or https address with a host; nothing for anything else (other schemes,
  // relative references, spaces or other characters an address may not hold).
  static std::optional<Url> parse(std::string_view text);
  // The same for an address of any scheme (a proxy's "socks5://host:1080"); a scheme without a
  // known default port has port 0 unless the address gives one.
  static std::optional<Url> parseAnyScheme(std::string_view text);

  // The reference (absolute, or relative as a "Location" header may give it) resolved against
  // this address; nothing when the result is no http or https address.
  std::optional<Url> resolve(std::string_view reference) const;

  // Same scheme, host and port.
  bool sameOrigin(const Url& other) const {
    return scheme == other.scheme && host == other.host && port == other.port;
  }
};

// Percent-encodes what a URL path may not hold as it is; "/" stays.
std::string percentEncodedPath(std::string_view path);

}  // namespace platform
