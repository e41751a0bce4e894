#pragma once

// Runs the seven Kokoro stages over one encoded phoneme sequence and one voice style. Between
// the stages it only moves data: input arrays, every stage output that feeds a later stage
// re-packed into a fresh aligned array of the precision the next stage takes, and the
// predicted durations rounded and checked against the frame cap. Stateless; one call runs its
// stages one after another and keeps nothing.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "Platform/Concurrency/CancellationToken.hpp"
#include "Quenvox/TTS/ZoruviVov/Pipeline/ZoruviVovModelStore.hpp"
#include "Quenvox/TTS/ZoruviVov/Pipeline/ZoruviVovStage.hpp"

namespace quenvox::ZoruviVovSynthesizer {

// A stage's model, or ZoruviVovError::modelNotLoaded; asked once per stage, just before it runs.
using ModelLookup = std::function<std::shared_ptr<platform::MLModel>(ZoruviVovStage)>;

// Samples at 24 kHz with the stage timings; `normalizedText` absent and `phonemes` empty.
// Throws ZoruviVovError (invalidVoicePack for a style half that is not 128 values,
// modelNotLoaded, predictionFailed, unexpectedOutputShape, nonFiniteModelOutput,
// acousticFramesExceedCap) and platform::CancellationError, checked before the first stage
// and after each of the first six.
ZoruviVovSynthesisResult synthesize(std::span<const std::int32_t> inputIds, std::span<const float> styleS,
                                    std::span<const float> styleTimbre, float speed, const ZoruviVovModelStore& store,
                                    const platform::CancellationToken& token = {});
// The same over any source of stage models.
ZoruviVovSynthesisResult synthesize(std::span<const std::int32_t> inputIds, std::span<const float> styleS,
                                    std::span<const float> styleTimbre, float speed, const ModelLookup& models,
                                    const platform::CancellationToken& token = {});

// Each value rounded half away from zero and clamped to 1...2000. Throws nonFiniteModelOutput
// ("postAlbert", "duration") when any value is NaN or infinite.
std::vector<std::int32_t> predictedDurations(std::span<const float> values);

}  // namespace quenvox::ZoruviVovSynthesizer
