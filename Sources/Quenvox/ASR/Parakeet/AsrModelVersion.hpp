#pragma once

// The published Parakeet model versions and what follows from a version alone.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "Quenvox/Repo.hpp"

namespace quenvox {

enum class AsrModelVersion { v2, v3, redux, ultra, tdtCtc110m, tdtJa };

const std::vector<AsrModelVersion>& allAsrModelVersions();

// The case name: "v2", "tdtCtc110m", ...
std::string name(AsrModelVersion version);
Repo repo(AsrModelVersion version);
std::int64_t blankId(AsrModelVersion version);
std::int64_t decoderLayers(AsrModelVersion version);
std::int64_t encoderHiddenSize(AsrModelVersion version);
// Only tdtCtc110m: its preprocessor bundle holds the encoder, and there is no encoder model.
bool hasFusedEncoder(AsrModelVersion version);
// v3, redux and ultra: the versions with the 8192-token vocabulary.
bool isV3Family(AsrModelVersion version);
// The cache folder name under the model cache root ("parakeet-tdt-0.6b-v3", "parakeet-ja").
std::string cacheFolderName(AsrModelVersion version);
// "vocab.json" for tdtJa, "parakeet_vocab.json" for the others.
std::string vocabularyFileName(AsrModelVersion version);

}  // namespace quenvox
