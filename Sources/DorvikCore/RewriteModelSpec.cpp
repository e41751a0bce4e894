/*
 * Formats the minimum memory in whole gibibytes; shifting right by 30 turns 8.5 GiB into "8 GB".
 */
#include "DorvikCore/RewriteModelSpec.hpp"

namespace dorvik {

std::string RewriteModelSpec::memoryDescription() const {
  return std::to_string(minimumMemoryBytes >> 30) + " GB";
}

}  // namespace dorvik
