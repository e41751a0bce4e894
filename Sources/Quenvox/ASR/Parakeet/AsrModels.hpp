#pragma once

// A loaded Parakeet model set (shareable and read-only once loaded: every model is a shared
// reference), and the static operations that find, fetch, load and check one.
//
// Folder convention: every operation but loadLocal takes a models folder F and works in its
// parent P: the hub reads and writes P/<the version's cache folder>, and the vocabulary is read
// from there; F's own name is not used. loadLocal reads F itself.

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "Platform/NeuralRuntime/MLModel.hpp"
#include "Platform/NeuralRuntime/MLModelConfiguration.hpp"
#include "Platform/NeuralRuntime/MLPredictionOptions.hpp"
#include "Quenvox/ASR/Parakeet/AsrModelVersion.hpp"
#include "Quenvox/ASR/Shared/TokenVocabulary.hpp"
#include "Quenvox/ParakeetEncoderPrecision.hpp"
#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/Shared/Download/DownloadProgress.hpp"

namespace quenvox {

// The models of a set.
enum class AsrModelRole { preprocessor, encoder, decoder, joint, ctcHead };

struct AsrModels {
  using Model = std::shared_ptr<platform::MLModel>;

  // The file of each model role of a version and encoder precision.
  struct FileNames {
    std::string encoder, decoder, joint, vocabulary;
    bool operator==(const FileNames&) const = default;
  };

  Model encoder{};       // null for tdtCtc110m, whose preprocessor holds the encoder
  Model preprocessor{};  // audio to features (tdtCtc110m: to encoder frames)
  Model decoder{};       // prediction network
  Model joint{};         // token and duration decision
  Model ctcHead{};       // optional CTC head over the encoder output; null when absent
  platform::MLModelConfiguration configuration{};  // the configuration the set was loaded with
  TokenVocabulary vocabulary{};
  AsrModelVersion version = AsrModelVersion::v3;

  // A split front end runs the preprocessor and then the encoder; tdtCtc110m's fused one
  // runs only the preprocessor.
  bool usesSplitFrontend() const { return version != AsrModelVersion::tdtCtc110m; }
  // The model of a role; null when the set has none.
  const Model& model(AsrModelRole role) const;

  // --- Versions and files (pure) ---

  // The model cache root followed by the version's cache folder. Nothing is created.
  static std::filesystem::path defaultCacheDirectory(AsrModelVersion version);
  // cpuAndNeuralEngine, low-precision GPU accumulation allowed.
  static platform::MLModelConfiguration defaultConfiguration();
  // cpuOnly when the environment holds "CI" (any value), else cpuAndNeuralEngine.
  static platform::MLModelConfiguration optimizedConfiguration(bool enableFP16);
  // Options whose output backings are empty (the runtime allocates every output).
  static platform::MLPredictionOptions optimizedPredictionOptions();
  static FileNames getModelFileNames(AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision);
  // The bundles that must exist in the version's cache folder (the vocabulary is checked apart).
  static std::set<std::string> getRequiredModels(AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision);
  // The required set of v2.
  static const std::set<std::string>& requiredModelNames();

  // --- Loading and fetching ---

  // Loads every bundle through the hub, one bundle per hub call (so each gets its compute
  // units), then the vocabulary. In the hub's offline mode every file must be on disk.
  // Throws AsrModelsError, the hub's DownloadError or the runtime's error.
  static AsrModels load(const std::filesystem::path& modelsFolder,
                        const std::optional<platform::MLModelConfiguration>& configuration, AsrModelVersion version,
                        ParakeetEncoderPrecision encoderPrecision = ParakeetEncoderPrecision::int8,
                        std::optional<platform::MLComputeUnits> encoderComputeUnits = std::nullopt,
                        const DownloadProgressHandler& progressHandler = nullptr);
  // Loads the bundles and the vocabulary of a plain folder, without the hub.
  static AsrModels loadLocal(const std::filesystem::path& folder, AsrModelVersion version,
                             const std::optional<platform::MLModelConfiguration>& configuration = std::nullopt,
                             ParakeetEncoderPrecision encoderPrecision = ParakeetEncoderPrecision::int8,
                             std::optional<platform::MLComputeUnits> encoderComputeUnits = std::nullopt);
  // Fetches and compiles every bundle and the vocabulary into the cache; returns the models
  // folder. Without force, a complete folder is left as it is. With force, the version's
  // cache folder (the one the hub fills) is deleted first.
  static std::filesystem::path download(const std::optional<std::filesystem::path>& modelsFolder, bool force,
                                        AsrModelVersion version,
                                        ParakeetEncoderPrecision encoderPrecision = ParakeetEncoderPrecision::int8,
                                        const DownloadProgressHandler& progressHandler = nullptr);
  static AsrModels downloadAndLoad(const std::optional<std::filesystem::path>& modelsFolder,
                                   const std::optional<platform::MLModelConfiguration>& configuration,
                                   AsrModelVersion version,
                                   ParakeetEncoderPrecision encoderPrecision = ParakeetEncoderPrecision::int8,
                                   std::optional<platform::MLComputeUnits> encoderComputeUnits = std::nullopt,
                                   const DownloadProgressHandler& progressHandler = nullptr);
  static AsrModels loadFromCache(const std::optional<platform::MLModelConfiguration>& configuration,
                                 AsrModelVersion version,
                                 std::optional<platform::MLComputeUnits> encoderComputeUnits = std::nullopt,
                                 const DownloadProgressHandler& progressHandler = nullptr);
  // load() of v3 (int8), from the default cache folder when none is given.
  static AsrModels loadWithAutoRecovery(const std::optional<std::filesystem::path>& modelsFolder = std::nullopt,
                                        const std::optional<platform::MLModelConfiguration>& configuration = std::nullopt,
                                        std::optional<platform::MLComputeUnits> encoderComputeUnits = std::nullopt,
                                        const DownloadProgressHandler& progressHandler = nullptr);

  // Whether every required bundle and the vocabulary exist in the version's cache folder
  // next to the models folder.
  static bool modelsExist(const std::filesystem::path& modelsFolder, AsrModelVersion version,
                          ParakeetEncoderPrecision encoderPrecision);
  // The same for the version the folder's path names (v3 when it names none), int8.
  static bool modelsExist(const std::filesystem::path& modelsFolder);
  // Whether the default cache folder of the version holds a set that loads on the CPU.
  // Never throws; a failure is logged.
  static bool isModelValid(AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision);

  // --- Vocabulary ---

  // Parses a vocabulary file: a JSON array of pieces (position = id), or an object of
  // decimal id names to pieces. Throws AsrModelsError.
  static TokenVocabulary parseVocabulary(const std::filesystem::path& file);
  // The vocabulary of a version in the cache folder next to the models folder.
  static TokenVocabulary loadVocabulary(const std::filesystem::path& modelsFolder, AsrModelVersion version);
  // Fetches the version's vocabulary file from the hub into the cache folder next to the
  // target folder, unless it is there already.
  static void ensureVocabularyDownloaded(AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision,
                                         const std::filesystem::path& targetFolder);

  // The family's logger (category "AsrModels").
  static const AppLogger& logger();
};

}  // namespace quenvox
