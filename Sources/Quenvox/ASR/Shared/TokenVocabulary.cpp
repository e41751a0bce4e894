#include "Quenvox/ASR/Shared/TokenVocabulary.hpp"

#include <charconv>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string_view>
#include <system_error>

namespace quenvox {

namespace {

// A member name that is a decimal token id: an optional single sign, then digits only,
// within 64 bits. Ids outside the 32-bit range no model can emit are left out as well.
std::optional<int> tokenIdOfName(std::string_view name) {
  std::string_view digits = name;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  std::uint64_t magnitude = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  const std::uint64_t limit = negative ? std::uint64_t{1} << 31 : std::numeric_limits<int>::max();
  if (magnitude > limit) return std::nullopt;
  return negative ? static_cast<int>(-static_cast<std::int64_t>(magnitude)) : static_cast<int>(magnitude);
}

}  // namespace

std::optional<TokenVocabulary> tokenVocabularyFromJSON(const nlohmann::json& document) {
  TokenVocabulary vocabulary;
  if (document.is_array()) {
    if (document.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return std::nullopt;
    for (std::size_t id = 0; id < document.size(); ++id) {
      if (!document[id].is_string()) return std::nullopt;
      vocabulary[static_cast<int>(id)] = document[id].get<std::string>();
    }
    return vocabulary;
  }
  if (!document.is_object()) return std::nullopt;
  for (const auto& [name, piece] : document.items()) {
    if (!piece.is_string()) return std::nullopt;
    if (const auto id = tokenIdOfName(name)) vocabulary[*id] = piece.get<std::string>();
  }
  return vocabulary;
}

}  // namespace quenvox
