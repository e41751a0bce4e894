#pragma once

// The per-layer cache and position outputs of the conditioner and flow-LM step models, found
// by shape in the model's description (the compiled models' names are not fixed), or the
// fixed names of the Neural Engine models.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Core/Error.hpp"
#include "Platform/NeuralRuntime/MLModel.hpp"

namespace quenvox::pockettts {

struct PocketTtsLayerKeys {
  enum class ModelKind { conditioner, flowLM };

  class DiscoveryError : public platform::Error {
   public:
    enum class Kind { shapeMismatch, positionMismatch, missingFlowLMOutputs };
    static DiscoveryError shapeMismatch(std::string modelName, std::int64_t expectedLayers, std::int64_t actualCaches);
    static DiscoveryError positionMismatch(std::string modelName, std::int64_t cacheCount, std::int64_t positionCount);
    static DiscoveryError missingFlowLMOutputs(std::string modelName, bool hasTransformer, bool hasEos);
    Kind kind() const { return kind_; }
    std::string localizedDescription() const override { return description_; }

   private:
    DiscoveryError(Kind kind, std::string description) : kind_(kind), description_(std::move(description)) {}
    Kind kind_;
    std::string description_;
  };

  std::vector<std::string> cacheKeys;                   // layer order
  std::optional<std::vector<std::string>> vCacheKeys;   // split layouts only
  std::vector<std::string> positionKeys;                // layer order
  std::optional<std::string> transformerOut;            // flow-LM only
  std::optional<std::string> eosLogit;                  // flow-LM only

  static PocketTtsLayerKeys discover(const platform::MLModel& model, ModelKind kind, std::int64_t expectedLayers,
                                     const std::string& modelName);
  static PocketTtsLayerKeys aneKeys(std::int64_t layers, ModelKind kind);

  // Name ordering helpers: the layer of "new_cache_<n>_..." ((n - 1) / 2), and a name's
  // trailing decimal number.
  static std::optional<std::int64_t> cacheLayerIndex(const std::string& name);
  static std::optional<std::int64_t> trailingNumber(const std::string& name);
  // Stable order by number ascending, unnumbered names last, ties by name.
  static void sortByNumber(std::vector<std::string>& names,
                           std::optional<std::int64_t> (*number)(const std::string&));

  bool operator==(const PocketTtsLayerKeys&) const = default;
};

}  // namespace quenvox::pockettts
