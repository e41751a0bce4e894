#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <type_traits>

namespace testsupport {

// The bytes of a binary fixture file, built by appending values in little-endian order (the
// order of every machine the tests run on, so values are copied as they lie in memory).
class ByteBuffer {
 public:
  template <typename T>
  void put(T value) {
    static_assert(std::is_arithmetic_v<T>);
    bytes_.append(reinterpret_cast<const char*>(&value), sizeof value);
  }
  void putBytes(std::string_view bytes) { bytes_.append(bytes); }
  void putBytes(const void* data, std::size_t size) {
    bytes_.append(static_cast<const char*>(data), size);
  }
  // Zero bytes up to the next multiple of `alignment`.
  void pad(std::size_t alignment) { bytes_.append((alignment - bytes_.size() % alignment) % alignment, '\0'); }

  std::size_t size() const { return bytes_.size(); }
  const std::string& bytes() const { return bytes_; }
  // Writes the bytes to `file` (its folder must exist); throws std::runtime_error on failure.
  void writeTo(const std::filesystem::path& file) const;

 private:
  std::string bytes_;
};

}  // namespace testsupport
