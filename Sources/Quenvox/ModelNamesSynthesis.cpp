/*
 * Builds the file-name sets and ordered lists that each speech-synthesis family needs on disk.
 * Fixed lists are built once into function-local statics and returned by reference. Lists that
 * depend on a precision, placement, capacity, token count or variant word are built on each call
 * and returned by value. The parameterless overloads delegate to their parameterized forms with a
 * fixed argument. Supertonic3 merges companionFiles into its model sets, and LuxTts falls back to
 * an environment override when no variant is given.
 */
#include "Quenvox/ModelNamesSynthesis.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace quenvox::ModelNames {

namespace {

// Appends the seven Kokoro stage bundles from requiredCoreMLModels to the extra names, so the
// ZoruviVov language sets share the same stages and differ only in voice, vocab and g2pw entries.
NameSet withStages(std::initializer_list<std::string_view> extra) {
  NameSet result = names(extra);
  for (const auto stage : ZoruviVov::requiredCoreMLModels) result.emplace(stage);
  return result;
}

}  // namespace

const NameSet& G2P::requiredModels() {
  static const NameSet set = names({encoderFile, decoderFile, vocabularyFile});
  return set;
}

const NameSet& MultilingualG2P::requiredModels() {
  static const NameSet set = names({encoderFile, decoderFile});
  return set;
}

const NameSet& ZoruviVov::requiredModels() {
  static const NameSet set = withStages({defaultVoiceFile, vocab});
  return set;
}

const NameSet& ZoruviVov::requiredModelsZh() {
  // The Chinese set is the only one that also needs the g2pw model bundle, and its voice lives
  // under voices/.
  static const NameSet set = withStages({defaultVoiceFileZh, g2pwModelZh, vocab});
  return set;
}

const NameSet& ZoruviVov::requiredModelsJa() {
  static const NameSet set = withStages({defaultVoiceFileJa, vocab});
  return set;
}

std::string PocketTTS::flowlmStepFileFor(PocketTtsPrecision precision) {
  // Only int8 picks the v2 step bundle, so int8 gives "flowlm_stepv2.mlmodelc" and every other
  // precision, fp16 included, gives "flowlm_step.mlmodelc".
  return std::string(precision == PocketTtsPrecision::int8 ? flowlmStepV2File : flowlmStepFile);
}

NameSet PocketTTS::requiredModels(PocketTtsPrecision precision, PocketTtsModelPlacement placement) {
  // Precision matters only for the gpu placement; both ANE placements name fixed bundles.
  switch (placement) {
    case PocketTtsModelPlacement::gpu:
      return names({condPrefillFile, flowlmStepFileFor(precision), flowDecoderFusedFile, mimiDecoderFile,
                    constantsBinDir});
    case PocketTtsModelPlacement::ane:
      return names({condPrefillAneFile, flowlmStepAneFile, flowDecoderFusedFile, mimiDecoderFile, constantsBinDir});
    case PocketTtsModelPlacement::aneState:
      // The stateful bundle takes the place of the prefill, step and flow-decoder bundles, leaving
      // three entries.
      return names({pocketStateFile, mimiDecoderFile, constantsBinDir});
  }
  // Reached only for a placement value outside the named cases, and returns an empty set.
  return {};
}

const NameSet& PocketTTS::requiredModels() {
  // Uses fp16 with the default gpu placement, giving cond_prefill, flowlm_step,
  // flow_decoder_fused, mimi_decoder and constants_bin.
  static const NameSet set = requiredModels(PocketTtsPrecision::fp16);
  return set;
}

const NameSet& Chatterbox::requiredModels() {
  static const NameSet set = names({prefillFile, decodeFile, flowFile, vocoderFile});
  return set;
}

const NameSet& ChatterboxNano::requiredModels() {
  static const NameSet set = requiredModels(ChatterboxNanoOutputCapacity::standard);
  return set;
}

NameSet ChatterboxNano::requiredModels(ChatterboxNanoOutputCapacity capacity) {
  // Extended capacity swaps in the N1000 flow and T2000 vocoder, and keeps the same prefill and
  // decode bundles.
  if (capacity == ChatterboxNanoOutputCapacity::extended) {
    return names({prefillFile, decodeFile, flowFileExtended, vocoderFileExtended});
  }
  return names({prefillFile, decodeFile, flowFile, vocoderFile});
}

const std::vector<std::string>& StyleTTS2::requiredModels() {
  static const std::vector<std::string> list{
      std::string(textEncoderFile),       std::string(bertFile),
      std::string(refEncoderFile),        std::string(fusedDiffusionSamplerFile),
      std::string(durationPredictorFile), std::string(fusedF0nHarSourceFile),
      std::string(decoderPreFile),        std::string(decoderUpsampleFile)};
  return list;
}

const std::vector<std::string>& StyleTTS2::allModels() {
  // The lambda runs once, giving fourteen entries: the eight base bundles in their order, then the
  // t64, t128 and t256 bert and sampler bundles.
  static const std::vector<std::string> list = [] {
    auto result = requiredModels();
    for (const auto name : {bertT64File, bertT128File, bertT256File, fusedDiffusionSamplerT64File,
                            fusedDiffusionSamplerT128File, fusedDiffusionSamplerT256File}) {
      result.emplace_back(name);
    }
    return result;
  }();
  return list;
}

NameSet StyleTTS2::bucketModels(int tokens) {
  // Matches only exact lengths with no rounding, so 100 tokens gives an empty set rather than the
  // 128 bucket.
  switch (tokens) {
    case 64: return names({bertT64File, fusedDiffusionSamplerT64File});
    case 128: return names({bertT128File, fusedDiffusionSamplerT128File});
    case 256: return names({bertT256File, fusedDiffusionSamplerT256File});
    default: return {};
  }
}

// For example, 640 gives "synthesizer_f640.mlmodelc"; frames is not checked against frameBuckets.
std::string Merriton::synthesizerFile(int frames) { return "synthesizer_f" + std::to_string(frames) + ".mlmodelc"; }

const std::vector<std::string>& Merriton::requiredModels() {
  static const std::vector<std::string> list = [] {
    std::vector<std::string> result;
    // Gives nine entries: synthesizers from f256 up to f2048 in bucket order, then the encoder
    // last.
    for (const int bucket : frameBuckets) result.push_back(synthesizerFile(bucket));
    result.emplace_back(encoderFile);
    return result;
  }();
  return list;
}

// Trims whitespace at both ends, lower-cases, then accepts only the two variant words, so " ANE\n"
// gives "ane" while "cpu" or an unset variable gives nullopt.
std::optional<std::string> LuxTts::variantOverride() {
  const char* value = std::getenv("QUENVOX_LUXTTS_VARIANT");
  if (!value) return std::nullopt;
  std::string_view text(value);
  // The cast to unsigned char keeps std::isspace defined for bytes above 127.
  const auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  std::string lowered(text);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lowered == gpuVariant || lowered == aneVariant) return lowered;
  return std::nullopt;
}

std::string LuxTts::defaultVariant() { return variantOverride().value_or(std::string(gpuVariant)); }

std::string LuxTts::textEncoderFile(std::string_view variant) { return std::string(variant) + "/TextEncoder.mlmodelc"; }

std::string LuxTts::fmDecoderFile(std::string_view variant) { return std::string(variant) + "/FmDecoder.mlmodelc"; }

NameSet LuxTts::requiredFiles(const std::optional<std::string>& variant) {
  // A given variant is used verbatim without trimming or lower-casing, so "GPU" yields
  // "GPU/TextEncoder.mlmodelc".
  const std::string chosen = variant ? *variant : defaultVariant();
  return names({textEncoderFile(chosen), fmDecoderFile(chosen), vocoder282File, vocoder555File, tokensFile, configFile});
}

const NameSet& NeuTts::requiredModels() {
  static const NameSet set = names({prefillFile, decodeFile, codecFile});
  return set;
}

const NameSet& Supertonic3::requiredModels() {
  static const NameSet set = names({textEncoderFile, durationPredictorFile, vectorEstimatorFile, vocoderFile});
  return set;
}

const NameSet& Supertonic3::requiredFiles() {
  static const NameSet set = [] {
    NameSet result = requiredModels();
    // Four model bundles plus tts.json and unicode_indexer.json.
    result.insert(companionFiles().begin(), companionFiles().end());
    return result;
  }();
  return set;
}

const NameSet& Supertonic3::sharedModelFiles() {
  static const NameSet set = names({textEncoderFile, durationPredictorFile, vocoderFile});
  return set;
}

const NameSet& Supertonic3::companionFiles() {
  static const NameSet set = names({configFile, unicodeIndexerFile});
  return set;
}

std::string Supertonic3::vectorEstimatorName(const std::optional<std::string>& precisionSuffix,
                                             std::optional<int> bucket) {
  std::string result(vectorEstimator);
  // The bucket comes before the suffix, so suffix "int8" with bucket 256 gives
  // "VectorEstimator_L256_int8".
  if (bucket) result += "_L" + std::to_string(*bucket);
  if (precisionSuffix) result += "_" + *precisionSuffix;
  return result;
}

std::string Supertonic3::vectorEstimatorFileFor(const std::optional<std::string>& precisionSuffix,
                                                std::optional<int> bucket) {
  const std::string file = vectorEstimatorName(precisionSuffix, bucket) + ".mlmodelc";
  // With neither part, the result is the top-level "VectorEstimator.mlmodelc", the same as
  // vectorEstimatorFile; otherwise it goes under VectorEstimatorVariants/.
  if (!precisionSuffix && !bucket) return file;
  return std::string(variantsSubdir) + "/" + file;
}

NameSet Supertonic3::requiredFiles(const std::optional<std::string>& veVariant) {
  NameSet result = sharedModelFiles();
  result.insert(companionFiles().begin(), companionFiles().end());
  // Both prefixes are four characters, stripped by substr(4). "dyn-fp16" adds one file,
  // "VectorEstimatorVariants/VectorEstimator_fp16.mlmodelc", while "ane-fp16" adds three, one for
  // each of buckets 128, 256 and 512. Any other word, or no variant, falls back to the default
  // bundle.
  if (veVariant && veVariant->starts_with("dyn-")) {
    result.insert(vectorEstimatorFileFor(veVariant->substr(4), std::nullopt));
  } else if (veVariant && veVariant->starts_with("ane-")) {
    for (const int bucket : aneBuckets) result.insert(vectorEstimatorFileFor(veVariant->substr(4), bucket));
  } else {
    result.emplace(vectorEstimatorFile);
  }
  return result;
}

}  // namespace quenvox::ModelNames
