#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "Support/ByteBuffer.hpp"

namespace testsupport {

// Writes a GGUF file (version 3): typed key-value metadata, then F32 tensors, each aligned to
// 32 bytes. Enough of the format for the tiny models the tests build; it writes what it is
// given, so a test can also leave out what a loader needs.
class GgufWriter {
 public:
  void setString(const std::string& key, const std::string& value);
  void setUInt32(const std::string& key, uint32_t value);
  void setFloat32(const std::string& key, float value);
  void setStrings(const std::string& key, const std::vector<std::string>& values);
  void setFloat32s(const std::string& key, const std::vector<float>& values);
  void setInt32s(const std::string& key, const std::vector<int32_t>& values);

  // `shape` lists the dimensions fastest first (a [rows, columns] matrix is {columns, rows});
  // `values` holds their product of floats.
  void addTensor(const std::string& name, const std::vector<int64_t>& shape, std::vector<float> values);

  // Throws std::invalid_argument for a tensor whose values do not fill its shape, and
  // std::runtime_error when the file cannot be written.
  void write(const std::filesystem::path& file) const;

 private:
  struct Tensor {
    std::string name;
    std::vector<int64_t> shape;
    std::vector<float> values;
  };

  void putKey(const std::string& key, uint32_t type);

  ByteBuffer metadata_;
  uint64_t keyCount_ = 0;
  std::vector<Tensor> tensors_;
};

}  // namespace testsupport
