#pragma once

// LS-EEND model doubles with the real feature names. The double counts its calls in the state
// ("enc_scale" grows by one per call), so output frame f of a call sits at stream frame
// t = 4 x calls + f (for the small geometry). Its probabilities:
//   the scripted speaker (or, with none scripted, speaker (t / 7) mod 3) gets 0.9, the others
//   0.1; scripted silence (speaker -2), and frames whose mel rows lie 2.5 below the running
//   mean (silent audio), give 0.1 everywhere;
//   plus 0.001 x tanh(mean of the call's features) and 0.0001 x the first "enc_kv" value,
// and "enc_kv" keeps half of itself plus the features' mean: the outputs depend on the audio
// and on the state, which advances in place.

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Quenvox/Diarizer/LS-EEND/LSEENDMetadata.hpp"

namespace lseenddoubles {

struct Script {
  std::atomic<int> speaker{-1};  // -1: by time; -2: nobody; else that speaker
  std::atomic<int> calls{0};
  std::atomic<int> failAfterCalls{-1};  // calls after this many fail
};

// 8 kHz, 80-sample hop, 200-sample window (FFT 256), 16 bands, chunks of 4 output frames of
// 0.1 s (2 mel frames each), context 3, delay 2, 3 speakers, 8 units in 2 heads.
quenvox::LSEENDMetadata smallMetadata();

// Writes the double as `folder/name` with `metadata` as its "config" text (or `configText`
// when given) and returns its path.
std::filesystem::path writeModel(const std::filesystem::path& folder, const std::string& name,
                                 const quenvox::LSEENDMetadata& metadata, std::shared_ptr<Script> script,
                                 const std::optional<std::string>& configText = std::nullopt);

}  // namespace lseenddoubles
