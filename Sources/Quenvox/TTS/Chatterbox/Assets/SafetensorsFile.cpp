/*
 * Parses a whole safetensors file in the constructor. The 8-byte length is read first, then the
 * JSON header, then each entry is checked and stored in a name-sorted map of dtype, shape and byte
 * range relative to the start of the data area. Later accessors copy those ranges out of the held
 * bytes. floatValues widens F16 data, int32Values reads I32 data, and table reshapes a float
 * tensor into rows and columns.
 */
#include "Quenvox/TTS/Chatterbox/Assets/SafetensorsFile.hpp"

#include <cstring>
#include <limits>
#include <optional>

#include "Platform/Core/JSONInteger.hpp"
#include "Platform/Core/JSONReading.hpp"
#include "Platform/Files/FileContents.hpp"
#include "Platform/NeuralRuntime/Float16.hpp"
#include "Quenvox/TTS/Chatterbox/ChatterboxError.hpp"

namespace quenvox::chatterbox {

namespace {

// An empty tensor copies nothing (its vector may hold no memory at all).
void copyBytes(void* destination, const char* source, std::uint64_t bytes) {
  if (bytes > 0) std::memcpy(destination, source, bytes);
}

// The text is appended directly after the quoted name, so callers start it with ": " or a space.
ChatterboxError tensorError(const std::string& name, const std::string& what) {
  return ChatterboxError::malformedAsset("tensor '" + name + "'" + what);
}

}  // namespace

SafetensorsFile::SafetensorsFile(const std::filesystem::path& url)
    : SafetensorsFile(platform::FileContents::readOrThrow(url, maxFileBytes), url.filename().string()) {}

SafetensorsFile::SafetensorsFile(std::string data, const std::string& fileName) : data_(std::move(data)) {
  if (data_.size() < 8) throw ChatterboxError::malformedAsset(fileName + ": truncated header");
  std::uint64_t raw = 0;
  // Reads bytes 7 down to 0 as little-endian; for example, bytes 10 00 00 00 00 00 00 00 give a
  // length of 16.
  for (int i = 7; i >= 0; --i) raw = (raw << 8) | static_cast<unsigned char>(data_[static_cast<std::size_t>(i)]);
  const auto headerLength = static_cast<std::int64_t>(raw);
  const auto badHeader = [&] { return ChatterboxError::malformedAsset(fileName + ": bad JSON header"); };
  // Values with the top bit set turn negative and are rejected. size() - 8 cannot underflow, since
  // at least 8 bytes were checked above.
  if (headerLength < 0 || static_cast<std::uint64_t>(headerLength) > data_.size() - 8) throw badHeader();

  // Text that is not JSON fails with the project's JSON error, as the parser reports it.
  const nlohmann::json header =
      platform::JSONReading::parse(std::string_view(data_).substr(8, static_cast<std::size_t>(headerLength)));
  // Valid JSON that is not an object, such as an array, is still a bad header.
  if (!header.is_object()) throw badHeader();

  dataStart_ = static_cast<std::uint64_t>(headerLength) + 8;
  // Every entry's end offset must fall within the bytes after the header.
  const std::uint64_t available = data_.size() - dataStart_;
  for (const auto& item : header.items()) {
    const std::string& key = item.key();
    const nlohmann::json& value = item.value();
    // The optional metadata key holds no tensor and is skipped.
    if (key == "__metadata__") continue;
    const auto badEntry = [&] { return ChatterboxError::malformedAsset(fileName + ": entry " + key); };
    if (!value.is_object()) throw badEntry();
    const auto dtype = value.find("dtype");
    const auto shape = value.find("shape");
    const auto offsets = value.find("data_offsets");
    if (dtype == value.end() || !dtype->is_string() || shape == value.end() || !shape->is_array() ||
        offsets == value.end() || !offsets->is_array() || offsets->size() != 2) {
      throw badEntry();
    }
    Entry entry{.dtype = dtype->get<std::string>(), .shape = {}, .begin = 0, .end = 0};
    for (const auto& dimension : *shape) {
      const auto size = platform::JSONReading::integer(dimension);
      // Each dimension must be a non-negative integer; a zero dimension is allowed.
      if (!size || *size < 0) throw badEntry();
      entry.shape.push_back(*size);
    }
    const auto begin = platform::JSONReading::integer((*offsets)[0]);
    const auto end = platform::JSONReading::integer((*offsets)[1]);
    // begin ≤ end ≤ available; an empty range is allowed.
    if (!begin || !end || *begin < 0 || *end < *begin || static_cast<std::uint64_t>(*end) > available) throw badEntry();
    entry.begin = static_cast<std::uint64_t>(*begin);
    entry.end = static_cast<std::uint64_t>(*end);
    entries_[key] = std::move(entry);
  }
}

const SafetensorsFile::Entry& SafetensorsFile::entry(const std::string& name) const {
  const auto found = entries_.find(name);
  // Asking for a name the header lacks throws, so callers never get a default entry.
  if (found == entries_.end()) throw ChatterboxError::malformedAsset("missing tensor '" + name + "'");
  return found->second;
}

std::vector<float> SafetensorsFile::floatValues(const std::string& name) const {
  const auto& found = entry(name);
  const std::uint64_t bytes = found.end - found.begin;
  // Any dtype other than F32 is checked at width 2 here. An unsupported dtype with an odd byte
  // count therefore reports misalignment instead of reaching the dtype error below.
  const std::uint64_t width = found.dtype == "F32" ? 4 : 2;
  if (bytes % width != 0) {
    throw tensorError(name, ": " + std::to_string(bytes) + " bytes not " + std::to_string(width) + "-aligned");
  }
  // The range was checked at construction, so this pointer and count stay inside data_.
  const char* source = data_.data() + dataStart_ + found.begin;
  if (found.dtype == "F32") {
    std::vector<float> values(bytes / 4);
    // Raw bytes are copied, so values come out in the host's byte order.
    copyBytes(values.data(), source, bytes);
    return values;
  }
  if (found.dtype == "F16") {
    std::vector<std::uint16_t> halves(bytes / 2);
    copyBytes(halves.data(), source, bytes);
    std::vector<float> values(halves.size());
    // Each half-precision value is widened to a float, one for one.
    platform::Float16::toFloats(halves.data(), values.data(), halves.size());
    return values;
  }
  throw tensorError(name, ": unsupported dtype " + found.dtype);
}

std::vector<std::int32_t> SafetensorsFile::int32Values(const std::string& name) const {
  const auto& found = entry(name);
  if (found.dtype != "I32") throw tensorError(name, ": expected I32, got " + found.dtype);
  const std::uint64_t bytes = found.end - found.begin;
  // For example, 10 bytes fail because they do not make whole 4-byte values.
  if (bytes % 4 != 0) throw tensorError(name, ": " + std::to_string(bytes) + " bytes not 4-aligned");
  std::vector<std::int32_t> values(bytes / 4);
  copyBytes(values.data(), data_.data() + dataStart_ + found.begin, bytes);
  return values;
}

ChatterboxTables::Table SafetensorsFile::table(const std::string& name) const {
  const auto& found = entry(name);
  std::size_t first = 0;
  while (first < found.shape.size() && found.shape[first] == 1) ++first;
  std::int64_t rows = 1;
  std::int64_t cols = 1;
  if (first < found.shape.size()) {
    cols = found.shape.back();
    for (std::size_t i = first; i + 1 < found.shape.size(); ++i) {
      // The row product is checked for int64 overflow before it is trusted.
      if (__builtin_mul_overflow(rows, found.shape[i], &rows)) throw tensorError(name, ": shape overflow");
    }
  }
  std::int64_t count = 0;
  if (__builtin_mul_overflow(rows, cols, &count)) throw tensorError(name, ": shape overflow");
  auto values = floatValues(name);
  // For example, an F16 tensor of shape [2, 3] needs exactly 12 bytes, giving 6 values.
  if (static_cast<std::uint64_t>(values.size()) != static_cast<std::uint64_t>(count)) {
    throw tensorError(name, " shape/data mismatch");
  }
  return {rows, cols, std::move(values)};
}

}  // namespace quenvox::chatterbox
