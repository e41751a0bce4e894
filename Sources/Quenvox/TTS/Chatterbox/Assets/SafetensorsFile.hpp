#pragma once

// The Chatterbox families' reader of safetensors files (an i64 little-endian header length, a
// JSON header naming each tensor's dtype, shape and byte range, then the data area). Every
// entry is checked when the file opens; tensors are read as F32, F16 or I32 only.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Quenvox/TTS/Chatterbox/Assets/ChatterboxTables.hpp"

namespace quenvox::chatterbox {

class SafetensorsFile {
 public:
  struct Entry {
    std::string dtype;
    std::vector<std::int64_t> shape;
    // Half-open byte range relative to dataStart.
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
  };

  // The most bytes a file may hold; a larger one cannot be read. The largest, the embedding
  // tables, hold a row of 1,024 floats for each of some 8,000 speech tokens, tens of MB.
  static constexpr std::uintmax_t maxFileBytes = std::uintmax_t{1} << 30;

  // Reads the whole file. Throws ChatterboxError malformedAsset for a truncated or bad header
  // or a bad entry, platform::JSONError for a header that is not JSON, the file-system error
  // when the file cannot be read (also for one above maxFileBytes).
  explicit SafetensorsFile(const std::filesystem::path& url);
  // The same over bytes already read; `fileName` names them in error texts.
  SafetensorsFile(std::string data, const std::string& fileName);

  const Entry& entry(const std::string& name) const;
  std::vector<float> floatValues(const std::string& name) const;
  std::vector<std::int32_t> int32Values(const std::string& name) const;
  // Leading 1s of the shape are dropped; the last remaining dimension is cols, the product of
  // the others rows.
  ChatterboxTables::Table table(const std::string& name) const;

  const std::string& data() const { return data_; }
  const std::map<std::string, Entry>& entries() const { return entries_; }
  std::uint64_t dataStart() const { return dataStart_; }

 private:
  std::string data_;
  std::map<std::string, Entry> entries_;
  std::uint64_t dataStart_ = 0;
};

}  // namespace quenvox::chatterbox
