#pragma once

#include <cstdint>
#include <string>

#include "DorvikCore/LocalPromptFormat.hpp"

namespace dorvik {

// What a local rewrite model needs: its prompt format and the least physical memory of a
// machine that may run it.
struct RewriteModelSpec {
  LocalPromptFormat format = LocalPromptFormat::gemma4;
  std::uint64_t minimumMemoryBytes = 0;

  bool fits(std::uint64_t physicalMemory) const { return physicalMemory >= minimumMemoryBytes; }
  // Whole gibibytes, rounded down, as "16 GB".
  std::string memoryDescription() const;

  bool operator==(const RewriteModelSpec&) const = default;
};

}  // namespace dorvik
