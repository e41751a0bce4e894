#pragma once

// A long-lived synthesis session for one voice: texts are queued from any thread and spoken
// one after another by the session's own generation thread, and every decoded 80 ms frame
// comes out of one unbounded frame stream. The voice is conditioned once per session and
// every chunk starts again from it; the Mimi decoder state and the generator run on across
// chunks and texts. On the ane-state placement the chunks run through a state engine made on
// the first text.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "Platform/Concurrency/CancellationToken.hpp"
#include "Quenvox/TTS/PocketTTS/Pipeline/PocketTtsFrameStream.hpp"
#include "Quenvox/TTS/PocketTTS/Pipeline/PocketTtsStateEngine.hpp"
#include "Quenvox/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"

namespace quenvox::pockettts {

class PocketTtsModelStore;

class PocketTtsSession {
 public:
  using Synth = PocketTtsSynthesizer;

  // The store's placement picks the path: the state engine on aneState with the chunk limit
  // of 512, the cache models otherwise. The cache path conditions the voice here.
  static std::shared_ptr<PocketTtsSession> make(PocketTtsModelStore& store, const PocketTtsVoiceData& voiceData,
                                                float temperature, std::optional<std::uint64_t> seed,
                                                PocketTtsLanguage language);
  // The state-engine path with a requested chunk limit; runs no model.
  static std::shared_ptr<PocketTtsSession> makeStateSession(PocketTtsModelStore& store,
                                                            const PocketTtsVoiceData& voiceData, float temperature,
                                                            std::optional<std::uint64_t> seed,
                                                            PocketTtsLanguage language,
                                                            std::int64_t maxTokensPerChunk);

  PocketTtsSession(const PocketTtsSession&) = delete;
  PocketTtsSession& operator=(const PocketTtsSession&) = delete;
  // A finished session speaks what it was given before it goes; an open one is cancelled.
  ~PocketTtsSession();

  // The output, from any thread; ends after the last text or with the error that stopped it.
  const std::shared_ptr<PocketTtsFrameStream>& frames() const { return frames_; }
  // Queues a text; ignored once the session is finished or cancelled. Never waits.
  void enqueue(const std::string& text);
  // Closes the queue: what is queued is still spoken, then the frames end.
  void finish();
  // Stops generation at its next check, closes the queue and waits for the generation thread
  // (unless called from it).
  void cancel();

  std::int64_t maxTokensPerChunk() const { return maxTokensPerChunk_; }
  std::int64_t voiceCachePosition() const { return voiceCachePosition_; }
  bool isStateful() const { return stateModels_.has_value(); }
  // The ane-state engine, once the first text made it.
  bool hasStateEngine() const;

 private:
  // What the termination hook and the queue share, so the hook never needs the session.
  struct Queue {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::string> texts;
    bool closed = false;
    platform::CancellationSource cancellation;
    void close();
    void cancel();
    std::optional<std::string> next();  // nothing once closed and empty, or cancelled
  };

  PocketTtsSession() = default;
  void start();
  void generateLoop();
  void generateChunk(const Synth::TextChunk& chunk, std::int64_t chunkIndex, std::int64_t chunkCount,
                     std::int64_t utteranceIndex);
  void generateChunkStateful(const Synth::TextChunk& chunk, std::int64_t chunkIndex, std::int64_t chunkCount,
                             std::int64_t utteranceIndex);
  PocketTtsStateEngine& stateEngine();
  const PocketTtsStateEngine::Fp16Snapshot& stateVoiceFp16Snapshot(PocketTtsStateEngine& engine);
  void checkCacheExhaustion(std::int64_t position, std::int64_t remaining, std::int64_t maxFrames,
                            std::optional<std::int64_t> eosStep, std::int64_t window) const;
  void deliver(std::vector<float> samples, std::int64_t step, std::int64_t chunkIndex, std::int64_t chunkCount,
               std::int64_t utteranceIndex);
  bool cancelled() const;

  std::shared_ptr<PocketTtsFrameStream> frames_ = std::make_shared<PocketTtsFrameStream>();
  std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
  std::thread generation_;
  std::thread::id generationId_;  // read without the join lock, which joining holds
  std::mutex joinLock_;

  // Cache path.
  std::shared_ptr<platform::MLModel> condModel_;
  std::shared_ptr<platform::MLModel> condPrefillModel_;
  bool useCondPrefill_ = false;
  std::shared_ptr<platform::MLModel> stepModel_;
  std::shared_ptr<platform::MLModel> flowModel_;
  std::optional<PocketTtsLayerKeys> condLayerKeys_;
  std::optional<PocketTtsLayerKeys> condPrefillLayerKeys_;
  std::optional<PocketTtsLayerKeys> flowlmLayerKeys_;
  std::optional<Synth::KVCacheState> voiceKVSnapshot_;
  // Both paths.
  std::shared_ptr<platform::MLModel> mimiModel_;
  std::optional<PocketTtsMimiKeys> mimiKeys_;
  std::optional<PocketTtsConstantsBundle> constants_;
  Synth::Array bosEmb_;
  float temperature_ = 0.7f;
  PocketTtsLanguage language_ = PocketTtsLanguage::english;
  std::int64_t maxTokensPerChunk_ = 0;
  std::int64_t voiceCachePosition_ = 0;
  Synth::MimiState mimiState_;
  SeededRNG rng_{0};
  // State path.
  std::optional<PocketTtsStateModels> stateModels_;
  std::optional<PocketTtsVoiceData> stateVoiceData_;
  mutable std::mutex engineLock_;
  std::unique_ptr<PocketTtsStateEngine> stateEngine_;
  std::optional<PocketTtsStateEngine::Fp16Snapshot> stateVoiceSnapshot_;
};

}  // namespace quenvox::pockettts
