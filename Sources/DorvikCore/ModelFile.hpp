#pragma once

#include <cstdint>
#include <string>

namespace dorvik {

// One file of a catalogue model, checked by size and digest before use.
struct ModelFile {
  std::string path;   // relative to the model's folder, "/"-separated; also the address suffix
  std::int64_t bytes = 0;
  std::string sha256;  // 64 lower-case hexadecimal digits

  bool operator==(const ModelFile&) const = default;
};

}  // namespace dorvik
