/*
 * Builds URL-loading errors from a code and the transport's wording. Each code gets a fixed
 * English text, and any detail is appended to it in parentheses.
 */
#include "Platform/Http/URLError.hpp"

namespace platform {

namespace {

// Maps each code to its fixed text. unknown breaks out to the shared fallback below, and so does
// any value outside the enumeration.
std::string describe(URLError::Code code) {
  switch (code) {
    case URLError::Code::cancelled: return "cancelled";
    case URLError::Code::badURL: return "unsupported URL";
    case URLError::Code::timedOut: return "The request timed out.";
    case URLError::Code::unsupportedURL: return "unsupported URL";
    case URLError::Code::cannotFindHost: return "A server with the specified hostname could not be found.";
    case URLError::Code::cannotConnectToHost: return "Could not connect to the server.";
    case URLError::Code::networkConnectionLost: return "The network connection was lost.";
    case URLError::Code::dnsLookupFailed: return "The host name lookup failed.";
    case URLError::Code::httpTooManyRedirects: return "too many HTTP redirects";
    case URLError::Code::resourceUnavailable: return "The resource is temporarily unavailable.";
    case URLError::Code::notConnectedToInternet: return "The Internet connection appears to be offline.";
    case URLError::Code::badServerResponse: return "The server returned a bad response.";
    case URLError::Code::dataLengthExceedsMaximum: return "The resource exceeds the maximum size.";
    case URLError::Code::secureConnectionFailed: return "A secure connection to the server could not be made.";
    case URLError::Code::cannotCreateFile: return "The file could not be created.";
    case URLError::Code::unknown: break;
  }
  return "An unknown error occurred.";
}

}  // namespace

// The base gets the code as its long value in the urlLoading domain. An empty detail gives the
// code's text alone; otherwise, for example, timedOut with "Connection timed out after 5000 ms"
// gives "The request timed out. (Connection timed out after 5000 ms)".
URLError::URLError(Code code, std::string detail)
    : DomainError(std::string(ErrorDomain::urlLoading), static_cast<long>(code),
                  detail.empty() ? describe(code) : describe(code) + " (" + detail + ")") {
  // The move happens only after the initializer list has read detail, so the message still holds
  // the full detail.
  setDetail(std::move(detail));
}

}  // namespace platform
