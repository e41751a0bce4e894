/*
 * Builds the file-name sets for the speech-recognition families. Fixed sets are built once, in
 * function-local statics, and returned by reference. Sets that depend on a precision or a variant
 * are rebuilt on each call and returned by value. A local helper adds the compiled-bundle
 * extension to a bare model name when no file constant exists for it.
 */
#include "Quenvox/ModelNamesRecognition.hpp"

namespace quenvox::ModelNames {

namespace {

// For example, "EncoderInt8" becomes "EncoderInt8.mlmodelc".
std::string bundle(std::string_view modelName) { return std::string(modelName) + ".mlmodelc"; }

}  // namespace

const NameSet& ASR::requiredModels() {
  static const NameSet set = names({preprocessorFile, encoderFile, decoderFile, jointFile});
  return set;
}

const NameSet& ASR::requiredModelsFused() {
  // This is the version 2 set without the encoder bundle.
  static const NameSet set = names({preprocessorFile, decoderFile, jointFile});
  return set;
}

NameSet ASR::requiredModelsV3(ParakeetEncoderPrecision precision) {
  // Unlike version 2, this set takes the encoder name from the precision and uses the v3 joint.
  return names({preprocessorFile, encoderFileName(precision), decoderFile, jointV3File});
}

// The repository argument is ignored.
std::string ASR::vocabulary(Repo) { return std::string(vocabularyFile); }

const NameSet& CTC::requiredModels() {
  static const NameSet set = names({melSpectrogramPath, audioEncoderPath});
  return set;
}

const NameSet& TDTJa::requiredModels() {
  static const NameSet set = names({preprocessorFile, encoderFile, decoderFile, jointFile});
  return set;
}

NameSet Canary::requiredModels(CanaryPrecision precision) {
  // Defaults to the int4 pair, which any other precision replaces. For example, fp16 gives
  // "Encoder.mlmodelc" and "Decoder.mlmodelc".
  std::string_view encoderName = encoderInt4;
  std::string_view decoderName = decoderInt4;
  if (precision == CanaryPrecision::fp16) {
    encoderName = encoder;
    decoderName = decoder;
  } else if (precision == CanaryPrecision::int8) {
    encoderName = encoderInt8;
    decoderName = decoderInt8;
  }
  // Unlike CTC, the vocabulary here is part of the required set.
  return names({preprocessorFile, projectionFile, bundle(encoderName), bundle(decoderName), vocabularyFile});
}

const NameSet& CohereTranscribe::requiredModels() {
  // The current set needs the v2 cache-external decoder; the legacy set below swaps in the earlier
  // one.
  static const NameSet set = names({encoderCompiledFile, decoderCacheExternalV2CompiledFile, vocab});
  return set;
}

const NameSet& CohereTranscribe::requiredModelsLegacy() {
  static const NameSet set = names({encoderCompiledFile, decoderCacheExternalCompiledFile, vocab});
  return set;
}

const NameSet& ParaformerZh::requiredModels() {
  static const NameSet set =
      names({preprocessorFile, encoderFile, encoderInt8File, cifAlphasFile, decoderFile, decoderInt8File});
  return set;
}

const NameSet& SenseVoice::requiredModels() {
  static const NameSet set = names({preprocessorFile, encoderFile});
  return set;
}

NameSet SenseVoice::requiredModels(const std::optional<std::string>& precision) {
  std::string_view encoder = encoderFile;
  // An empty optional compares unequal to both literals, so it keeps the half-precision encoder.
  if (precision == "int8") {
    encoder = encoderInt8File;
  } else if (precision == "fp32") {
    encoder = encoderFp32File;
  }
  return names({preprocessorFile, encoder});
}

const NameSet& ParakeetEOU::requiredModels() {
  static const NameSet set = names({encoderFile, decoderFile, jointFile, vocab});
  return set;
}

const NameSet& NemotronStreaming::requiredModels() {
  static const NameSet set =
      names({preprocessorFile, encoderInt8File, decoderFile, jointFile, decoderJointFile, tokenizer, metadata});
  return set;
}

std::string ParakeetUnified::streamingEncoderFile(UnifiedEncoderPrecision precision, std::string_view contextSuffix) {
  // For example, (int8, "70_13_13") gives
  // "parakeet_unified_encoder_streaming_70_13_13_int8.mlmodelc", which matches
  // streamingEncoderInt8File.
  return "parakeet_unified_encoder_streaming_" + std::string(contextSuffix) +
         (precision == UnifiedEncoderPrecision::int8 ? "_int8.mlmodelc" : ".mlmodelc");
}

std::string ParakeetUnified::offlineEncoderFile(UnifiedEncoderPrecision precision) {
  return std::string(precision == UnifiedEncoderPrecision::int8 ? offlineEncoderInt8File : offlineEncoderFp16File);
}

NameSet ParakeetUnified::requiredModels(const std::optional<std::string>& variant) {
  NameSet result = names({decoderFile, jointDecisionFile, vocab, metadata});
  // For example, "offline" gives the int8 offline encoder and "offline-fp16" the fp16 one. A
  // variant such as "streaming" adds no encoder.
  if (variant && variant->starts_with("offline")) {
    result.insert(offlineEncoderFile(variant->ends_with("fp16") ? UnifiedEncoderPrecision::fp16
                                                                 : UnifiedEncoderPrecision::int8));
  }
  return result;
}

}  // namespace quenvox::ModelNames
