#pragma once

// File names of the voice-activity detectors, the speaker embedder and diarizers, and the
// option-scoring model (conventions as in ModelNamesRecognition.hpp). Sortformer and LS-EEND
// come in many exports, so their names are built from small enumerations.

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Quenvox/ModelNameSet.hpp"
#include "Quenvox/Repo.hpp"

namespace quenvox::ModelNames {

namespace VAD {
inline constexpr std::string_view sileroVad = "silero-vad-unified-256ms-v6.2.1";
inline constexpr std::string_view sileroVadFile = "silero-vad-unified-256ms-v6.2.1.mlmodelc";
const NameSet& requiredModels();
}  // namespace VAD

namespace FsmnVad {
inline constexpr std::string_view preprocessor = "FsmnVadPreprocessor";
inline constexpr std::string_view scorer = "FsmnVad";
inline constexpr std::string_view preprocessorFile = "FsmnVadPreprocessor.mlmodelc";
inline constexpr std::string_view scorerFile = "FsmnVad.mlmodelc";
const NameSet& requiredModels();
}  // namespace FsmnVad

// Online segmentation and embedding.
namespace Diarizer {
inline constexpr std::string_view segmentation = "pyannote_segmentation";
inline constexpr std::string_view embedding = "wespeaker_v2";
inline constexpr std::string_view segmentationFile = "pyannote_segmentation.mlmodelc";
inline constexpr std::string_view embeddingFile = "wespeaker_v2.mlmodelc";
const NameSet& requiredModels();
}  // namespace Diarizer

namespace OfflineDiarizer {
inline constexpr std::string_view segmentation = "Segmentation";
inline constexpr std::string_view fbank = "FBank";
inline constexpr std::string_view embedding = "Embedding";
inline constexpr std::string_view pldaRho = "PldaRho";
inline constexpr std::string_view segmentationFile = "Segmentation.mlmodelc";
inline constexpr std::string_view segmentationPath = segmentationFile;
inline constexpr std::string_view fbankFile = "FBank.mlmodelc";
inline constexpr std::string_view fbankPath = fbankFile;
inline constexpr std::string_view embeddingFile = "Embedding.mlmodelc";
inline constexpr std::string_view embeddingPath = embeddingFile;
inline constexpr std::string_view pldaRhoFile = "PldaRho.mlmodelc";
inline constexpr std::string_view pldaRhoPath = pldaRhoFile;
inline constexpr std::string_view pldaParameters = "plda-parameters.json";
const NameSet& requiredModels();
}  // namespace OfflineDiarizer

// CAM++ speaker embedder.
namespace CampPlus {
inline constexpr std::string_view preprocessor = "CamPlusPreprocessor";
inline constexpr std::string_view model = "CamPlusPlus";
inline constexpr std::string_view preprocessorFile = "CamPlusPreprocessor.mlmodelc";
inline constexpr std::string_view modelFile = "CamPlusPlus.mlmodelc";
const NameSet& requiredModels();
}  // namespace CampPlus

// Side assets of the Nemotron diarizer.
namespace Nemotron3 {
inline constexpr std::string_view silenceEmbeddingFile = "learnable_sil_emb.bin";
inline constexpr std::string_view preEncodeProjectionFile = "pre_encode_proj_t.bin";
// The weights generation the code expects, and the marker file recording a folder's generation.
inline constexpr std::string_view weightsVersion = "ga-2026-09-23";
inline constexpr std::string_view weightsVersionFile = ".quenvox-nemotron3-weights";
const NameSet& requiredAssets();
}  // namespace Nemotron3

// Option-scoring model.
namespace Brindle {
inline constexpr std::string_view model = "brindle_fp16_options32";
inline constexpr std::string_view modelFile = "brindle_fp16_options32.mlmodelc";
const NameSet& requiredModels();
}  // namespace Brindle

namespace Sortformer {

enum class ModelPrecision { fp16, palettized };
// "fp16", "palettized".
std::string_view rawValue(ModelPrecision precision);
std::optional<ModelPrecision> modelPrecisionFromRawValue(std::string_view text);
// "v3/fp16", "v3/palettized".
std::string_view subdirectory(ModelPrecision precision);
inline constexpr std::array<ModelPrecision, 2> allModelPrecisions{ModelPrecision::fp16, ModelPrecision::palettized};

// The seven streaming exports.
enum class Variant { fastV2, fastV2_1, balancedV2, balancedV2_1, highContextV2, highContextV2_1, efficientV2_1 };
inline constexpr std::array<Variant, 7> allVariants{Variant::fastV2,        Variant::fastV2_1,
                                                    Variant::balancedV2,    Variant::balancedV2_1,
                                                    Variant::highContextV2, Variant::highContextV2_1,
                                                    Variant::efficientV2_1};
// "Sortformer_v2", "SortformerNvidiaLow_v2.1", ...
std::string_view name(Variant variant);
// "<precision subdirectory>/<name>.mlmodelc".
std::string fileName(Variant variant, ModelPrecision precision = ModelPrecision::fp16);
// A variant's preset configuration (defaultConfiguration), the check of a configuration
// against it (isCompatible) and a configuration's bundle stand with SortformerConfig in the
// diarizer's folder: the catalogue names files, the family owns its settings.

inline constexpr std::string_view modelsSubdirectory = "v3/fp16";
inline constexpr Variant defaultVariant = Variant::fastV2_1;
inline constexpr std::string_view defaultBundle = "v3/fp16/Sortformer_v2.1.mlmodelc";
inline constexpr std::string_view offlineModelName = "SortformerOffline_v2.1";
// The seven fp16 streaming bundles.
const NameSet& requiredModels();

std::string bundle(Variant variant, ModelPrecision precision = ModelPrecision::fp16);
std::string offlineBundle(ModelPrecision precision);

}  // namespace Sortformer

namespace LSEEND {

// Training-set exports.
enum class Variant { ami, callhome, dihard2, dihard3 };
inline constexpr std::array<Variant, 4> allVariants{Variant::ami, Variant::callhome, Variant::dihard2,
                                                    Variant::dihard3};
// "ls_eend_ami", "ls_eend_ch", "ls_eend_dih2", "ls_eend_dih3"; also the description.
std::string_view name(Variant variant);
Repo repo(Variant variant);

enum class StepSize { step100ms = 1, step200ms = 2, step300ms = 3, step400ms = 4, step500ms = 5 };
inline constexpr std::array<StepSize, 5> allStepSizes{StepSize::step100ms, StepSize::step200ms, StepSize::step300ms,
                                                      StepSize::step400ms, StepSize::step500ms};
constexpr int rawValue(StepSize step) { return static_cast<int>(step); }
// 1 to 5; nothing for any other integer.
std::optional<StepSize> stepSizeFromRawValue(int rawValue);
// "100ms" ... "500ms".
std::string description(StepSize step);

// "<variant name>_<step>", e.g. "ls_eend_ami_100ms".
std::string name(Variant variant, StepSize step);
// "<step>/<variant name>_<step>.mlmodelc".
std::string fileName(Variant variant, StepSize step);
std::vector<std::string> bundle(Variant variant, StepSize step);

inline constexpr Variant defaultVariant = Variant::dihard3;
inline constexpr StepSize defaultStep = StepSize::step100ms;
const std::vector<std::string>& defaultBundle();
// All twenty bundles, one per variant and step.
const NameSet& requiredModels();

}  // namespace LSEEND

}  // namespace quenvox::ModelNames
