#pragma once

// Greedy transducer (RNN-T) decoding of the end-of-utterance engine's encoder frames, which
// stops as soon as the joint chooses the end-of-utterance token. Drives either the prediction
// network and the joint with decision (two dispatches per step) or one fused model (one
// dispatch). The prediction network's state and the last emitted token carry over from one
// call to the next, so consecutive windows of a stream decode as one token sequence.
//
// State convention: (hState, cState) is the state before lastToken was fed; every step feeds
// (lastToken, hState, cState) and gets back the output for lastToken with the state after it.
//
// Not synchronised: its owner uses it from one operation at a time.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "Platform/NeuralRuntime/MLModel.hpp"
#include "Platform/NeuralRuntime/MLMultiArray.hpp"

namespace quenvox {

class RnntDecoder {
 public:
  struct DecodeResult {
    std::vector<std::int64_t> tokenIds;     // never blank, never the end-of-utterance token
    std::vector<std::int64_t> tokenFrames;  // frame of each token within the given encoder output
    bool eouDetected = false;               // decoding stopped on the end-of-utterance token
  };

  // What carries over from one call to the next.
  struct State {
    std::shared_ptr<platform::MLMultiArray> hState;  // [1, 1, 640] float32
    std::shared_ptr<platform::MLMultiArray> cState;
    std::int32_t lastToken = 0;
  };

  // Zero state, last token the blank. The fused model may be null.
  RnntDecoder(std::shared_ptr<platform::MLModel> decoderModel, std::shared_ptr<platform::MLModel> jointModel,
              std::shared_ptr<platform::MLModel> fusedModel = nullptr);

  // Zero state and the blank as last token; the models stay.
  void resetState();
  const State& state() const { return state_; }
  void restore(State state) { state_ = std::move(state); }
  bool usesFusedModel() const { return fusedModel_ != nullptr; }

  // Decodes frames skipFrames ..< min(T, validOutLen) of a [1, H, T] encoder output, at most
  // two tokens per frame, and stops at the end-of-utterance token (the state stays as it was
  // before that step). `timeOffset` does not affect decoding. Throws RnntDecoderError for a
  // missing model output, ASRError::processingFailed for a malformed one, and the runtime's
  // errors; a failed call leaves the state as it was when the call began, so a retry of the
  // same frames neither loses nor repeats a token.
  DecodeResult decodeWithEOU(const platform::MLMultiArray& encoderOutput, std::int64_t timeOffset,
                             std::int64_t skipFrames, std::optional<std::int64_t> validOutLen);

 private:
  struct Step {
    std::int32_t token;
    std::shared_ptr<platform::MLMultiArray> hOut, cOut;
  };

  Step referenceStep(const std::shared_ptr<platform::MLMultiArray>& frame) const;
  Step fusedStep(const std::shared_ptr<platform::MLMultiArray>& frame) const;
  static State zeroState();

  std::shared_ptr<platform::MLModel> decoderModel_;
  std::shared_ptr<platform::MLModel> jointModel_;
  std::shared_ptr<platform::MLModel> fusedModel_;
  std::shared_ptr<platform::MLMultiArray> targetLength_;  // [1] int32 = 1, never written after creation
  State state_;
};

}  // namespace quenvox
