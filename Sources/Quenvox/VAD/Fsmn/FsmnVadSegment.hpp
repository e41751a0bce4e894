#pragma once

#include <cstdint>

namespace quenvox {

// One speech segment found by the FSMN detector, in milliseconds from the start of the audio.
struct FsmnVadSegment {
  std::int64_t startMs = 0;
  std::int64_t endMs = 0;
  bool operator==(const FsmnVadSegment&) const = default;
};

}  // namespace quenvox
