/*
 * Turns mono audio into a unit-length CAM++ speaker embedding. The samples are scaled into a 1×N
 * float32 array and passed through the preprocessor, which gives "features". Those are fed as
 * "feats" to the embedding model, whose "embedding" output is read out and L2-normalised. A mutex
 * makes embed calls on one instance run one after another over the shared models. cosine compares
 * two results by their dot product.
 */
#include "Quenvox/Speaker/CampPlusEmbedder.hpp"

#include <algorithm>
#include <cmath>

#include "Quenvox/ASR/Shared/ASRError.hpp"
#include "Quenvox/Shared/AudioConverter.hpp"
#include "Quenvox/Shared/ZeroCopyFeatureProvider.hpp"

namespace quenvox {

CampPlusEmbedder CampPlusEmbedder::load(const DownloadProgressHandler& progressHandler,
                                        const platform::CancellationToken& token) {
  return CampPlusEmbedder(CampPlusModels::downloadAndLoad(progressHandler, token));
}

std::vector<float> CampPlusEmbedder::embed(const std::vector<float>& audio) {
  // The lock covers both predictions, so two threads never run this embedder's models at once.
  std::lock_guard guard(lock_);
  auto waveform = platform::MLMultiArray::make({1, static_cast<std::int64_t>(audio.size())},
                                               platform::MLMultiArrayDataType::float32);
  auto* samples = static_cast<float*>(waveform->dataPointer());
  // Maps nominal [-1, 1] onto roughly the 16-bit sample range; for example, 0.5 becomes 16384.
  for (std::size_t i = 0; i < audio.size(); ++i) samples[i] = audio[i] * 32768.0f;
  const auto features =
      models_.preprocessor->prediction(ZeroCopyFeatureProvider({{"waveform", platform::MLFeatureValue(waveform)}}));
  const auto featureValue = features->featureValue("features");
  const auto featureArray = featureValue ? featureValue->multiArrayValue() : nullptr;
  // A missing output and a value that is not a multi-array both throw.
  if (!featureArray) throw ASRError::processingFailed("CAM++ preprocessor produced no `features`");
  const auto output = models_.model->prediction(ZeroCopyFeatureProvider({{"feats", platform::MLFeatureValue(featureArray)}}));
  const auto embeddingValue = output->featureValue("embedding");
  const auto embeddingArray = embeddingValue ? embeddingValue->multiArrayValue() : nullptr;
  if (!embeddingArray) throw ASRError::processingFailed("CAM++ produced no `embedding`");
  std::vector<float> embedding(static_cast<std::size_t>(embeddingArray->count()));
  for (std::size_t i = 0; i < embedding.size(); ++i) {
    embedding[i] = static_cast<float>(embeddingArray->value(static_cast<std::int64_t>(i)));
  }
  float squares = 0;
  for (const float value : embedding) squares += value * value;
  // The 1e-9 floor avoids dividing by zero, so an all-zero embedding stays zero. For example, [3,
  // 4] has norm 5 and becomes [0.6, 0.8].
  const float norm = std::max(std::sqrt(squares), 1e-9f);
  for (auto& value : embedding) value /= norm;
  return embedding;
}

std::vector<float> CampPlusEmbedder::embed(const std::filesystem::path& audioURL) {
  // The file is decoded and resampled before the lock is taken; only the delegated call is
  // serialised.
  return embed(AudioConverter().resampleAudioFile(audioURL));
}

float CampPlusEmbedder::cosine(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.empty() || b.empty()) return 0;
  float dot = 0;
  // This equals the cosine only for unit-length inputs, such as embed returns. Entries past the
  // shorter length are ignored.
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) dot += a[i] * b[i];
  return dot;
}

}  // namespace quenvox
