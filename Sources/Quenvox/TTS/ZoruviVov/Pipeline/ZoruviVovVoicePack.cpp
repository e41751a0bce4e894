/*
 * Holds a voice's style table as rows × columns floats in row order. It can be read from a raw
 * binary file, from raw bytes, or from a JSON object of numbered rows; each path checks size or
 * shape before the constructor checks the element count once more. sliceFor then picks one row by
 * phoneme count and splits it into halves.
 */
#include "Quenvox/TTS/ZoruviVov/Pipeline/ZoruviVovVoicePack.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "Platform/Core/JSONReading.hpp"
#include "Platform/Files/FileSystem.hpp"
#include "Platform/Files/RegularFile.hpp"
#include "Quenvox/TTS/ZoruviVov/ZoruviVovConstants.hpp"
#include "Quenvox/TTS/ZoruviVov/ZoruviVovError.hpp"

namespace quenvox {

// The binary form is the floats' own bytes copied with memcpy, so only a little-endian host reads
// them as written.
static_assert(std::endian::native == std::endian::little, "voice files hold little-endian floats");

namespace {

constexpr auto rows = static_cast<std::size_t>(ZoruviVovConstants::voicePackRows);
constexpr auto columns = static_cast<std::size_t>(ZoruviVovConstants::voicePackCols);
constexpr std::size_t half = columns / 2;

ZoruviVovError rowError(std::size_t row) {
  return ZoruviVovError::invalidVoicePack("JSON voice pack row " + std::to_string(row) + " missing or not " +
                                          std::to_string(columns) + " numbers");
}

ZoruviVovError countError(std::uintmax_t count) {
  return ZoruviVovError::invalidVoicePack("expected " + std::to_string(ZoruviVovVoicePack::elementCount) +
                                          " fp32 elements, got " + std::to_string(count));
}

// The binary file's checks, in order, on its byte count alone.
void checkBinaryByteCount(std::uintmax_t byteCount) {
  // Example: 10 bytes fails here, while 8 bytes passes this test and fails the next one with a
  // count of 2.
  if (byteCount % sizeof(float) != 0) {
    throw ZoruviVovError::invalidVoicePack("file size " + std::to_string(byteCount) +
                                           " is not a multiple of sizeof(Float)=4");
  }
  if (byteCount != ZoruviVovVoicePack::binaryByteCount) throw countError(byteCount / sizeof(float));
}

}  // namespace

ZoruviVovVoicePack::ZoruviVovVoicePack(std::vector<float> storage) : storage_(std::move(storage)) {
  if (storage_.size() != elementCount) throw countError(storage_.size());
}

ZoruviVovVoicePack ZoruviVovVoicePack::load(const std::filesystem::path& url) {
  // A missing file gets its own error, raised before any open.
  if (!platform::FileSystem::exists(url)) throw ZoruviVovError::voicePackMissing(url);
  auto opened = platform::RegularFile::open(url);
  // Judged by the size the opened file reports, so a file of any other size is refused unread.
  checkBinaryByteCount(opened.size());
  // fromBinary checks the bytes actually read again, so a file that changed size after size() was
  // taken is still refused.
  return fromBinary(opened.readAll());
}

ZoruviVovVoicePack ZoruviVovVoicePack::fromBinary(std::string_view bytes) {
  checkBinaryByteCount(bytes.size());
  std::vector<float> storage(elementCount);
  std::memcpy(storage.data(), bytes.data(), binaryByteCount);
  return ZoruviVovVoicePack(std::move(storage));
}

ZoruviVovVoicePack ZoruviVovVoicePack::loadFromJSON(std::string_view bytes) {
  const auto parsed = platform::JSONReading::parseIfValid(bytes);
  if (!parsed || !parsed->is_object()) {
    throw ZoruviVovError::invalidVoicePack("JSON voice pack is not an object");
  }
  const nlohmann::json& document = *parsed;
  std::vector<float> storage;
  storage.reserve(elementCount);
  // Keys are the strings "1" through the row count. Other keys are ignored, and rows are appended
  // in order.
  for (std::size_t row = 1; row <= rows; ++row) {
    const auto found = document.find(std::to_string(row));
    if (found == document.end() || !found->is_array() || found->size() != columns) throw rowError(row);
    for (const auto& value : *found) {
      if (!value.is_number()) throw rowError(row);
      const auto narrowed = static_cast<float>(value.get<double>());
      // A number beyond float range becomes infinite when narrowed and is refused here, like NaN.
      if (!std::isfinite(narrowed)) throw rowError(row);
      storage.push_back(narrowed);
    }
  }
  return ZoruviVovVoicePack(std::move(storage));
}

std::string ZoruviVovVoicePack::binaryData() const {
  // The inverse of fromBinary: the storage's native bytes, little-endian by the assertion above.
  return std::string(reinterpret_cast<const char*>(storage_.data()), storage_.size() * sizeof(float));
}

std::pair<std::vector<float>, std::vector<float>> ZoruviVovVoicePack::sliceFor(std::int64_t phonemeCount) const {
  // Clamped before the subtraction, so no count can overflow it.
  const auto row = static_cast<std::size_t>(std::clamp<std::int64_t>(phonemeCount, 1, rows) - 1);
  const auto begin = storage_.begin() + static_cast<std::ptrdiff_t>(row * columns);
  // The pair holds the row's upper half first and its lower half second. For example, a phoneme
  // count of 0 or 1 picks row 0, and any count above the row count picks the last row.
  return {std::vector<float>(begin + half, begin + columns), std::vector<float>(begin, begin + half)};
}

}  // namespace quenvox
