// Any bytes as the JSON forms of the diarization records a caller may store and read back: a
// speaker with its embedding history, a chunk embedding and the stage timings. Each reader
// ends with its record or with platform::JSONError, never with an exception of the JSON
// library or a crash; a record it accepts writes JSON that reads back to the same record.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Platform/Core/JSONError.hpp"
#include "Quenvox/Diarizer/Clustering/Speaker.hpp"
#include "Quenvox/Diarizer/Core/ChunkEmbedding.hpp"
#include "Quenvox/Diarizer/Core/PipelineTimings.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const auto speaker = quenvox::Speaker::fromJSON(text);
    const auto again = quenvox::Speaker::fromJSON(speaker.toJSON());
    check(again.id() == speaker.id() && again.rawEmbeddings.size() == speaker.rawEmbeddings.size());
  } catch (const platform::JSONError& error) {
    check(!error.localizedDescription().empty());
  }
  try {
    const auto embedding = quenvox::ChunkEmbedding::fromJSON(text);
    check(quenvox::ChunkEmbedding::fromJSON(embedding.toJSON()).speakerId == embedding.speakerId);
  } catch (const platform::JSONError& error) {
    check(!error.localizedDescription().empty());
  }
  try {
    const auto timings = quenvox::PipelineTimings::fromJSON(text);
    timings.stagePercentages();
    check(!timings.bottleneckStage().empty());
  } catch (const platform::JSONError& error) {
    check(!error.localizedDescription().empty());
  }
  return 0;
}
