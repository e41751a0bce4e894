// Any bytes as the "Link" header of a listing page: the next page found, if any, is an address
// that parses; never a crash.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Platform/Http/HttpResponse.hpp"
#include "Platform/Http/Url.hpp"
#include "Quenvox/Shared/Download/HFClient.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  platform::HttpResponse response;
  response.statusCode = 200;
  response.headers.emplace_back("Link", std::string(reinterpret_cast<const char*>(data), size));
  if (const auto next = quenvox::HFClient::nextPageURL(response); next && !platform::Url::parse(*next)) std::abort();
  return 0;
}
