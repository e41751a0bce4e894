#pragma once

// The flow-LM of the ane-state placement: one multifunction bundle whose "prefill" and
// "generate" functions keep the attention caches in shared model state. The engine drives
// both and moves the half-precision key and value buffers in and out as snapshots, so a voice
// is prefilled once and each chunk starts again from it. One caller at a time.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Core/Error.hpp"
#include "Platform/NeuralRuntime/MLModel.hpp"
#include "Platform/NeuralRuntime/MLState.hpp"
#include "Quenvox/TTS/PocketTTS/Assets/PocketTtsVoiceData.hpp"

namespace quenvox::pockettts {

struct PocketTtsStateModels {
  std::shared_ptr<platform::MLModel> prefill;
  std::shared_ptr<platform::MLModel> generate;
};

class PocketTtsStateEngine {
 public:
  static constexpr std::int64_t bufferElements = 512 * 1024;

  struct Fp16Snapshot {
    std::vector<std::vector<std::uint16_t>> kBuffers;
    std::vector<std::vector<std::uint16_t>> vBuffers;
    float position = 0;
    bool operator==(const Fp16Snapshot&) const = default;
  };

  class StateError : public platform::Error {
   public:
    enum class Kind { stateBufferMismatch, unsupportedStateLayout, missingOutput };
    static StateError stateBufferMismatch(std::string name, std::int64_t expected, std::int64_t actual) {
      return {Kind::stateBufferMismatch, std::move(name), expected, actual};
    }
    static StateError unsupportedStateLayout(std::string name) { return {Kind::unsupportedStateLayout, std::move(name), 0, 0}; }
    static StateError missingOutput(std::string name) { return {Kind::missingOutput, std::move(name), 0, 0}; }
    Kind kind() const { return kind_; }
    const std::string& name() const { return name_; }
    std::int64_t expected() const { return expected_; }
    std::int64_t actual() const { return actual_; }
    std::string localizedDescription() const override;

   private:
    StateError(Kind kind, std::string name, std::int64_t expected, std::int64_t actual)
        : kind_(kind), name_(std::move(name)), expected_(expected), actual_(actual) {}
    Kind kind_;
    std::string name_;
    std::int64_t expected_;
    std::int64_t actual_;
  };

  struct Frame {
    std::vector<float> latent;
    float eosLogit = 0;
  };

  // A fresh state from the generate function; `state` replaces it (tests of buffer layouts).
  PocketTtsStateEngine(PocketTtsStateModels models, std::int64_t layers,
                       std::shared_ptr<platform::MLState> state = nullptr);

  float position() const { return position_; }

  void reset(const Fp16Snapshot& snapshot);
  void resetToZero();
  Fp16Snapshot captureSnapshot() const;
  void prefill(const std::vector<float>& flatConditioning, std::int64_t tokenCount);
  Frame generateFrame(const std::vector<float>& sequence, const std::vector<float>& noise);

  static Fp16Snapshot fp16Snapshot(const PocketTtsVoiceCacheSnapshot& snapshot, std::int64_t layers);
  static bool isContiguous(const std::vector<std::int64_t>& shape, const std::vector<std::int64_t>& strides);

 private:
  void writeStateBuffer(const std::vector<std::uint16_t>& values, const std::string& name);
  std::vector<std::uint16_t> readStateBuffer(const std::string& name) const;

  PocketTtsStateModels models_;
  std::shared_ptr<platform::MLState> state_;
  std::int64_t layers_;
  float position_ = 0;
};

}  // namespace quenvox::pockettts
