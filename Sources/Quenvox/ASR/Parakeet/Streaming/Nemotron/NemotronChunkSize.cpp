/*
 * Maps each of the three chunk lengths to its millisecond count, its repository and its variant
 * folder name, and maps milliseconds back to a chunk length. The reverse lookup and the folder
 * name both go through rawValue, so the numbers live in one switch.
 */
#include "Quenvox/ASR/Parakeet/Streaming/Nemotron/NemotronChunkSize.hpp"

namespace quenvox {

int rawValue(NemotronChunkSize size) {
  switch (size) {
    case NemotronChunkSize::ms2240: return 2240;
    case NemotronChunkSize::ms1120: return 1120;
    case NemotronChunkSize::ms560: break;
  }
  // An enum value outside the three named ones also falls through to 560.
  return 560;
}

std::optional<NemotronChunkSize> nemotronChunkSizeFromRawValue(int milliseconds) {
  for (const auto size : allNemotronChunkSizes()) {
    // A linear search over the three sizes: 1120 gives ms1120, and 1000 gives nothing.
    if (rawValue(size) == milliseconds) return size;
  }
  return std::nullopt;
}

const std::vector<NemotronChunkSize>& allNemotronChunkSizes() {
  static const std::vector<NemotronChunkSize> sizes{NemotronChunkSize::ms2240, NemotronChunkSize::ms1120,
                                                    NemotronChunkSize::ms560};
  return sizes;
}

Repo repo(NemotronChunkSize size) {
  switch (size) {
    case NemotronChunkSize::ms2240: return Repo::nemotronStreaming2240;
    case NemotronChunkSize::ms1120: return Repo::nemotronStreaming1120;
    case NemotronChunkSize::ms560: break;
  }
  // As in rawValue, any value outside the named cases maps to the 560 ms repository.
  return Repo::nemotronStreaming560;
}

// For example, ms560 gives "nemotron_coreml_560ms".
std::string subdirectory(NemotronChunkSize size) { return "nemotron_coreml_" + std::to_string(rawValue(size)) + "ms"; }

}  // namespace quenvox
