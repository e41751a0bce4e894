// Any bytes as a Chatterbox safetensors file: opening and reading every tensor as floats,
// integers and a table either gives values that fit the file or fails with the family's
// malformed-asset error (a header that is not JSON with the JSON error).

#include <cstdint>
#include <cstdlib>
#include <string>

#include "Quenvox/TTS/Chatterbox/Assets/SafetensorsFile.hpp"
#include "Platform/Core/JSONError.hpp"
#include "Quenvox/TTS/Chatterbox/ChatterboxError.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

template <class F>
void readOrRefuse(F&& read) {
  try {
    read();
  } catch (const quenvox::ChatterboxError& error) {
    check(error.kind() == quenvox::ChatterboxError::Kind::malformedAsset);
  } catch (const platform::JSONError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  readOrRefuse([&] {
    const quenvox::chatterbox::SafetensorsFile file(bytes, "fuzz.safetensors");
    check(file.dataStart() <= file.data().size());
    for (const auto& item : file.entries()) {
      const auto& name = item.first;
      const auto& entry = item.second;
      check(entry.begin <= entry.end && file.dataStart() + entry.end <= file.data().size());
      readOrRefuse([&] { check(file.floatValues(name).size() * 2 <= entry.end - entry.begin); });
      readOrRefuse([&] { check(file.int32Values(name).size() * 4 == entry.end - entry.begin); });
      readOrRefuse([&] {
        const auto table = file.table(name);
        check(static_cast<std::uint64_t>(table.rows) * static_cast<std::uint64_t>(table.cols) == table.values.size());
      });
    }
  });
  return 0;
}
