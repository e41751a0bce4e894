#pragma once

// The preset voices, the vector-estimator variants and their weight quantizations.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quenvox {

enum class Supertonic3Voice { f1, f2, f3, f4, f5, m1, m2, m3, m4, m5 };

namespace Supertonic3Voices {
inline constexpr Supertonic3Voice defaultVoice = Supertonic3Voice::m1;
const std::array<Supertonic3Voice, 10>& allCases();
std::string_view rawValue(Supertonic3Voice voice);  // "F1" ... "M5"
std::optional<Supertonic3Voice> fromRawValue(std::string_view raw);
// Upper-cases the name first ("f3" gives f3); nothing for any other text.
std::optional<Supertonic3Voice> fromName(std::string_view name);
// "voice_styles/M1.json".
std::string fileName(Supertonic3Voice voice);
}  // namespace Supertonic3Voices

enum class Supertonic3Quantization { int8, int6, int4 };
std::string_view rawValue(Supertonic3Quantization quantization);
std::optional<Supertonic3Quantization> supertonic3QuantizationFromRawValue(std::string_view raw);

// The caller's choice of vector-estimator model.
class Supertonic3VectorEstimator {
 public:
  enum class Kind { dynamic, aneBucketed, fp16Dynamic };

  static Supertonic3VectorEstimator dynamic(Supertonic3Quantization q) { return {Kind::dynamic, q}; }
  static Supertonic3VectorEstimator aneBucketed(Supertonic3Quantization q) { return {Kind::aneBucketed, q}; }
  static Supertonic3VectorEstimator fp16Dynamic() { return {Kind::fp16Dynamic, Supertonic3Quantization::int8}; }
  static Supertonic3VectorEstimator defaultChoice() { return aneBucketed(Supertonic3Quantization::int4); }

  Kind kind() const { return kind_; }
  // The quantization of the two quantized kinds; nothing for fp16Dynamic.
  std::optional<Supertonic3Quantization> quantization() const {
    return kind_ == Kind::fp16Dynamic ? std::nullopt : std::optional(quantization_);
  }
  // "dyn-<q>", "ane-<q>", or nothing for fp16Dynamic.
  std::optional<std::string> downloadVariant() const;

  bool operator==(const Supertonic3VectorEstimator& other) const {
    return kind_ == other.kind_ && quantization() == other.quantization();
  }

 private:
  Supertonic3VectorEstimator(Kind kind, Supertonic3Quantization q) : kind_(kind), quantization_(q) {}
  Kind kind_;
  Supertonic3Quantization quantization_;
};

}  // namespace quenvox
