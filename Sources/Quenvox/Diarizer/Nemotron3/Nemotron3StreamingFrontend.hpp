#pragma once

// Audio appended in pieces of any size becomes chunks of log-mel frames: a frame is computed
// as soon as its whole 512-sample analysis frame has arrived, and a chunk is released once its
// core and full right context exist (at the end of the stream, with whatever is left). Mel
// frame t is centred on sample 160 t; pre-emphasis runs here, continuing across pieces, so the
// frames equal those of the whole recording computed at once.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "Quenvox/Diarizer/Nemotron3/Nemotron3Chunk.hpp"
#include "Quenvox/Diarizer/Nemotron3/Nemotron3Config.hpp"

namespace quenvox {
class AudioMelSpectrogram;
}

namespace quenvox::nemotron3 {

class Nemotron3StreamingFrontend {
 public:
  static constexpr int hop = 160, nFFT = 512, winLength = 400;

  explicit Nemotron3StreamingFrontend(Nemotron3Config config);
  ~Nemotron3StreamingFrontend();
  Nemotron3StreamingFrontend(Nemotron3StreamingFrontend&&) noexcept;
  Nemotron3StreamingFrontend& operator=(Nemotron3StreamingFrontend&&) noexcept;

  void reset();
  void append(std::span<const float> samples);
  // The next chunk, or nothing; with `final` the stream's end counts as reached.
  std::optional<Nemotron3Chunk> nextChunk(bool final);

  // Frames whose analysis frame lies within `samples` received samples; at the end of the
  // stream, the count of the whole recording computed at once.
  static std::int64_t framesAvailable(std::int64_t samples, bool final);

  const Nemotron3Config& config() const { return config_; }
  float preemph() const { return preemph_; }
  std::int64_t samplesReceived() const { return samplesReceived_; }
  std::int64_t melFramesComputed() const { return melFramesComputed_; }
  std::int64_t nextCoreMel() const { return nextCoreMel_; }
  // What is held: samples and mel frames not yet dropped.
  std::size_t bufferedSamples() const { return audio_.size(); }
  std::size_t bufferedMelFrames() const;

 private:
  void computeMel(bool final);

  Nemotron3Config config_;
  std::unique_ptr<AudioMelSpectrogram> mel_;  // pre-emphasis 0: it is applied here
  float preemph_ = 0.97f;
  std::vector<float> audio_;
  std::int64_t audioStart_ = 0;
  std::int64_t samplesReceived_ = 0;
  std::vector<float> melCache_;
  std::int64_t melCacheStart_ = 0;
  std::int64_t melFramesComputed_ = 0;
  std::int64_t nextCoreMel_ = 0;
  std::vector<float> window_;  // reused sample window of a computation
};

}  // namespace quenvox::nemotron3
