#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "Platform/Concurrency/CancellationToken.hpp"
#include "Platform/NeuralRuntime/MLModel.hpp"
#include "Platform/NeuralRuntime/MLModelConfiguration.hpp"
#include "Quenvox/Shared/Download/DownloadProgress.hpp"

namespace quenvox {

// The loaded model set of the offline diarizer: segmentation, filter bank (always on the CPU),
// speaker embedding and PLDA projection from the "offline" variant of the diarizer
// repository, with the PLDA psi vector of "plda-parameters.json". Read-only and shareable.
struct OfflineDiarizerModels {
  std::shared_ptr<const platform::MLModel> segmentationModel;
  std::shared_ptr<const platform::MLModel> fbankModel;
  std::shared_ptr<const platform::MLModel> embeddingModel;
  std::shared_ptr<const platform::MLModel> pldaRhoModel;
  std::vector<double> pldaPsi;
  double compilationDuration = 0;  // seconds of the whole load, downloads included

  // The package's model root ("Models" in its application-support folder).
  static std::filesystem::path defaultModelsDirectory();

  // Loads (downloading what is missing) through the hub with its one purge-and-retry
  // recovery; only the configuration's compute units are read (all units without one).
  // Throws the hub's errors, OfflineDiarizationError::modelNotLoaded naming a model the hub did
  // not return, and the psi reader's errors.
  static OfflineDiarizerModels load(const std::optional<std::filesystem::path>& directory = std::nullopt,
                                    const std::optional<platform::MLModelConfiguration>& configuration = std::nullopt,
                                    const DownloadProgressHandler& progressHandler = nullptr,
                                    const platform::CancellationToken& token = {});

  // The most bytes a side file may hold. The psi vector is 128 floats, under 1 KiB of Base64,
  // and the file may carry the model's other PLDA tensors beside it (a 256 x 256 float matrix
  // is about 350 KB of Base64): 16 MiB is far above any real file, yet keeps a hostile one from
  // taking memory without end.
  static constexpr std::uintmax_t maxPLDAParametersBytes = std::uintmax_t{16} << 20;

  // The psi vector from the first of the candidate side files under `directory` (the first
  // that exists, whatever it is). Throws OfflineDiarizationError::processingFailed for a
  // missing, unreadable or malformed file, and at once, before reading a byte, for a device,
  // FIFO, socket or folder there, a file above maxPLDAParametersBytes, or a candidate whose
  // existence cannot be told (a loop of links, a folder that may not be searched), which is
  // never passed over for a later one ("Failed to read PLDA parameters at <path>: <reason>").
  static std::vector<double> loadPLDAPsi(const std::filesystem::path& directory);
  // The psi vector of a side file's text: "tensors" / "psi" / "data_base64", Base64 (characters
  // outside its alphabet skipped) of little-endian float32 values. Throws processingFailed for
  // fewer than 4 bytes, a byte count that is not a whole number of values, or a value that is
  // NaN, infinite or below 0 (0 and -0 load).
  static std::vector<double> decodePLDAPsi(std::string_view json);
};

// ".all", ".cpuOnly", ".cpuAndGPU", ".cpuAndNeuralEngine".
std::string computeUnitsName(platform::MLComputeUnits units);

}  // namespace quenvox
