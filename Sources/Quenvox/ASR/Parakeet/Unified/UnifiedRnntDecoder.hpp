#pragma once

// Greedy transducer decoding of unified encoder frames with a prediction network (an LSTM
// over the last emitted token) and a single-step joint that picks the token. The recurrent
// state and the last token carry over from call to call, so consecutive windows decode as one
// stream; reset() starts afresh. Every emitted token costs one joint and one prediction-network
// call, every blank one joint call: the prediction network is not re-run for blanks.
//
// State convention: (hState, cState) is the state before lastToken was fed, so every decode()
// starts by feeding lastToken once to recover the output the last call ended with.
//
// Not synchronised: one owner uses it at a time.

#include <cstdint>
#include <memory>
#include <vector>

#include "Platform/NeuralRuntime/MLModel.hpp"
#include "Platform/NeuralRuntime/MLMultiArray.hpp"
#include "Quenvox/ASR/Parakeet/Unified/UnifiedConfig.hpp"

namespace quenvox {

class UnifiedRnntDecoder {
 public:
  struct Emission {
    std::int64_t token = 0;
    std::int64_t frame = 0;  // absolute encoder frame
    float prob = 0;          // 0 when the joint reports no probability
    bool operator==(const Emission&) const = default;
  };

  // Zero states and the blank as last token. Throws the runtime's allocation errors.
  UnifiedRnntDecoder(std::shared_ptr<platform::MLModel> decoderModel,
                     std::shared_ptr<platform::MLModel> jointDecisionModel, UnifiedConfig config);

  // Fresh zero states and the blank; nothing changes when an allocation fails.
  void reset();

  // Decodes the local frames [frameBegin, frameEnd) of `encoded` ([1, D, T] float32, read
  // through its strides); local frame 0 is absolute frame `globalFrameOffset`. A frame ends at
  // a blank or after maxSymbolsPerFrame tokens. Model errors are thrown unchanged; a missing
  // output, a range outside 0...T or another encoder layout is ASRError::processingFailed.
  // When a call throws, the state is the one from before it, so the call can be repeated.
  std::vector<Emission> decode(const platform::MLMultiArray& encoded, std::int64_t frameBegin, std::int64_t frameEnd,
                               std::int64_t globalFrameOffset);
  // The same into `emissions`, which is emptied first and keeps its capacity between calls.
  void decode(const platform::MLMultiArray& encoded, std::int64_t frameBegin, std::int64_t frameEnd,
              std::int64_t globalFrameOffset, std::vector<Emission>& emissions);

  const UnifiedConfig& config() const { return config_; }
  std::int32_t lastToken() const { return lastToken_; }
  const std::shared_ptr<platform::MLMultiArray>& hState() const { return hState_; }
  const std::shared_ptr<platform::MLMultiArray>& cState() const { return cState_; }

 private:
  struct DecoderStep {
    std::shared_ptr<platform::MLMultiArray> decoderOutput;
    std::shared_ptr<platform::MLMultiArray> hidden;
    std::shared_ptr<platform::MLMultiArray> cell;
  };

  std::shared_ptr<platform::MLMultiArray> zeroState() const;
  DecoderStep runDecoder(std::int32_t token, const std::shared_ptr<platform::MLMultiArray>& h,
                         const std::shared_ptr<platform::MLMultiArray>& c);
  // Copies frame t of the encoder output into the [1, D, 1] step input.
  void extractEncoderStep(const platform::MLMultiArray& encoded, std::int64_t timeIndex);

  std::shared_ptr<platform::MLModel> decoderModel_;
  std::shared_ptr<platform::MLModel> jointDecisionModel_;
  UnifiedConfig config_;
  std::shared_ptr<platform::MLMultiArray> hState_;
  std::shared_ptr<platform::MLMultiArray> cState_;
  std::int32_t lastToken_;
  // Scratch inputs rewritten before every model call (the calls are synchronous).
  std::shared_ptr<platform::MLMultiArray> targets_;       // [1, 1] int32
  std::shared_ptr<platform::MLMultiArray> targetLength_;  // [1] int32, always 1
  std::shared_ptr<platform::MLMultiArray> encoderStep_;   // [1, D, 1] float32
};

}  // namespace quenvox
