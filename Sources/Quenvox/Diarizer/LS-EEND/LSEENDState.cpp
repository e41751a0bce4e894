/*
 * Allocates, clears and copies the six recurrent arrays. Storage always comes from
 * ANEMemoryUtils::createAlignedArray, and copies go through strideAwareCopy so padded rows are
 * handled. reset zeroes the full storage byte count, padding included. The two copy methods
 * differ: one allocates new arrays, and the other writes into another state's existing arrays, so
 * output bindings made on those arrays stay in force.
 */
#include "Quenvox/Diarizer/LS-EEND/LSEENDState.hpp"

#include <cstring>

#include "Quenvox/Shared/ANEMemoryUtils.hpp"

namespace quenvox {
namespace {

using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

std::shared_ptr<MLMultiArray> zeros(const std::vector<std::int64_t>& shape) {
  return ANEMemoryUtils::createAlignedArray(shape, MLMultiArrayDataType::float32, true);
}

}  // namespace

LSEENDState::LSEENDState(const LSEENDMetadata& m)
    : encRetKv(zeros({m.encNLayers, 1, m.nHeads, m.headDim(), m.headDim()})),
      encRetScale(zeros({m.encNLayers, 1})),
      encConvCache(zeros({m.encNLayers, 1, m.convKernelSize, m.nUnits})),
      cnnWindow(zeros({1, m.nUnits, 2 * m.convDelay})),
      decRetKv(zeros({m.decNLayers, m.maxNspks, m.nHeads, m.headDim(), m.headDim()})),
      decRetScale(zeros({m.decNLayers, 1})) {}

LSEENDState::LSEENDState(std::shared_ptr<MLMultiArray> encRetKv, std::shared_ptr<MLMultiArray> encRetScale,
                         std::shared_ptr<MLMultiArray> encConvCache, std::shared_ptr<MLMultiArray> cnnWindow,
                         std::shared_ptr<MLMultiArray> decRetKv, std::shared_ptr<MLMultiArray> decRetScale)
    : encRetKv(std::move(encRetKv)),
      encRetScale(std::move(encRetScale)),
      encConvCache(std::move(encConvCache)),
      cnnWindow(std::move(cnnWindow)),
      decRetKv(std::move(decRetKv)),
      decRetScale(std::move(decRetScale)) {}

std::array<std::shared_ptr<MLMultiArray>, 6> LSEENDState::arrays() const {
  // The order must match LSEENDTable::stateInputs, because LSEENDInput pairs the two by index.
  return {encRetKv, encRetScale, encConvCache, cnnWindow, decRetKv, decRetScale};
}

void LSEENDState::reset() const {
  // storageByteCount covers the padded rows, which count * 4 would miss.
  for (const auto& array : arrays()) std::memset(array->dataPointer(), 0, array->storageByteCount());
}

LSEENDState LSEENDState::copy() const {
  const auto copyOf = [](const MLMultiArray& source) {
    // Fresh storage whose row padding may differ from the source's, hence the stride-aware copy.
    auto array = zeros(source.shape());
    ANEMemoryUtils::strideAwareCopy(source, *array);
    return array;
  };
  return {copyOf(*encRetKv), copyOf(*encRetScale), copyOf(*encConvCache),
          copyOf(*cnnWindow), copyOf(*decRetKv),    copyOf(*decRetScale)};
}

// const still writes, because `to` only holds shared pointers to the arrays that receive the
// values.
void LSEENDState::copy(const LSEENDState& to) const {
  const auto from = arrays();
  const auto into = to.arrays();
  for (std::size_t i = 0; i < from.size(); ++i) ANEMemoryUtils::strideAwareCopy(*from[i], *into[i]);
}

}  // namespace quenvox
