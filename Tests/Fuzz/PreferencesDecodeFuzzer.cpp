// Any bytes read as a settings record: never a crash, always a record that survives its own
// encoding unchanged.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "DorvikCore/Preferences.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto preferences = dorvik::Preferences::decode(std::string_view(reinterpret_cast<const char*>(data), size));
  const auto encoded = preferences.encoded();
  if (encoded.empty() || dorvik::Preferences::decode(encoded) != preferences) __builtin_trap();
  static_cast<void>(preferences.effectiveHotkey());
  return 0;
}
