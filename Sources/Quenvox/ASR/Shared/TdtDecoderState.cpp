/*
 * Builds, copies and refreshes the prediction network's recurrent state. The constructor allocates
 * and zeroes aligned hidden and cell arrays. make wraps it and ends the process on failure.
 * deepCopy duplicates the arrays' contents, and update swaps in the arrays a decoder run produced.
 */
#include "Quenvox/ASR/Shared/TdtDecoderState.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "Quenvox/Shared/ANEMemoryUtils.hpp"
#include "Quenvox/Shared/ASRConstants.hpp"
#include "Quenvox/Shared/MLMultiArrayExtensions.hpp"

namespace quenvox {

using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

TdtDecoderState::TdtDecoderState(std::int64_t decoderLayers) {
  // Layer count first, then batch 1, then the decoder hidden size.
  const std::vector<std::int64_t> shape{decoderLayers, 1, ASRConstants::decoderHiddenSize};
  hiddenState = ANEMemoryUtils::createAlignedArray(shape, MLMultiArrayDataType::float32, true);
  cellState = ANEMemoryUtils::createAlignedArray(shape, MLMultiArrayDataType::float32, true);
  // Both arrays start as zeros, so the first decode begins from an empty recurrent state.
  resetData(*hiddenState, 0);
  resetData(*cellState, 0);
}

TdtDecoderState TdtDecoderState::make(std::int64_t decoderLayers) noexcept {
  try {
    return TdtDecoderState(decoderLayers);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "Failed to allocate decoder state: %s\n", error.what());
  } catch (...) {
    std::fprintf(stderr, "Failed to allocate decoder state: an unknown error occurred\n");
  }
  // Reached only after an error was reported; abort does not return, so no state is produced.
  std::abort();
}

TdtDecoderState TdtDecoderState::deepCopy(const TdtDecoderState& from) {
  // The private default constructor leaves predictorOutput null, so the copy carries no cached
  // projection.
  TdtDecoderState copy;
  // Plain arrays of the source's shape, not the aligned allocation the constructor uses.
  copy.hiddenState = MLMultiArray::make(from.hiddenState->shape(), MLMultiArrayDataType::float32);
  copy.cellState = MLMultiArray::make(from.cellState->shape(), MLMultiArrayDataType::float32);
  copyData(*copy.hiddenState, *from.hiddenState);
  copyData(*copy.cellState, *from.cellState);
  copy.lastToken = from.lastToken;
  copy.timeJump = from.timeJump;
  return copy;
}

void TdtDecoderState::update(const platform::MLFeatureProvider& output) {
  if (const auto hidden = output.featureValue(hiddenOutputName); hidden && hidden->multiArrayValue()) {
    // Repoints the field at the output's array rather than copying into the old one; other state
    // values still holding the old array keep it.
    hiddenState = hidden->multiArrayValue();
  }
  if (const auto cell = output.featureValue(cellOutputName); cell && cell->multiArrayValue()) {
    cellState = cell->multiArrayValue();
  }
}

}  // namespace quenvox
