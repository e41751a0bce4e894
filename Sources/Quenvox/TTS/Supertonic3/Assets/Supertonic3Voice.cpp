/*
 * Maps the voice and quantization enums to and from their text names by ordinal position in two
 * name tables, builds a voice's style file path, and forms the download variant name of a
 * vector-estimator choice.
 */
#include "Quenvox/TTS/Supertonic3/Assets/Supertonic3Voice.hpp"

#include "Platform/Text/UnicodeText.hpp"

namespace quenvox {

namespace {
// Both tables are indexed by the enum's ordinal, so their order must match the enumerators' order
// exactly.
constexpr std::array<std::string_view, 10> voiceNames{"F1", "F2", "F3", "F4", "F5", "M1", "M2", "M3", "M4", "M5"};
constexpr std::array<std::string_view, 3> quantizationNames{"int8", "int6", "int4"};
}  // namespace

const std::array<Supertonic3Voice, 10>& Supertonic3Voices::allCases() {
  using V = Supertonic3Voice;
  static constexpr std::array<V, 10> cases{V::f1, V::f2, V::f3, V::f4, V::f5, V::m1, V::m2, V::m3, V::m4, V::m5};
  return cases;
}

std::string_view Supertonic3Voices::rawValue(Supertonic3Voice voice) { return voiceNames[static_cast<std::size_t>(voice)]; }

std::optional<Supertonic3Voice> Supertonic3Voices::fromRawValue(std::string_view raw) {
  for (std::size_t i = 0; i < voiceNames.size(); ++i) {
    if (voiceNames[i] == raw) return static_cast<Supertonic3Voice>(i);
  }
  return std::nullopt;
}

std::optional<Supertonic3Voice> Supertonic3Voices::fromName(std::string_view name) {
  return fromRawValue(platform::UnicodeText::uppercased(name));
}

std::string Supertonic3Voices::fileName(Supertonic3Voice voice) {
  return "voice_styles/" + std::string(rawValue(voice)) + ".json";
}

std::string_view rawValue(Supertonic3Quantization quantization) {
  return quantizationNames[static_cast<std::size_t>(quantization)];
}

std::optional<Supertonic3Quantization> supertonic3QuantizationFromRawValue(std::string_view raw) {
  for (std::size_t i = 0; i < quantizationNames.size(); ++i) {
    if (quantizationNames[i] == raw) return static_cast<Supertonic3Quantization>(i);
  }
  return std::nullopt;
}

// fp16Dynamic carries int8 only as filler and has no variant; the other kinds join a prefix with
// the quantization name, so dynamic(int6) gives "dyn-int6".
std::optional<std::string> Supertonic3VectorEstimator::downloadVariant() const {
  switch (kind_) {
    case Kind::dynamic: return "dyn-" + std::string(rawValue(quantization_));
    case Kind::aneBucketed: return "ane-" + std::string(rawValue(quantization_));
    case Kind::fp16Dynamic: return std::nullopt;
  }
  // Reached only for a kind value outside the three enumerators.
  return std::nullopt;
}

}  // namespace quenvox
