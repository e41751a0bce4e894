/*
 * Builds the file-name sets for voice-activity detection, diarization and speaker-embedding
 * families. Each fixed set is built once, in a function-local static on first call, and returned
 * by reference. Sortformer and LS-EEND build their names from enum values: a precision picks a
 * subdirectory, a variant picks a base name, and an LS-EEND step size gives both the folder and
 * the name suffix. The switches end with a fallback return, which is reached only for values
 * outside the enumerators.
 */
#include "Quenvox/ModelNamesDiarization.hpp"

namespace quenvox::ModelNames {

const NameSet& VAD::requiredModels() {
  static const NameSet set = names({sileroVadFile});
  return set;
}

const NameSet& FsmnVad::requiredModels() {
  static const NameSet set = names({preprocessorFile, scorerFile});
  return set;
}

const NameSet& Diarizer::requiredModels() {
  static const NameSet set = names({segmentationFile, embeddingFile});
  return set;
}

const NameSet& OfflineDiarizer::requiredModels() {
  // The offline set also holds a JSON parameters file, not only compiled bundles.
  static const NameSet set = names({segmentationFile, fbankFile, embeddingFile, pldaRhoFile, pldaParameters});
  return set;
}

const NameSet& CampPlus::requiredModels() {
  static const NameSet set = names({preprocessorFile, modelFile});
  return set;
}

const NameSet& Nemotron3::requiredAssets() {
  static const NameSet set = names({silenceEmbeddingFile, preEncodeProjectionFile});
  return set;
}

const NameSet& Brindle::requiredModels() {
  static const NameSet set = names({modelFile});
  return set;
}

namespace Sortformer {

std::string_view rawValue(ModelPrecision precision) {
  // Any value other than fp16 maps to "palettized".
  return precision == ModelPrecision::fp16 ? "fp16" : "palettized";
}

std::optional<ModelPrecision> modelPrecisionFromRawValue(std::string_view text) {
  // Comparison is exact and case-sensitive; any other text yields nothing, so a round trip through
  // rawValue always succeeds.
  if (text == "fp16") return ModelPrecision::fp16;
  if (text == "palettized") return ModelPrecision::palettized;
  return std::nullopt;
}

std::string_view subdirectory(ModelPrecision precision) {
  return precision == ModelPrecision::fp16 ? "v3/fp16" : "v3/palettized";
}

std::string_view name(Variant variant) {
  switch (variant) {
    case Variant::fastV2: return "Sortformer_v2";
    case Variant::fastV2_1: return "Sortformer_v2.1";
    case Variant::balancedV2: return "SortformerNvidiaLow_v2";
    case Variant::balancedV2_1: return "SortformerNvidiaLow_v2.1";
    case Variant::highContextV2: return "SortformerNvidiaHigh_v2";
    case Variant::highContextV2_1: return "SortformerNvidiaHigh_v2.1";
    case Variant::efficientV2_1: return "SortformerEfficient_v2.1";
  }
  // Reached only for an out-of-range enum value.
  return "Sortformer_v2.1";
}

std::string fileName(Variant variant, ModelPrecision precision) {
  // For example, (fastV2_1, fp16) gives "v3/fp16/Sortformer_v2.1.mlmodelc", the same string as
  // defaultBundle.
  return std::string(subdirectory(precision)) + "/" + std::string(name(variant)) + ".mlmodelc";
}

const NameSet& requiredModels() {
  static const NameSet set = [] {
    NameSet result;
    // fileName defaults to fp16, so the set holds the seven fp16 streaming bundles and neither the
    // palettized ones nor the offline one.
    for (const auto variant : allVariants) result.insert(fileName(variant));
    return result;
  }();
  return set;
}

std::string bundle(Variant variant, ModelPrecision precision) { return fileName(variant, precision); }

std::string offlineBundle(ModelPrecision precision) {
  // For example, palettized gives "v3/palettized/SortformerOffline_v2.1.mlmodelc". This bundle is
  // not in requiredModels.
  return std::string(subdirectory(precision)) + "/" + std::string(offlineModelName) + ".mlmodelc";
}

}  // namespace Sortformer

namespace LSEEND {

std::string_view name(Variant variant) {
  switch (variant) {
    case Variant::ami: return "ls_eend_ami";
    case Variant::callhome: return "ls_eend_ch";
    case Variant::dihard2: return "ls_eend_dih2";
    case Variant::dihard3: return "ls_eend_dih3";
  }
  return "ls_eend_dih3";
}

Repo repo(Variant variant) {
  switch (variant) {
    case Variant::ami: return Repo::lseendAmi;
    case Variant::callhome: return Repo::lseendCallHome;
    case Variant::dihard2: return Repo::lseendDihard2;
    case Variant::dihard3: return Repo::lseendDihard3;
  }
  return Repo::lseendDihard3;
}

std::optional<StepSize> stepSizeFromRawValue(int rawValue) {
  // The enumerators run from 1 to 5, so the range check keeps the cast from producing a value
  // outside them.
  if (rawValue < 1 || rawValue > 5) return std::nullopt;
  return static_cast<StepSize>(rawValue);
}

// For example, step300ms has raw value 3, and 3 × 100 gives "300ms".
std::string description(StepSize step) { return std::to_string(rawValue(step) * 100) + "ms"; }

std::string name(Variant variant, StepSize step) { return std::string(name(variant)) + "_" + description(step); }

std::string fileName(Variant variant, StepSize step) {
  // For example, (ami, step100ms) gives "100ms/ls_eend_ami_100ms.mlmodelc".
  return description(step) + "/" + name(variant, step) + ".mlmodelc";
}

std::vector<std::string> bundle(Variant variant, StepSize step) { return {fileName(variant, step)}; }

const std::vector<std::string>& defaultBundle() {
  // With dihard3 and 100 ms, this is the one-element list "100ms/ls_eend_dih3_100ms.mlmodelc".
  static const std::vector<std::string> list = bundle(defaultVariant, defaultStep);
  return list;
}

const NameSet& requiredModels() {
  static const NameSet set = [] {
    NameSet result;
    for (const auto variant : allVariants) {
      // Four variants times five steps gives twenty names, all distinct because both parts appear
      // in each one.
      for (const auto step : allStepSizes) result.insert(fileName(variant, step));
    }
    return result;
  }();
  return set;
}

}  // namespace LSEEND

}  // namespace quenvox::ModelNames
