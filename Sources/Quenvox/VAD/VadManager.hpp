#pragma once

// The frame-level voice-activity detector: one compiled model that takes 256 ms of 16 kHz
// audio with a short context and a recurrent state, and gives a speech probability and the
// next state. On top of the window inference: the probability run over whole audio, offline
// speech segments and streaming speech events.
//
// The manager keeps no per-stream state: callers pass the recurrent state (or the stream
// state) with each window, so one manager serves any number of streams. Inference calls are
// serialised on the manager because its input arrays are reused from window to window.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "Platform/AudioConversion/AudioPCMBuffer.hpp"
#include "Platform/NeuralRuntime/MLModel.hpp"
#include "Quenvox/Shared/ANEMemoryOptimizer.hpp"
#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/Shared/AudioConverter.hpp"
#include "Quenvox/Shared/Download/DownloadProgress.hpp"
#include "Quenvox/VAD/VadConfig.hpp"
#include "Quenvox/VAD/VadConstants.hpp"
#include "Quenvox/VAD/VadResult.hpp"
#include "Quenvox/VAD/VadSegment.hpp"
#include "Quenvox/VAD/VadSegmentationConfig.hpp"
#include "Quenvox/VAD/VadStreamResult.hpp"

namespace quenvox {

class VadManager {
 public:
  static constexpr int sampleRate = VadConstants::sampleRate;
  static constexpr std::int64_t chunkSize = VadConstants::chunkSize;

  // Loads the model from the "Models" folder of the default base folder (defaultVadBaseFolder),
  // fetching it from the hub when missing (never in offline mode), with one purge and
  // re-download when a cached copy fails to load. Throws the hub's and the runtime's errors,
  // or VadError::modelLoadingFailed.
  explicit VadManager(VadConfig config = VadConfig::defaultConfig, DownloadProgressHandler progressHandler = nullptr);
  // The same with `modelDirectory` as the base folder (the cache is its "Models" folder).
  VadManager(VadConfig config, const std::filesystem::path& modelDirectory,
             DownloadProgressHandler progressHandler = nullptr);
  // Over an already loaded model. Never fails; a null model leaves the manager unavailable.
  VadManager(VadConfig config, std::shared_ptr<platform::MLModel> vadModel);

  VadManager(const VadManager&) = delete;
  VadManager& operator=(const VadManager&) = delete;

  bool isAvailable() const { return vadModel_ != nullptr; }
  const VadConfig& currentConfig() const { return config_; }

  // One window of 16 kHz mono samples, normalised to exactly 4096: a longer one is cut, a
  // shorter one extended by repeating its last sample (zeros when empty). Samples that are
  // not finite count as silence (0). Without a state the initial one is used. Throws
  // VadError::notInitialized without a model, VadError::modelProcessingFailed when the
  // prediction fails or its outputs are missing or too short.
  VadResult processChunk(std::span<const float> chunk, const VadState& inputState = VadState::initial());

  // One result per 4096-sample window, the state carried from window to window; the last
  // window may be shorter. Empty audio gives no results. The first failing window ends the
  // run with its error.
  std::vector<VadResult> process(std::span<const float> samples);
  // A whole audio file, converted to 16 kHz mono first (conversion errors pass unchanged).
  std::vector<VadResult> process(const std::filesystem::path& audioFile);
  // A PCM buffer, used as it is in the target format, converted otherwise.
  std::vector<VadResult> process(const platform::AudioPCMBuffer& buffer);

  // Speech segments of whole audio, in time order. Throws std::invalid_argument for a
  // configuration outside its limits, and the errors of the probability run.
  std::vector<VadSegment> segmentSpeech(std::span<const float> samples,
                                        const VadSegmentationConfig& config = VadSegmentationConfig::defaultConfig);
  // Segments from existing results (one per 4096-sample window, in order) of audio of
  // `totalSamples` samples; nothing for no results or a total of 0 or less.
  std::vector<VadSegment> segmentSpeech(const std::vector<VadResult>& results, std::int64_t totalSamples,
                                        const VadSegmentationConfig& config = VadSegmentationConfig::defaultConfig) const;
  // The samples of each segment of segmentSpeech, in order.
  std::vector<std::vector<float>> segmentSpeechAudio(
      std::span<const float> samples, const VadSegmentationConfig& config = VadSegmentationConfig::defaultConfig);

  // Not triggered, no pending silence, nothing processed, the initial model state.
  static VadStreamState makeStreamState() { return VadStreamState::initial(); }
  // One window of a live stream (normally 4096 samples; any length is normalised as by
  // processChunk, while positions advance by the window's own length) with the state the
  // previous call returned. Gives the next state, at most one event at an absolute sample
  // position, and the window's probability. On an error the caller's state stays valid.
  VadStreamResult processStreamingChunk(std::span<const float> chunk, const VadStreamState& state,
                                        const VadSegmentationConfig& config = VadSegmentationConfig::defaultConfig,
                                        bool returnSeconds = false, int timeResolution = 1);

 private:
  void loadModel(const std::filesystem::path& modelsFolder, const DownloadProgressHandler& progressHandler);
  // Runs the windows of whole audio in order, each with the state the previous one gave.
  void forEachWindow(std::span<const float> samples, const std::function<void(const VadResult&)>& take);
  // The probability of every window.
  std::vector<float> probabilities(std::span<const float> samples);

  AppLogger logger_;
  VadConfig config_;
  AudioConverter audioConverter_;
  ANEMemoryOptimizer memoryOptimizer_;
  std::shared_ptr<platform::MLModel> vadModel_;
  // Held for one window's inference: the pooled input arrays are filled, read by the model
  // and refilled by the next window. The model never calls back into the manager.
  std::mutex inferenceLock_;
};

}  // namespace quenvox
