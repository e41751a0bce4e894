#pragma once

// The Nemotron 3 diarizer: 16 kHz mono audio to per-speaker activity probabilities every
// 10 ms for up to eight speakers, for a whole recording at once (an optional speech mask lets
// silent chunks skip the model) or for a stream of appended audio, and timed segments from
// those probabilities. Results are frame-major: frame f, speaker s at f x numSpeakers + s.
// Driven by one thread at a time; no locks.

#include <optional>
#include <span>
#include <vector>

#include "Quenvox/Diarizer/Nemotron3/Nemotron3Config.hpp"
#include "Quenvox/Diarizer/Nemotron3/Nemotron3Models.hpp"
#include "Quenvox/Diarizer/Nemotron3/Nemotron3StateUpdater.hpp"
#include "Quenvox/Diarizer/Nemotron3/Nemotron3StreamingFrontend.hpp"
#include "Quenvox/Diarizer/Nemotron3/Nemotron3Types.hpp"

namespace quenvox::nemotron3 {

class Nemotron3Diarizer {
 public:
  // Timings of the last completed processComplete, in seconds.
  struct PipelineProfile {
    double melSeconds = 0, chunkSliceSeconds = 0, inferenceSeconds = 0;
    double inputPrepSeconds = 0, predictSeconds = 0, readbackSeconds = 0;
    double stateUpdateSeconds = 0, outputAppendSeconds = 0, totalSeconds = 0;
    int chunkCount = 0;     // chunks that ran the model
    int skippedChunks = 0;  // chunks the speech mask skipped
  };

  struct Result {
    std::vector<float> probabilities;
    int frameCount = 0;
  };

  // The configuration must be the one the models were built for.
  Nemotron3Diarizer(Nemotron3Config config, Nemotron3Models models);

  // A fresh state and front end; the profile stays.
  void reset();

  // A whole recording from a fresh state. The speech mask holds one entry per 10 ms mel
  // frame; a chunk without speech in its core (entries past the mask count as none) skips
  // the model and gives zeros, leaving the state as it was.
  Result processComplete(std::span<const float> samples,
                         const std::optional<std::vector<bool>>& speechMask = std::nullopt);

  // Streaming. Audio appended after finishStream() and before reset() is refused with
  // Nemotron3Error::invalidState, the stream left as it was.
  void appendAudio(std::span<const float> samples);
  std::vector<Nemotron3ChunkResult> processBufferedAudio();
  std::vector<Nemotron3ChunkResult> finishStream();

  // One model call and state update on a chunk the caller prepared (offsets in mel frames);
  // the front end and the stream's frame count are left alone.
  Nemotron3ChunkResult step(std::span<const float> chunkFeatures, int chunkMelLength, int leftOffsetMel,
                            int rightOffsetMel);

  // Runs of frames above `threshold` (strictly) at least `minDurationSeconds` long, per
  // speaker, sorted by start (equal starts in speaker order); gaps are not bridged.
  static std::vector<Nemotron3Segment> segments(std::span<const float> probabilities, int frameCount,
                                                int numSpeakers, float threshold, float frameSeconds,
                                                float minDurationSeconds);

  const Nemotron3Config& config() const { return config_; }
  int streamedFrameCount() const { return streamedFrameCount_; }
  const PipelineProfile& lastProfile() const { return lastProfile_; }
  const Nemotron3StreamingState& state() const { return state_; }

 private:
  struct Timings {
    double inference = 0, inputPrep = 0, predict = 0, readback = 0, stateUpdate = 0;
  };
  Nemotron3ChunkResult process(const Nemotron3Chunk& chunk, Timings* timings = nullptr);
  std::vector<Nemotron3ChunkResult> chunkLoop(bool final);
  // Core encoder frames of a chunk, as the state update counts them.
  int coreFrames(const Nemotron3Chunk& chunk) const;

  Nemotron3Config config_;
  Nemotron3Models models_;
  Nemotron3StateUpdater updater_;
  Nemotron3StreamingState state_;
  Nemotron3StreamingFrontend frontend_;
  bool streamFinished_ = false;
  int streamedFrameCount_ = 0;
  PipelineProfile lastProfile_;
};

}  // namespace quenvox::nemotron3
