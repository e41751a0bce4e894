/*
 * Runs the joint model at one encoder frame and reads back its decision, brings the decoder's
 * projection into the joint's [1, 640, 1] input layout, and reads optional list outputs of a model
 * result. runJointPrepared writes the frame into the provider's reusable encoder-step array in
 * place. It then binds the three caller-owned one-element arrays as output backings in
 * predictionOptions, runs the prediction, and checks each decision output's count and element type
 * before reading it. Every malformed shape, type or stride is thrown as
 * ASRError::processingFailed.
 */
#include "Quenvox/ASR/Parakeet/TdtModelInference.hpp"

#include <limits>

#include "Quenvox/ASR/Parakeet/ParakeetModelTable.hpp"
#include "Quenvox/ASR/Parakeet/ParakeetShapes.hpp"
#include "Quenvox/ASR/Shared/ASRError.hpp"
#include "Quenvox/Shared/ANEMemoryUtils.hpp"
#include "Quenvox/Shared/MLMultiArrayExtensions.hpp"

namespace quenvox {

namespace table = ParakeetModelTable;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

namespace {

// Both strides handed to stridedCopy are checked against this range first.
bool fitsInt32(std::int64_t value) {
  return value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max();
}

// "1x640x2".
std::string dimensionsText(const std::vector<std::int64_t>& shape) {
  std::string text;
  // Dimensions are joined with "x" and no separator comes before the first, so {1, 640, 2} gives
  // "1x640x2".
  for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? "x" : "") + std::to_string(shape[i]);
  return text;
}

std::string typeMismatch(const char* expected, const std::string& key, MLMultiArrayDataType type) {
  // The received type is reported by its raw numeric value.
  return std::string("Expected ") + expected + " for " + key + ", got " + std::to_string(platform::rawValue(type));
}

// The array of a list output when its elements are of the wanted type.
std::shared_ptr<MLMultiArray> listOutput(const platform::MLFeatureProvider& result, const std::string& key,
                                         MLMultiArrayDataType type, const char* typeName) {
  const auto value = result.featureValue(key);
  // A missing feature means the optional list was not produced, which is an empty result and not
  // an error.
  if (!value) return nullptr;
  auto array = value->multiArrayValue();
  // A feature that exists but holds no array also returns null. An array of the wrong element type
  // throws instead of having its bits read as the wanted type.
  if (array && array->dataType() != type) throw ASRError::processingFailed(typeMismatch(typeName, key, array->dataType()));
  return array;
}

// Element i of an array by its logical index, through its strides.
template <class T>
T elementAt(const MLMultiArray& array, std::int64_t index) {
  // The pointer is indexed by the storage offset of the logical index, not by the index itself, so
  // a strided or padded output is read at its real positions.
  return static_cast<const T*>(array.dataPointer())[array.offsetOfLinearIndex(index)];
}

template <class T>
std::vector<T> elements(const MLMultiArray& array) {
  // The vector is sized to count() up front and filled in logical order, so it is contiguous
  // whatever the source layout.
  std::vector<T> values(static_cast<std::size_t>(array.count()));
  for (std::int64_t i = 0; i < array.count(); ++i) values[static_cast<std::size_t>(i)] = elementAt<T>(array, i);
  return values;
}

// One decision output: present, one element, of its element type.
std::shared_ptr<MLMultiArray> decisionOutput(const platform::MLFeatureProvider& result, const char* key) {
  const auto value = result.featureValue(key);
  auto array = value ? value->multiArrayValue() : nullptr;
  // Unlike listOutput, a missing feature or a non-array feature throws here, because all three
  // decision outputs are required.
  if (!array) throw ASRError::processingFailed(std::string("Joint decision output missing ") + key);
  return array;
}

}  // namespace

TdtJointDecision TdtModelInference::runJointPrepared(const EncoderFrameView& encoderFrames, std::int64_t timeIndex,
                                                     const platform::MLModel& model,
                                                     const ReusableJointInputProvider& inputProvider,
                                                     const std::shared_ptr<MLMultiArray>& tokenIdBacking,
                                                     const std::shared_ptr<MLMultiArray>& tokenProbBacking,
                                                     const std::shared_ptr<MLMultiArray>& durationBacking,
                                                     bool needsTopK) {
  MLMultiArray& encoderStep = *inputProvider.encoderStep();
  const std::vector<std::int64_t> expected{1, encoderFrames.hiddenSize, 1};
  // The step must be exactly one frame of the view's hidden size. The frame is written starting at
  // the step's origin offset and stepping by its hidden-axis stride, strides()[1], so padding in
  // the step is respected.
  if (encoderStep.shape() != expected || encoderStep.dataType() != MLMultiArrayDataType::float32) {
    throw ASRError::processingFailed("Prepared encoder step shape mismatch: " + dimensionsText(encoderStep.shape()));
  }
  encoderFrames.copyFrame(timeIndex, static_cast<float*>(encoderStep.dataPointer()) + encoderStep.originOffset(),
                          encoderStep.strides()[1]);
  prefetchToNeuralEngine(encoderStep);
  // The decoder step is not rewritten here; it holds whatever projection the caller last placed in
  // it.
  prefetchToNeuralEngine(*inputProvider.decoderStep());

  auto& bindings = predictionOptions.outputBackings;
  const auto bound = [&](const char* name, const std::shared_ptr<MLMultiArray>& array) {
    const auto found = bindings.find(name);
    return found != bindings.end() && found->second == array;
  };
  // predictionOptions persists across calls. When it already binds exactly these three arrays
  // under their names it is reused as is; any other map is replaced whole.
  if (bindings.size() != 3 || !bound(table::tokenId, tokenIdBacking) || !bound(table::tokenProb, tokenProbBacking) ||
      !bound(table::duration, durationBacking)) {
    bindings = {{table::tokenId, tokenIdBacking}, {table::tokenProb, tokenProbBacking}, {table::duration, durationBacking}};
  }
  const auto result = model.prediction(inputProvider, predictionOptions);

  const auto tokenId = decisionOutput(*result, table::tokenId);
  const auto tokenProb = decisionOutput(*result, table::tokenProb);
  const auto duration = decisionOutput(*result, table::duration);
  // Each decision must hold exactly one element, since only element 0 is read below.
  if (tokenId->count() != 1 || tokenProb->count() != 1 || duration->count() != 1) {
    throw ASRError::processingFailed("Joint decision returned unexpected tensor shapes");
  }
  // The element types are checked too: the bits of one type are never read as another.
  if (tokenId->dataType() != MLMultiArrayDataType::int32) {
    throw ASRError::processingFailed(typeMismatch("Int32", table::tokenId, tokenId->dataType()));
  }
  if (tokenProb->dataType() != MLMultiArrayDataType::float32) {
    throw ASRError::processingFailed(typeMismatch("Float32", table::tokenProb, tokenProb->dataType()));
  }
  if (duration->dataType() != MLMultiArrayDataType::int32) {
    throw ASRError::processingFailed(typeMismatch("Int32", table::duration, duration->dataType()));
  }
  TdtJointDecision decision;
  // The int32 values widen into int64 fields. The probability is kept as the model gave it,
  // without clamping.
  decision.label = elementAt<std::int32_t>(*tokenId, 0);
  decision.probability = elementAt<float>(*tokenProb, 0);
  decision.durationBin = elementAt<std::int32_t>(*duration, 0);

  // Top-K lists are read only when asked for. Both absent leaves the optionals empty, while one
  // without the other, or lists of unequal length, throws.
  if (needsTopK) {
    auto ids = extractInt32Array(*result, table::topKIds);
    auto logits = extractFloat32Array(*result, table::topKLogits);
    if (ids.has_value() != logits.has_value()) {
      throw ASRError::processingFailed(
          "Joint decision top-K outputs must be present as a pair (top_k_ids + top_k_logits)");
    }
    if (ids && ids->size() != logits->size()) {
      throw ASRError::processingFailed("Joint decision top-K length mismatch: " + std::to_string(ids->size()) + " vs " +
                                       std::to_string(logits->size()));
    }
    decision.topKIds = std::move(ids);
    decision.topKLogits = std::move(logits);
  }
  return decision;
}

std::shared_ptr<MLMultiArray> TdtModelInference::normalizeDecoderProjection(const MLMultiArray& projection,
                                                                            const std::shared_ptr<MLMultiArray>& destination) {
  constexpr std::int64_t width = table::decoderHiddenSize;
  const auto& shape = projection.shape();
  if (shape.size() != 3) throw ASRError::processingFailed("Invalid decoder projection rank: " + parakeet::listText(shape));
  if (shape[0] != 1) throw ASRError::processingFailed("Unsupported decoder batch dimension: " + std::to_string(shape[0]));
  if (projection.dataType() != MLMultiArrayDataType::float32) {
    throw ASRError::processingFailed("Unsupported decoder projection type: " +
                                     std::string(platform::name(projection.dataType())));
  }
  // [1, 1, 640] is tested first.
  std::size_t timeAxis = 1, hiddenAxis = 2;
  // When hidden size sits in the last dimension, [1, 1, 640] is assumed. Otherwise it must sit in
  // the middle, and the axes swap to [1, 640, 1]. A shape such as [1, 640, 640] takes the first
  // branch and is then rejected by the time-axis check.
  if (shape[2] != width) {
    if (shape[1] != width) {
      throw ASRError::processingFailed("Decoder projection hidden size mismatch: " + parakeet::listText(shape));
    }
    timeAxis = 2;
    hiddenAxis = 1;
  }
  // Exactly one time step is accepted. [1, 640, 1] gives time axis 2 of size 1 and passes, while
  // [1, 640, 2] fails.
  if (shape[timeAxis] != 1) throw ASRError::processingFailed("Decoder projection time axis must be 1: " + parakeet::listText(shape));

  std::shared_ptr<MLMultiArray> target = destination;
  if (target) {
    // A given destination must already be [1, 640, 1] float32, but its strides may differ, which
    // is why the copy uses the target's own stride.
    if (target->dataType() != MLMultiArrayDataType::float32 || target->shape() != std::vector<std::int64_t>{1, width, 1}) {
      throw ASRError::processingFailed("Prepared decoder step shape mismatch: " + dimensionsText(target->shape()));
    }
  } else {
    // Without a destination, a new aligned array is created on every call.
    target = ANEMemoryUtils::createAlignedArray({1, width, 1}, MLMultiArrayDataType::float32, true);
  }
  // Only the hidden-axis stride of each side matters, because every other axis has size 1.
  const std::int64_t destinationStride = target->strides()[1];
  const std::int64_t sourceStride = projection.strides()[hiddenAxis];
  if (!fitsInt32(destinationStride)) throw ASRError::processingFailed("Decoder destination stride exceeds supported range");
  if (!fitsInt32(sourceStride)) throw ASRError::processingFailed("Decoder projection stride exceeds supported range");
  // Copies width values from each array's origin offset, stepping through the source and the
  // target by their own strides.
  parakeet::stridedCopy(static_cast<const float*>(projection.dataPointer()) + projection.originOffset(), sourceStride,
                        static_cast<float*>(target->dataPointer()) + target->originOffset(), destinationStride, width);
  return target;
}

std::optional<std::vector<int>> TdtModelInference::extractInt32Array(const platform::MLFeatureProvider& result,
                                                                     const std::string& key) {
  const auto array = listOutput(result, key, MLMultiArrayDataType::int32, "Int32");
  if (!array) return std::nullopt;
  return elements<std::int32_t>(*array);
}

std::optional<std::vector<float>> TdtModelInference::extractFloat32Array(const platform::MLFeatureProvider& result,
                                                                         const std::string& key) {
  const auto array = listOutput(result, key, MLMultiArrayDataType::float32, "Float32");
  if (!array) return std::nullopt;
  return elements<float>(*array);
}

}  // namespace quenvox
