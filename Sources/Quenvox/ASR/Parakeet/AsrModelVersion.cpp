/*
 * Maps each model version to its properties by looking up that version's row in the Parakeet model
 * table. The list of all versions is copied once from the table's rows, in table order, and reused
 * on every later call.
 */
#include "Quenvox/ASR/Parakeet/AsrModelVersion.hpp"

#include "Quenvox/ASR/Parakeet/ParakeetModelTable.hpp"
#include "Quenvox/ModelNames.hpp"

namespace quenvox {

const std::vector<AsrModelVersion>& allAsrModelVersions() {
  // A function-local static is initialized once on first call, and C++ makes that initialization
  // thread-safe.
  static const std::vector<AsrModelVersion> all = [] {
    std::vector<AsrModelVersion> versions;
    for (const auto& row : ParakeetModelTable::versions) versions.push_back(row.version);
    return versions;
  }();
  return all;
}

std::string name(AsrModelVersion version) { return ParakeetModelTable::row(version).name; }
Repo repo(AsrModelVersion version) { return ParakeetModelTable::row(version).repo; }
std::int64_t blankId(AsrModelVersion version) { return ParakeetModelTable::row(version).blankId; }
std::int64_t decoderLayers(AsrModelVersion version) { return ParakeetModelTable::row(version).decoderLayers; }
std::int64_t encoderHiddenSize(AsrModelVersion version) { return ParakeetModelTable::row(version).encoderHiddenSize; }
bool hasFusedEncoder(AsrModelVersion version) { return ParakeetModelTable::row(version).hasFusedEncoder; }
bool isV3Family(AsrModelVersion version) { return ParakeetModelTable::row(version).isV3Family; }

// The cache folder name comes from the version's repo.
std::string cacheFolderName(AsrModelVersion version) { return std::string(folderName(repo(version))); }

std::string vocabularyFileName(AsrModelVersion version) {
  // tdtJa is the only version with its own vocabulary file name.
  return std::string(version == AsrModelVersion::tdtJa ? ModelNames::TDTJa::vocabularyFile
                                                       : ModelNames::ASR::vocabularyFile);
}

}  // namespace quenvox
