#pragma once

// A failure of URL loading: the transfer could not be made, ended early or was cancelled.

#include <string>

#include "Platform/Core/DomainError.hpp"

namespace platform {

class URLError : public DomainError {
 public:
  enum class Code : long {
    unknown = -1,
    cancelled = -999,
    badURL = -1000,
    timedOut = -1001,
    unsupportedURL = -1002,
    cannotFindHost = -1003,
    cannotConnectToHost = -1004,
    networkConnectionLost = -1005,
    dnsLookupFailed = -1006,
    httpTooManyRedirects = -1007,
    resourceUnavailable = -1008,
    notConnectedToInternet = -1009,
    badServerResponse = -1011,
    dataLengthExceedsMaximum = -1103,
    secureConnectionFailed = -1200,
    cannotCreateFile = -3000,
  };

  // `detail` is the transport's own wording; the description is "<detail>" or a fixed text.
  explicit URLError(Code code, std::string detail = {});

  Code urlCode() const { return static_cast<Code>(code()); }
};

}  // namespace platform
