#pragma once

// Model arrays laid out for the neural accelerator: memory on a 64-byte boundary, innermost
// rows padded to whole tiles of 16 elements (in the strides), optional zero fill; stride-aware
// copies, views into existing arrays and float32-to-float16 conversion. Stateless.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Core/Error.hpp"
#include "Platform/NeuralRuntime/MLMultiArray.hpp"

namespace quenvox {

struct ANEMemoryUtils {
  static constexpr int aneAlignment = 64;
  static constexpr int aneTileSize = 16;

  class ANEMemoryError : public platform::Error {
   public:
    enum class Kind { allocationFailed, invalidShape, unsupportedDataType };
    static ANEMemoryError allocationFailed() { return ANEMemoryError(Kind::allocationFailed); }
    static ANEMemoryError invalidShape() { return ANEMemoryError(Kind::invalidShape); }
    static ANEMemoryError unsupportedDataType() { return ANEMemoryError(Kind::unsupportedDataType); }
    Kind kind() const { return kind_; }
    std::string localizedDescription() const override;
    bool operator==(const ANEMemoryError& other) const { return kind_ == other.kind_; }

   private:
    explicit ANEMemoryError(Kind kind) : kind_(kind) {}
    Kind kind_;
  };

  // Padded strides: (2, 3, 20) gives (96, 32, 1); a one-dimensional shape gives (1); an empty
  // shape none. Throws invalidShape for a negative dimension or strides beyond 64 bits.
  static std::vector<std::int64_t> calculateOptimalStrides(const std::vector<std::int64_t>& shape);
  // 2 bytes for float16, 8 for float64, 4 for the others.
  static std::size_t getElementSize(platform::MLMultiArrayDataType dataType);

  // A new array owning fresh aligned memory (span x element size, rounded up to 64 bytes, at
  // least 64) with the padded strides. Throws allocationFailed when the memory cannot be had,
  // invalidShape for a negative dimension, and the runtime's error when it refuses the array.
  static std::shared_ptr<platform::MLMultiArray> createAlignedArray(const std::vector<std::int64_t>& shape,
                                                                    platform::MLMultiArrayDataType dataType,
                                                                    bool zeroClear);
  // A view into `source` starting `offset` elements in, with the given strides or the padded
  // strides of `shape`. The view shares the source's memory and keeps the source alive.
  // Throws invalidShape when the view would reach past the source's span, and for a source
  // with a reversed (negative-stride) axis.
  static std::shared_ptr<platform::MLMultiArray> createZeroCopyView(
      const std::shared_ptr<platform::MLMultiArray>& source, std::int64_t offset, const std::vector<std::int64_t>& shape,
      const std::optional<std::vector<std::int64_t>>& strides = std::nullopt);
  // Copies the elements of one array into another of the same shape and element type,
  // honouring both arrays' strides (innermost strides must be 1, none negative). Throws
  // invalidShape when the arrays do not meet that.
  static void strideAwareCopy(const platform::MLMultiArray& from, platform::MLMultiArray& to);
  // A new float16 array (padded layout) with the values of a float32 array. Throws
  // unsupportedDataType for any other source type.
  static std::shared_ptr<platform::MLMultiArray> convertToFloat16(const platform::MLMultiArray& source);
};

}  // namespace quenvox
