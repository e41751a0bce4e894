// The fused flow decoder: seeded Gaussian noise and one transformer output in, one 32-value
// latent frame out.

#include <cmath>
#include <cstring>

#include "Platform/NeuralRuntime/MLDictionaryFeatureProvider.hpp"
#include "Quenvox/TTS/PocketTTS/PocketTTSError.hpp"
#include "Quenvox/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "Quenvox/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"

namespace quenvox::pockettts {

using platform::MLFeatureValue;
using platform::MLMultiArray;

// Reads the first `dim` values through readFloatArray, which widens half precision and throws on a
// shorter array, into a new [1, dim] float32 array. A transformer output of any shape with at
// least `dim` elements is accepted, and anything past `dim` is dropped.
PocketTtsSynthesizer::Array PocketTtsSynthesizer::reshapeToFlat(const MLMultiArray& array, std::int64_t dim) {
  const auto values = readFloatArray(array, dim);
  auto flat = MLMultiArray::make({1, dim}, platform::MLMultiArrayDataType::float32);
  std::memcpy(flat->dataPointer(), values.data(), values.size() * sizeof(float));
  return flat;
}

// Makes one model call per latent frame. Each call draws latentDim noise values from `rng`, so the
// frame depends on the generator's state and on how many draws came before. The same seed with the
// same order of calls gives the same latents.
std::vector<float> PocketTtsSynthesizer::flowDecode(const Array& transformerOut, float temperature,
                                                    const platform::MLModel& model, SeededRNG& rng) {
  namespace F = PocketTtsConstants::Features;
  // A negative or non-finite temperature would turn every noise value into NaN.
  if (!std::isfinite(temperature) || temperature < 0) {
    throw PocketTTSError::processingFailed("PocketTTS temperature must be a finite value of at least 0, got " +
                                           std::to_string(temperature));
  }
  const auto noise = rng.gaussianNoise(static_cast<std::size_t>(PocketTtsConstants::latentDim), temperature);
  auto latentInit = MLMultiArray::make({1, PocketTtsConstants::latentDim}, platform::MLMultiArrayDataType::float32);
  std::memcpy(latentInit->dataPointer(), noise.data(), noise.size() * sizeof(float));
  Inputs inputs;
  inputs.insert_or_assign(std::string(F::transformerOut),
                          MLFeatureValue(reshapeToFlat(*transformerOut, PocketTtsConstants::transformerDim)));
  inputs.insert_or_assign(std::string(F::latentInit), MLFeatureValue(latentInit));
  const auto outputs = model.prediction(platform::MLDictionaryFeatureProvider(std::move(inputs)));
  std::string name(F::latentFinal);
  // When the expected output name is absent, the first name from featureNames is used instead.
  // With no outputs at all, the name becomes empty, the lookup below finds nothing, and the
  // missing-output error is thrown.
  if (!outputs->featureValue(name)) {
    const auto names = outputs->featureNames();
    name = names.empty() ? std::string() : *names.begin();
  }
  const auto value = outputs->featureValue(name);
  const auto latent = value ? value->multiArrayValue() : nullptr;
  if (!latent) throw PocketTTSError::processingFailed("Missing fused flow decoder latent_final output");
  // Only the first latentDim values of the output are kept, whatever its shape.
  return readFloatArray(*latent, PocketTtsConstants::latentDim);
}

}  // namespace quenvox::pockettts
