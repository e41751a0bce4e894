#pragma once

// The Mimi decoder's audio output and its streaming-state pairs (each state input with the
// output that carries its next value), read from the model's description.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Core/Error.hpp"
#include "Platform/NeuralRuntime/MLModel.hpp"

namespace quenvox::pockettts {

struct PocketTtsMimiKeys {
  struct StatePair {
    std::string input;
    std::string output;
    bool operator==(const StatePair&) const = default;
  };

  class DiscoveryError : public platform::Error {
   public:
    enum class Kind { unmatchedStateInput, missingAudioOutput };
    static DiscoveryError unmatchedStateInput(std::string name, const std::vector<std::int64_t>& shape);
    static DiscoveryError missingAudioOutput();
    Kind kind() const { return kind_; }
    std::string localizedDescription() const override { return description_; }

   private:
    DiscoveryError(Kind kind, std::string description) : kind_(kind), description_(std::move(description)) {}
    Kind kind_;
    std::string description_;
  };

  std::string audioOutput;                                    // [1, 1, 1920]
  std::vector<StatePair> stateMapping;                        // canonical order
  std::map<std::string, std::vector<std::int64_t>> stateShapes;  // every array input but "latent"

  // The decoder's 24 streaming buffers in their fixed order.
  static const std::vector<std::string>& canonicalStateOrder();
  static PocketTtsMimiKeys discover(const platform::MLModel& model);

  bool operator==(const PocketTtsMimiKeys&) const = default;
};

}  // namespace quenvox::pockettts
