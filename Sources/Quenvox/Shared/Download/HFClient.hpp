#pragma once

// What every conversation with the model hub needs: the shared HTTP session (proxies from the
// environment), the bearer token, next-page links of paged listings, the test for HTML error
// pages, the server's Retry-After hint, and the process-wide offline switch.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "Platform/Concurrency/CancellationToken.hpp"

#include "Platform/Http/HttpRequest.hpp"
#include "Platform/Http/HttpResponse.hpp"
#include "Platform/Http/HttpSession.hpp"

namespace quenvox::HFClient {

// Created once, on first use, with the proxies of the environment; never replaced.
const std::shared_ptr<platform::HttpSession>& session();

// HF_TOKEN, else HUGGING_FACE_HUB_TOKEN, else HUGGINGFACEHUB_API_TOKEN: the first variable
// present decides. An empty value means no token.
std::optional<std::string> huggingFaceToken();

// Adds "Authorization: Bearer <token>" when there is a token and the request goes to the
// hub's own scheme, host and port (those of the registry's base address): the token never
// goes to a host that a listing or a caller names.
void authorize(platform::HttpRequest& request);

// The largest body of the hub's answers that is read into memory (listings, small files).
inline constexpr std::size_t maxInMemoryBodyBytes = std::size_t{64} << 20;

// The whole answer to `request`, in memory; a body above maxInMemoryBodyBytes ends the transfer
// with DownloadError::invalidResponse naming `what`. Otherwise throws what the session throws.
std::pair<std::string, platform::HttpResponse> boundedData(const platform::HttpSession& session,
                                                           const platform::HttpRequest& request,
                                                           const platform::CancellationToken& token,
                                                           std::string_view what);

// The target of the "Link" header entry whose rel names "next"; none without one, or when
// the target is no http or https address.
std::optional<std::string> nextPageURL(const platform::HttpResponse& response);
// The same target as written, whatever it is: a listing that names a next page it cannot
// follow is told apart from one that ends.
std::optional<std::string> nextPageLink(const platform::HttpResponse& response);

// Whether the body's first 512 bytes begin, after blanks, like an HTML or XML document.
bool looksLikeHTML(std::string_view body);

// Throws DownloadError::htmlErrorResponse when a body that should be JSON is an HTML page.
void validateJSONResponse(std::string_view body, std::string_view path);

// Seconds the server asks to wait ("Retry-After" as a number or an HTTP date), at least 0;
// none without a usable value.
std::optional<double> retryAfter(const platform::HttpResponse& response);

// The process-wide offline switch: true forbids every network operation of the package.
bool offlineMode();
void setOfflineMode(bool offline);

}  // namespace quenvox::HFClient
