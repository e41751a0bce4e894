#pragma once

// A preset voice style ("voice_styles/<name>.json"), flattened for the synthesizer.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quenvox {

struct Supertonic3VoiceStyle {
  std::string name;                 // the file name without its extension ("M1")
  std::vector<float> ttlValues;     // "style_ttl", row-major
  std::vector<std::int64_t> ttlDims;  // [1, 50, 256]
  std::vector<float> dpValues;      // "style_dp", row-major
  std::vector<std::int64_t> dpDims;   // [1, 8, 16]

  // The most bytes a style file may hold; a larger one cannot be read. Its 12,928 values as
  // JSON numbers come to some hundreds of KB, even laid out for reading.
  static constexpr std::uintmax_t maxFileBytes = std::uintmax_t{16} << 20;

  // Throws Supertonic3Error: voiceStyleLoadFailed (unreadable, or "decode: " and why),
  // voiceStyleShapeMismatch for the first component whose dims are not the expected ones.
  static Supertonic3VoiceStyle load(const std::filesystem::path& from);
  // The same over bytes already read; `path` names the file in errors.
  static Supertonic3VoiceStyle decode(std::string_view json, std::string name, const std::string& path);

  bool operator==(const Supertonic3VoiceStyle&) const = default;
};

}  // namespace quenvox
