#pragma once

// The contract of every streaming speech engine: load the models, append audio buffers as they
// arrive, decode what is buffered, read the partial text, finish for the final text, reset
// for a new utterance, clean up.
//
//   engine.loadModels();
//   engine.setPartialTranscriptCallback([](const std::string& text) { show(text); });
//   while (auto buffer = microphone.next()) {
//     engine.appendAudio(*buffer);      // converts and queues; never waits for decoding
//     engine.processBufferedAudio();    // decodes every complete chunk
//   }
//   const std::string text = engine.finish();
//
// Threads: an engine runs its operations one at a time (a second caller waits its turn, and a
// cancelled token ends that wait with platform::CancellationError). appendAudio() and the
// getters never wait for an operation, so an audio thread may call appendAudio() while
// another thread decodes. The partial-transcript callback is called on the thread that runs
// the decoding operation, while it holds the engine: it may read the engine's getters but
// must not start another operation on the same engine.

#include <functional>
#include <string>

#include "Platform/AudioConversion/AudioPCMBuffer.hpp"
#include "Platform/Concurrency/CancellationToken.hpp"

namespace quenvox {

class StreamingAsrManager {
 public:
  using PartialTranscriptCallback = std::function<void(const std::string& transcript)>;

  virtual ~StreamingAsrManager() = default;

  // A human-readable name of the running engine, built from its configuration.
  virtual std::string displayName() const = 0;
  // Fetches the engine's model files into the default model cache when missing and loads
  // them. Download and load failures are thrown unchanged. Must complete before decoding.
  virtual void loadModels(const platform::CancellationToken& cancellation = {}) = 0;
  // Converts the buffer to 16 kHz mono float samples (a buffer already in that format is
  // copied) and queues them; decodes nothing. A conversion error is thrown and nothing is
  // queued.
  virtual void appendAudio(const platform::AudioPCMBuffer& buffer) = 0;
  // Decodes every complete chunk of the pending audio and keeps the rest; a cancelled token
  // stops between chunks.
  virtual void processBufferedAudio(const platform::CancellationToken& cancellation = {}) = 0;
  // Decodes what is still pending and returns the final transcript.
  virtual std::string finish(const platform::CancellationToken& cancellation = {}) = 0;
  // Forgets pending audio, tokens, transcript and recurrent state; the models stay loaded.
  virtual void reset() = 0;
  // Resets and releases the models; loadModels() is needed again afterwards. Never throws.
  virtual void cleanup() = 0;
  // Replaces any earlier callback; it receives the current partial transcript.
  virtual void setPartialTranscriptCallback(PartialTranscriptCallback callback) = 0;
  // The current partial transcript, without decoding new audio.
  virtual std::string getPartialTranscript() const = 0;
};

}  // namespace quenvox
