#pragma once

// One Kokoro voice: 510 rows of 256 float32 style values, row r conditioning a phoneme string
// of r + 1 scalars. Values 0...127 of a row are the timbre half, 128...255 the style half.
// Read from the 522240-byte binary file (little-endian float32, no header) or from the JSON
// form (keys "1" to "510", each an array of 256 numbers). Immutable.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quenvox {

class ZoruviVovVoicePack {
 public:
  static constexpr std::size_t elementCount = 510 * 256;
  static constexpr std::size_t binaryByteCount = elementCount * sizeof(float);  // 522240

  // Throws ZoruviVovError::invalidVoicePack unless there are exactly 130560 values.
  explicit ZoruviVovVoicePack(std::vector<float> storage);

  // Throws voicePackMissing when nothing is at the path, invalidVoicePack for a size that is
  // not 522240 bytes (judged before a byte is read, with the errors of fromBinary),
  // platform::FileError when it cannot be read or is not a regular file.
  static ZoruviVovVoicePack load(const std::filesystem::path& url);
  // Throws invalidVoicePack for bytes that are not a JSON object, and for the first row that
  // is missing, not 256 numbers, or holds a number beyond float32.
  static ZoruviVovVoicePack loadFromJSON(std::string_view bytes);
  // The binary file's bytes over a buffer already read. Throws invalidVoicePack for a byte
  // count that is not a multiple of 4, then for one that is not 130560 values.
  static ZoruviVovVoicePack fromBinary(std::string_view bytes);

  // The 522240 bytes of the binary file.
  std::string binaryData() const;

  // (styleS, styleTimbre) of row n - 1, clamped to 0...509.
  std::pair<std::vector<float>, std::vector<float>> sliceFor(std::int64_t phonemeCount) const;

  const std::vector<float>& storage() const { return storage_; }

 private:
  std::vector<float> storage_;
};

}  // namespace quenvox
