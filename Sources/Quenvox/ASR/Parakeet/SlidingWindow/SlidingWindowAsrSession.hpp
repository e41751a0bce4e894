#pragma once

// Live transcription of several audio sources side by side (the microphone and the system
// audio) over one loaded Parakeet model set: each source gets its own sliding-window stream
// (its own recogniser state, buffers and transcript) over the shared models, and may also
// hold one streaming engine of any registered variant, which loads its own models.
//
//   SlidingWindowAsrSession session;
//   auto microphone = session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::streaming);
//   auto system = session.createStream(AudioSource::system, SlidingWindowAsrConfig::streaming);
//   ...
//   session.cleanup();
//
// Threads: operations that load or start something (loading, creating, cleaning up) run one at
// a time, so one source never gets two streams or engines and two loads never race; a
// cancelled token ends the wait for the turn with platform::CancellationError. The getters
// and the removals never wait for them.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "Platform/Concurrency/CancellationToken.hpp"
#include "Platform/Concurrency/OperationGate.hpp"
#include "Quenvox/ASR/Parakeet/AsrModels.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/SlidingWindowAsrConfig.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/StreamingAsrManager.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/Variants/StreamingModelVariant.hpp"
#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/Shared/AudioSource.hpp"

namespace quenvox {

class SlidingWindowAsrSession {
 public:
  // Fetches and loads the model set the streams share; throws the download's and the load's
  // errors. The default fetches the v3 model set (8-bit encoder) into the default model cache
  // when missing and loads it.
  using ModelLoader = std::function<AsrModels(const platform::CancellationToken& cancellation)>;

  explicit SlidingWindowAsrSession(ModelLoader loader = nullptr);
  SlidingWindowAsrSession(const SlidingWindowAsrSession&) = delete;
  SlidingWindowAsrSession& operator=(const SlidingWindowAsrSession&) = delete;

  // Loads the shared model set with the loader, once; later calls keep the loaded set.
  // Download and load errors are thrown and nothing is kept.
  void loadModels(const platform::CancellationToken& cancellation = {});

  // The source's stream; a new one over the shared models (loaded first when needed) when the
  // source has none. An existing stream is returned as it is, `config` not applied. A stream
  // that cannot be loaded or started (SlidingWindowAsrError::invalidConfiguration, ...) is not
  // kept and its error thrown; the shared models stay loaded.
  std::shared_ptr<SlidingWindowAsrManager> createStream(AudioSource source, const SlidingWindowAsrConfig& config,
                                                        const platform::CancellationToken& cancellation = {});
  std::shared_ptr<SlidingWindowAsrManager> getStream(AudioSource source) const;
  // Forgets the source's stream; the stream itself goes on until it is cancelled.
  void removeStream(AudioSource source);
  std::map<AudioSource, std::shared_ptr<SlidingWindowAsrManager>> activeStreams() const;

  // The source's engine; a new engine of `variant` (made by the registry without a model
  // configuration and loaded) when the source has none, whatever variant the existing one is.
  // An engine that fails to load is not kept and its error thrown.
  std::shared_ptr<StreamingAsrManager> createEngine(StreamingModelVariant variant, AudioSource source,
                                                    const platform::CancellationToken& cancellation = {});
  std::shared_ptr<StreamingAsrManager> getEngine(AudioSource source) const;
  // Forgets the source's engine without resetting it.
  void removeEngine(AudioSource source);

  // Cancels every stream, resets every engine (their errors ignored), and forgets them and the
  // shared models: the session is as new. The streams and engines are not cleaned up; their
  // models go with the last reference to them.
  void cleanup();

 private:
  void loadModelsLocked(const platform::CancellationToken& cancellation);

  const AppLogger logger_{"SlidingWindowSession"};
  const ModelLoader loader_;
  platform::OperationGate gate_;

  mutable std::mutex lock_;
  std::optional<AsrModels> loadedModels_;
  std::map<AudioSource, std::shared_ptr<SlidingWindowAsrManager>> streams_;
  std::map<AudioSource, std::shared_ptr<StreamingAsrManager>> engines_;
};

}  // namespace quenvox
