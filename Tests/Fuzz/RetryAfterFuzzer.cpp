// Any bytes as the "Retry-After" header of a hub's answer, a number of seconds or an HTTP
// date: the pause read from it is none or a number of seconds of at least 0, never NaN;
// never a crash or an overflow, whatever year the date names.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Platform/Http/HttpResponse.hpp"
#include "Quenvox/Shared/Download/HFClient.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  platform::HttpResponse response;
  response.statusCode = 429;
  response.headers.emplace_back("Retry-After", std::string(reinterpret_cast<const char*>(data), size));
  if (const auto seconds = quenvox::HFClient::retryAfter(response); seconds && (std::isnan(*seconds) || *seconds < 0)) {
    std::abort();
  }
  return 0;
}
