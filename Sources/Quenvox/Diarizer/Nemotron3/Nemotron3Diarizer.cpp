/*
 * Runs the diarizer over chunks of log-mel features. process sends each chunk through the
 * monolithic or the split-graph model call and then through the state updater, which carries the
 * speaker cache and FIFO in state_ from one chunk to the next. processComplete resets, then slices
 * a whole recording with the feature loader. appendAudio, processBufferedAudio and finishStream
 * feed the streaming front end and drain its chunks; finishStream acts once per stream.
 * streamFinished_ and streamedFrameCount_ link the streaming calls until reset clears them.
 */
#include "Quenvox/Diarizer/Nemotron3/Nemotron3Diarizer.hpp"

#include <algorithm>
#include <chrono>

#include "Quenvox/Diarizer/Nemotron3/Nemotron3Error.hpp"
#include "Quenvox/Diarizer/Nemotron3/Nemotron3FeatureLoader.hpp"

namespace quenvox::nemotron3 {
namespace {

using Clock = std::chrono::steady_clock;
double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

// updater_, state_ and frontend_ read config_ and models_, not the moved-from arguments. This
// works because config_ and models_ are declared before them.
Nemotron3Diarizer::Nemotron3Diarizer(Nemotron3Config config, Nemotron3Models models)
    : config_(std::move(config)),
      models_(std::move(models)),
      updater_(config_, models_.silenceEmbedding()),
      state_(config_),
      frontend_(config_) {}

void Nemotron3Diarizer::reset() {
  state_ = Nemotron3StreamingState(config_);
  frontend_.reset();
  streamFinished_ = false;
  streamedFrameCount_ = 0;
}

int Nemotron3Diarizer::coreFrames(const Nemotron3Chunk& chunk) const {
  const int sub = config_.subsamplingFactor;
  // Turns mel offsets into encoder frames: the left offset rounds to nearest (half up) and the
  // right offset rounds up. Example with sub 8, right offset 28, length 100 and 13 encoder frames
  // per chunk: lc 0, rc 4, encLength 13, result min(13, 9) = 9.
  const int lc = (chunk.leftOffset + sub / 2) / sub, rc = (chunk.rightOffset + sub - 1) / sub;
  const int encLength = chunk.length <= 0 ? 0 : (chunk.length + sub - 1) / sub;
  return std::max(0, std::min(std::max(encLength - lc, 0), config_.chunkEncFrames() - lc - rc));
}

Nemotron3ChunkResult Nemotron3Diarizer::process(const Nemotron3Chunk& chunk, Timings* timings) {
  auto timer = Clock::now();
  const auto output = config_.splitGraph ? models_.runSplit(chunk.features, chunk.length, state_, config_)
                                         : models_.run(chunk.features, chunk.length, state_, config_);
  if (timings) {
    timings->inference += secondsSince(timer);
    timings->inputPrep += output.inputPrepSeconds;
    timings->predict += output.predictSeconds;
    timings->readback += output.readbackSeconds;
  }
  timer = Clock::now();
  const int sub = config_.subsamplingFactor;
  // Uses the same conversion as coreFrames, so the updater gets its context in encoder frames.
  const int lc = (chunk.leftOffset + sub / 2) / sub, rc = (chunk.rightOffset + sub - 1) / sub;
  auto result = updater_.update(state_, output.chunkEmbeddings, output.chunkLength, output.predictions,
                                output.highResPredictions, lc, rc);
  if (timings) timings->stateUpdate += secondsSince(timer);
  return result;
}

Nemotron3Diarizer::Result Nemotron3Diarizer::processComplete(std::span<const float> samples,
                                                             const std::optional<std::vector<bool>>& speechMask) {
  // The reset keeps a recording from continuing the state of an earlier stream or recording.
  reset();
  const auto total = Clock::now();
  PipelineProfile profile;
  auto timer = Clock::now();
  auto features = Nemotron3FeatureLoader::offlineFeatures(samples);
  profile.melSeconds = secondsSince(timer);
  const int featLength = features.featLength;
  // The held length and the valid length are both the frame count, so each chunk's valid length
  // ends at the recording's last frame.
  Nemotron3FeatureLoader loader(config_, std::move(features.frames), featLength, featLength);

  const int N = config_.numSpeakers;
  const int coreMel = config_.subsamplingFactor * config_.chunkLen;
  std::vector<float> probabilities;
  probabilities.reserve(static_cast<std::size_t>(featLength) * N);
  Timings timings;
  int pos = 0;
  while (true) {
    timer = Clock::now();
    const auto chunk = loader.next();
    profile.chunkSliceSeconds += secondsSince(timer);
    if (!chunk) break;
    // end follows the loader's core end, because the loader also starts at 0 and advances by
    // coreMel, capped at featLength. pos and end index the mask in mel frames.
    const int end = std::min(featLength, pos + coreMel);
    if (speechMask) {
      const int maskEnd = std::min<int>(end, static_cast<int>(speechMask->size()));
      bool speech = false;
      for (int i = pos; i < maskEnd && !speech; ++i) speech = (*speechMask)[static_cast<std::size_t>(i)];
      if (!speech) {
        // Appends upsampleFactor x coreFrames frames of N zeros without calling process, so state_
        // stays as it was for the next chunk.
        probabilities.resize(probabilities.size() +
                                 static_cast<std::size_t>(config_.upsampleFactor) * coreFrames(*chunk) * N,
                             0.0f);
        ++profile.skippedChunks;
        pos = end;
        continue;
      }
    }
    const auto result = process(*chunk, &timings);
    timer = Clock::now();
    probabilities.insert(probabilities.end(), result.probabilities.begin(), result.probabilities.end());
    profile.outputAppendSeconds += secondsSince(timer);
    ++profile.chunkCount;
    pos = end;
  }
  profile.inferenceSeconds = timings.inference;
  profile.inputPrepSeconds = timings.inputPrep;
  profile.predictSeconds = timings.predict;
  profile.readbackSeconds = timings.readback;
  profile.stateUpdateSeconds = timings.stateUpdate;
  profile.totalSeconds = secondsSince(total);
  lastProfile_ = profile;

  // Output frames are 10 ms, like mel frames, so the count is capped at featLength. The resize
  // drops any partial frame and anything past the cap.
  const int frameCount = std::min(static_cast<int>(probabilities.size()) / N, featLength);
  probabilities.resize(static_cast<std::size_t>(frameCount) * N);
  return {std::move(probabilities), frameCount};
}

void Nemotron3Diarizer::appendAudio(std::span<const float> samples) {
  if (streamFinished_) {
    throw Nemotron3Error::invalidState("audio appended after finishStream(); reset() starts a new stream");
  }
  frontend_.append(samples);
}

std::vector<Nemotron3ChunkResult> Nemotron3Diarizer::processBufferedAudio() {
  // After finishStream, both draining calls return nothing until reset.
  if (streamFinished_) return {};
  return chunkLoop(false);
}

std::vector<Nemotron3ChunkResult> Nemotron3Diarizer::finishStream() {
  if (streamFinished_) return {};
  streamFinished_ = true;
  return chunkLoop(true);
}

std::vector<Nemotron3ChunkResult> Nemotron3Diarizer::chunkLoop(bool final) {
  std::vector<Nemotron3ChunkResult> results;
  while (auto chunk = frontend_.nextChunk(final)) {
    auto result = process(*chunk);
    if (final) {
      // One output frame per computed mel frame: the last chunk reports none past the audio.
      const auto remaining =
          std::max<std::int64_t>(0, frontend_.melFramesComputed() - static_cast<std::int64_t>(streamedFrameCount_));
      if (result.frameCount > remaining) {
        result.frameCount = static_cast<int>(remaining);
        result.probabilities.resize(static_cast<std::size_t>(remaining) * result.numSpeakers);
      }
    }
    // Only this loop counts frames, and step leaves the count alone, so it tracks the frames
    // returned by the streaming calls.
    streamedFrameCount_ += result.frameCount;
    results.push_back(std::move(result));
  }
  return results;
}

Nemotron3ChunkResult Nemotron3Diarizer::step(std::span<const float> chunkFeatures, int chunkMelLength,
                                             int leftOffsetMel, int rightOffsetMel) {
  // Copies the caller's features into a chunk, so step runs the same process path as the other
  // entry points.
  Nemotron3Chunk chunk{std::vector<float>(chunkFeatures.begin(), chunkFeatures.end()), chunkMelLength, leftOffsetMel,
                       rightOffsetMel};
  return process(chunk);
}

std::vector<Nemotron3Segment> Nemotron3Diarizer::segments(std::span<const float> probabilities, int frameCount,
                                                          int numSpeakers, float threshold, float frameSeconds,
                                                          float minDurationSeconds) {
  std::vector<Nemotron3Segment> found;
  if (numSpeakers <= 0 || frameCount <= 0) return found;
  // Frames the array does not hold count as inactive.
  const int frames = std::min<int>(frameCount, static_cast<int>(probabilities.size() / numSpeakers));
  for (int s = 0; s < numSpeakers; ++s) {
    int start = -1;
    // f runs up to frames inclusive, where it counts as inactive, so a run still active at the end
    // is closed there.
    for (int f = 0; f <= frames; ++f) {
      const bool active =
          f < frames && probabilities[static_cast<std::size_t>(f) * numSpeakers + static_cast<std::size_t>(s)] > threshold;
      if (active && start < 0) start = f;
      if (!active && start >= 0) {
        // Example with frameSeconds 0.01 and minimum 0.05: active frames 3 to 8 close at f 9 as 6
        // frames, or 0.06 s, and give a segment from 0.03 to 0.09 s.
        if (frameSeconds * static_cast<float>(f - start) >= minDurationSeconds) {
          found.push_back({s, frameSeconds * static_cast<float>(start), frameSeconds * static_cast<float>(f)});
        }
        start = -1;
      }
    }
  }
  // found is filled one speaker at a time, so the stable sort keeps equal starts in speaker order.
  std::stable_sort(found.begin(), found.end(),
                   [](const Nemotron3Segment& a, const Nemotron3Segment& b) { return a.startSeconds < b.startSeconds; });
  return found;
}

}  // namespace quenvox::nemotron3
