/*
 * Finds each layer's cache and position outputs of a step model by matching output shapes, puts
 * them in the order of numbers read from their names, and checks there is one of each per expected
 * layer. Flow-LM models must also yield a transformer output and an end-of-speech logit;
 * conditioner models keep neither. For Neural Engine models the names are built instead of
 * discovered.
 */
#include "Quenvox/TTS/PocketTTS/Pipeline/PocketTtsLayerKeys.hpp"

#include <algorithm>

#include "Platform/Text/UnicodeText.hpp"

namespace quenvox::pockettts {

namespace {

// Only outputs with exactly these shapes are recognised; any other output is ignored by discovery.
const std::vector<std::int64_t> layerCacheShape{2, 1, 512, 16, 64};
const std::vector<std::int64_t> positionShape{1};
const std::vector<std::int64_t> transformerShape{1, 1, 1024};
const std::vector<std::int64_t> logitShape{1, 1, 1};

// Accepts an optional sign and 1 to 18 ASCII digits; 18 digits stay below the int64 maximum, so
// the loop cannot overflow. "12" gives 12 and "-7" gives -7, while empty text, a lone sign or "1a"
// give nothing.
std::optional<std::int64_t> parseDecimal(std::string_view text) {
  std::size_t start = (text.starts_with('-') || text.starts_with('+')) ? 1 : 0;
  if (start == text.size() || text.size() - start > 18) return std::nullopt;
  std::int64_t value = 0;
  for (std::size_t i = start; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return text[0] == '-' ? -value : value;
}

}  // namespace

PocketTtsLayerKeys::DiscoveryError PocketTtsLayerKeys::DiscoveryError::shapeMismatch(std::string modelName,
                                                                                     std::int64_t expectedLayers,
                                                                                     std::int64_t actualCaches) {
  return {Kind::shapeMismatch, "PocketTTS layer-key discovery on " + modelName + ": expected " +
                                   std::to_string(expectedLayers) + " cache outputs, found " +
                                   std::to_string(actualCaches)};
}

PocketTtsLayerKeys::DiscoveryError PocketTtsLayerKeys::DiscoveryError::positionMismatch(std::string modelName,
                                                                                        std::int64_t cacheCount,
                                                                                        std::int64_t positionCount) {
  return {Kind::positionMismatch, "PocketTTS layer-key discovery on " + modelName + ": " + std::to_string(cacheCount) +
                                      " cache outputs but " + std::to_string(positionCount) + " position outputs"};
}

PocketTtsLayerKeys::DiscoveryError PocketTtsLayerKeys::DiscoveryError::missingFlowLMOutputs(std::string modelName,
                                                                                            bool hasTransformer,
                                                                                            bool hasEos) {
  return {Kind::missingFlowLMOutputs, "PocketTTS " + modelName + " missing flowlm outputs (transformer=" +
                                          (hasTransformer ? "true" : "false") + ", eos=" + (hasEos ? "true" : "false") +
                                          ")"};
}

// Reads the number between the prefix and the next underscore: "new_cache_3_k" gives (3 - 1) / 2 =
// 1, and "new_cache_4_v" also gives 1, so two consecutive numbers share one layer.
std::optional<std::int64_t> PocketTtsLayerKeys::cacheLayerIndex(const std::string& name) {
  constexpr std::string_view prefix = "new_cache_";
  if (!name.starts_with(prefix)) return std::nullopt;
  const std::string_view rest = std::string_view(name).substr(prefix.size());
  const auto end = rest.find('_');
  if (end == std::string_view::npos || end == 0) return std::nullopt;
  const auto number = parseDecimal(rest.substr(0, end));
  if (!number) return std::nullopt;
  return (*number - 1) / 2;
}

std::optional<std::int64_t> PocketTtsLayerKeys::trailingNumber(const std::string& name) {
  // The longest run of numeric scalars at the end; only ASCII digits parse.
  std::size_t runStart = name.size();
  // Steps back one Unicode scalar at a time while the scalar has a numeric type, so for
  // "new_position12" the run stops before 'n' and is "12".
  while (runStart > 0) {
    const std::size_t start = platform::UnicodeText::lastScalarStart(std::string_view(name).substr(0, runStart));
    std::size_t offset = start;
    if (!platform::UnicodeText::hasNumericType(platform::UnicodeText::decode(name, offset))) break;
    runStart = start;
  }
  if (runStart == name.size()) return std::nullopt;
  const std::string_view run = std::string_view(name).substr(runStart);
  if (run.size() > 18) return std::nullopt;
  return parseDecimal(run);
}

void PocketTtsLayerKeys::sortByNumber(std::vector<std::string>& names,
                                      std::optional<std::int64_t> (*number)(const std::string&)) {
  // With trailingNumber, {"pos_b", "pos10", "pos2", "pos_a"} becomes {"pos2", "pos10", "pos_a",
  // "pos_b"}: numbers compare as values, not text, and names without one go last in name order.
  std::stable_sort(names.begin(), names.end(), [number](const std::string& a, const std::string& b) {
    const auto na = number(a), nb = number(b);
    if (na && nb && *na != *nb) return *na < *nb;
    if (na.has_value() != nb.has_value()) return na.has_value();
    return a < b;
  });
}

PocketTtsLayerKeys PocketTtsLayerKeys::discover(const platform::MLModel& model, ModelKind kind,
                                                std::int64_t expectedLayers, const std::string& modelName) {
  PocketTtsLayerKeys keys;
  // Each output is classified by its array shape alone; outputs without an array constraint are
  // skipped, and a later output of the transformer or logit shape replaces an earlier one.
  for (const auto& [name, output] : model.modelDescription().outputDescriptionsByName) {
    if (!output.multiArrayConstraint) continue;
    const auto& shape = output.multiArrayConstraint->shape;
    if (shape == layerCacheShape) keys.cacheKeys.push_back(name);
    else if (shape == positionShape) keys.positionKeys.push_back(name);
    else if (shape == transformerShape) keys.transformerOut = name;
    else if (shape == logitShape) keys.eosLogit = name;
  }
  // Cache outputs follow their cache-name layer index and position outputs their trailing number,
  // so both lists run in the order of the numbers in their names.
  sortByNumber(keys.cacheKeys, &cacheLayerIndex);
  sortByNumber(keys.positionKeys, &trailingNumber);
  const auto caches = static_cast<std::int64_t>(keys.cacheKeys.size());
  const auto positions = static_cast<std::int64_t>(keys.positionKeys.size());
  // Counts must match exactly; the cache check comes first, so a model wrong in both reports its
  // cache count. A conditioner keeps no transformer or logit key, even when it has outputs of
  // those shapes.
  if (caches != expectedLayers) throw DiscoveryError::shapeMismatch(modelName, expectedLayers, caches);
  if (positions != expectedLayers) throw DiscoveryError::positionMismatch(modelName, expectedLayers, positions);
  if (kind == ModelKind::flowLM) {
    if (!keys.transformerOut || !keys.eosLogit) {
      throw DiscoveryError::missingFlowLMOutputs(modelName, keys.transformerOut.has_value(), keys.eosLogit.has_value());
    }
  } else {
    keys.transformerOut.reset();
    keys.eosLogit.reset();
  }
  return keys;
}

// Builds zero-based names, e.g. layers = 2 gives new_k_cache0 and new_k_cache1 with matching
// new_v_cache and new_position names; vCacheKeys is set only here, marking the split key/value
// layout. Nothing is checked against a model.
PocketTtsLayerKeys PocketTtsLayerKeys::aneKeys(std::int64_t layers, ModelKind kind) {
  PocketTtsLayerKeys keys;
  keys.vCacheKeys.emplace();
  for (std::int64_t i = 0; i < layers; ++i) {
    keys.cacheKeys.push_back("new_k_cache" + std::to_string(i));
    keys.vCacheKeys->push_back("new_v_cache" + std::to_string(i));
    keys.positionKeys.push_back("new_position" + std::to_string(i));
  }
  if (kind == ModelKind::flowLM) {
    keys.transformerOut = "transformer_out";
    keys.eosLogit = "is_eos";
  }
  return keys;
}

}  // namespace quenvox::pockettts
