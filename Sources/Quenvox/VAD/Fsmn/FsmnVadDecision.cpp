#include "Quenvox/VAD/Fsmn/FsmnVadDecision.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "Quenvox/VAD/Fsmn/FsmnVadConstants.hpp"

namespace quenvox::FsmnVadDecision {

namespace C = FsmnVadConstants;

std::vector<FsmnVadSegment> segments(std::span<const float> silenceProbabilities) {
  std::vector<FsmnVadSegment> result;
  // The voting window: the speech flags of the last 20 frames. It is never reset between
  // segments, so a new start can follow a close at once.
  std::array<int, C::windowFrames> ring{};
  std::size_t position = 0;
  int sum = 0;
  bool windowSpeech = false;
  bool inSpeech = false;
  std::int64_t startFrame = 0;
  int silenceRun = 0;
  const auto close = [&](std::int64_t endFrame) {
    result.push_back({startFrame * C::frameMilliseconds, endFrame * C::frameMilliseconds});
    inSpeech = false;
  };

  const auto frames = static_cast<std::int64_t>(silenceProbabilities.size());
  for (std::int64_t i = 0; i < frames; ++i) {
    const int flag = silenceProbabilities[static_cast<std::size_t>(i)] <= C::speechSilenceProbability ? 1 : 0;
    sum += flag - ring[position];
    ring[position] = flag;
    position = (position + 1) % ring.size();

    if (!inSpeech) {
      if (sum < C::startSpeechFrames) continue;
      inSpeech = true;
      windowSpeech = true;
      startFrame = std::max<std::int64_t>(0, i - C::startBackFrames);
      silenceRun = 0;
    } else {
      // Hysteresis: a window that was speech stays speech above 15 flags, one that was not
      // becomes speech again above 14.
      if (sum > (windowSpeech ? C::startSpeechFrames : C::startSpeechFrames - 1)) {
        silenceRun = 0;
        windowSpeech = true;
      } else {
        windowSpeech = false;
        if (++silenceRun >= C::endSilenceFrames) {
          close(i - C::endBackFrames);
          continue;
        }
      }
    }
    if (i - startFrame >= C::maxSegmentFrames) {
      close(i);
      windowSpeech = false;
    }
  }
  if (inSpeech) close(frames);
  return result;
}

}  // namespace quenvox::FsmnVadDecision
