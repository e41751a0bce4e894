// The streaming Mimi decoder: one latent frame to 1920 samples, its state tensors carried
// from frame to frame (and across chunks) by replacing them with the model's outputs.

#include <cstring>

#include "Platform/Files/FileSystem.hpp"
#include "Platform/Files/RegularFile.hpp"
#include "Platform/Files/SafePath.hpp"
#include "Platform/NeuralRuntime/MLDictionaryFeatureProvider.hpp"
#include "Quenvox/TTS/PocketTTS/PocketTTSError.hpp"
#include "Quenvox/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "Quenvox/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"

namespace quenvox::pockettts {

using platform::MLFeatureValue;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

std::vector<float> PocketTtsSynthesizer::readFloatArray(const MLMultiArray& array, std::int64_t count) {
  if (count < 0 || array.count() < count) {
    throw PocketTTSError::processingFailed("PocketTTS model output holds " + std::to_string(array.count()) +
                                           " values, expected at least " + std::to_string(count));
  }
  std::vector<float> values(static_cast<std::size_t>(count));
  if (array.dataType() == MLMultiArrayDataType::float32 && array.isContiguous() && array.originOffset() == 0) {
    if (count > 0) std::memcpy(values.data(), array.dataPointer(), values.size() * sizeof(float));
    return values;
  }
  // Half precision (and any other element type or layout) is widened element by element.
  for (std::int64_t i = 0; i < count; ++i) values[static_cast<std::size_t>(i)] = static_cast<float>(array.value(i));
  return values;
}

PocketTtsSynthesizer::MimiState PocketTtsSynthesizer::loadMimiInitialState(const std::filesystem::path& languageRoot,
                                                                           const PocketTtsMimiKeys& mimiKeys) {
  const auto folder = languageRoot / "constants_bin" / PocketTtsConstants::Files::mimiInitState;
  MimiState state;
  for (const auto& [name, shape] : mimiKeys.stateShapes) {
    auto array = MLMultiArray::make(shape, MLMultiArrayDataType::float32);
    const auto file = folder / (name + ".bin");
    // A state name that is not a plain file name never reaches outside the folder.
    if (platform::SafePath::isSafeName(name + ".bin") && platform::FileSystem::exists(file)) {
      auto opened = platform::RegularFile::open(file);
      // A file of another size is ignored, judged by the size the opened file reports so that
      // it is never read: the state starts at zero as without a file.
      const std::size_t expected = static_cast<std::size_t>(array->count()) * sizeof(float);
      if (opened.size() == expected) {
        const std::string bytes = opened.readAll();
        if (bytes.size() == expected) std::memcpy(array->dataPointer(), bytes.data(), bytes.size());
      }
    }
    state.tensors.insert_or_assign(name, std::move(array));
  }
  return state;
}

std::vector<float> PocketTtsSynthesizer::runMimiDecoder(const std::vector<float>& latent, MimiState& state,
                                                        const platform::MLModel& model,
                                                        const PocketTtsMimiKeys& mimiKeys) {
  if (static_cast<std::int64_t>(latent.size()) < PocketTtsConstants::latentDim) {
    throw PocketTTSError::processingFailed("PocketTTS Mimi latent holds " + std::to_string(latent.size()) +
                                           " values, expected " + std::to_string(PocketTtsConstants::latentDim));
  }
  Inputs inputs;
  auto flat = MLMultiArray::make({1, PocketTtsConstants::latentDim}, MLMultiArrayDataType::float32);
  std::memcpy(flat->dataPointer(), latent.data(), static_cast<std::size_t>(PocketTtsConstants::latentDim) * sizeof(float));
  inputs.insert_or_assign(std::string(PocketTtsConstants::Features::latent), MLFeatureValue(flat));
  for (const auto& pair : mimiKeys.stateMapping) {
    const auto tensor = state.tensors.find(pair.input);
    if (tensor == state.tensors.end()) {
      throw PocketTTSError::processingFailed("Mimi state missing tensor '" + pair.input + "'");
    }
    inputs.insert_or_assign(pair.input, MLFeatureValue(tensor->second));
  }
  const auto outputs = model.prediction(platform::MLDictionaryFeatureProvider(std::move(inputs)));
  const auto audioValue = outputs->featureValue(mimiKeys.audioOutput);
  const auto audio = audioValue ? audioValue->multiArrayValue() : nullptr;
  if (!audio) throw PocketTTSError::processingFailed("Missing Mimi audio output");
  auto samples = readFloatArray(*audio, PocketTtsConstants::samplesPerFrame);
  for (const auto& pair : mimiKeys.stateMapping) {
    const auto value = outputs->featureValue(pair.output);
    auto next = value ? value->multiArrayValue() : nullptr;
    if (!next) {
      throw PocketTTSError::processingFailed("Missing Mimi state output: " + pair.output + " (for " + pair.input + ")");
    }
    state.tensors.insert_or_assign(pair.input, std::move(next));
  }
  return samples;
}

}  // namespace quenvox::pockettts
