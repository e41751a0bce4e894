#pragma once

// The recurrent state of the transducer's prediction network (an LSTM) between decode calls
// of one piece of audio. The arrays are shared by reference: copying a state value shares
// them, and decoding writes the new hidden and cell values into them in place. Only
// deepCopy() gives independent arrays. Two decodes must never run at once on states that
// share arrays.

#include <cstdint>
#include <memory>
#include <optional>

#include "Platform/NeuralRuntime/MLFeatureProvider.hpp"
#include "Platform/NeuralRuntime/MLMultiArray.hpp"

namespace quenvox {

struct TdtDecoderState {
  // The decoder model's state features.
  static constexpr const char* hiddenInputName = "h_in";
  static constexpr const char* cellInputName = "c_in";
  static constexpr const char* hiddenOutputName = "h_out";
  static constexpr const char* cellOutputName = "c_out";

  // [layers, 1, 640] float32 each: fed to the decoder model as "h_in"/"c_in", written back
  // from "h_out"/"c_out".
  std::shared_ptr<platform::MLMultiArray> hiddenState;
  std::shared_ptr<platform::MLMultiArray> cellState;
  // The last token fed to the decoder model (emitted or suppressed); the next call feeds it
  // again when it has no cached projection.
  std::optional<std::int64_t> lastToken;
  // A cached decoder projection ("decoder" output) for lastToken; null when absent.
  std::shared_ptr<platform::MLMultiArray> predictorOutput;
  // How far past the end of its frames the last decode call ended; absent after a last chunk.
  std::optional<std::int64_t> timeJump;

  // A fresh state: two zeroed aligned arrays of [decoderLayers, 1, 640], nothing else.
  // Throws the allocator's error.
  explicit TdtDecoderState(std::int64_t decoderLayers);
  // The same for callers that cannot handle an error: a failure ends the process with
  // "Failed to allocate decoder state: " and the error's description.
  static TdtDecoderState make(std::int64_t decoderLayers) noexcept;
  // A copy with arrays of its own (plain, unpadded), the same last token and time jump, and
  // no cached projection. Throws the runtime's error.
  static TdtDecoderState deepCopy(const TdtDecoderState& from);

  // Takes the "h_out" and "c_out" arrays of a decoder model's output as the new hidden and
  // cell arrays; a name the output lacks leaves its field as it was.
  void update(const platform::MLFeatureProvider& output);

 private:
  TdtDecoderState() = default;
};

}  // namespace quenvox
