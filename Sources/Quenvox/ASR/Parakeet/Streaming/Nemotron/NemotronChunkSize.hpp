#pragma once

// The three chunk lengths of the English Nemotron streaming export, in milliseconds of audio per
// encoder call. Each has its own repository variant "nemotron_coreml_<ms>ms".

#include <optional>
#include <string>
#include <vector>

#include "Quenvox/Repo.hpp"

namespace quenvox {

enum class NemotronChunkSize { ms2240, ms1120, ms560 };

// 2240, 1120, 560.
int rawValue(NemotronChunkSize size);
// Nothing for any other number.
std::optional<NemotronChunkSize> nemotronChunkSizeFromRawValue(int milliseconds);
// In declaration order: 2240, 1120, 560.
const std::vector<NemotronChunkSize>& allNemotronChunkSizes();
Repo repo(NemotronChunkSize size);
// "nemotron_coreml_" + the milliseconds + "ms": the repository's variant folder.
std::string subdirectory(NemotronChunkSize size);

}  // namespace quenvox
