#pragma once

// The inputs of one prediction of the multilingual Nemotron models: up to six named arrays in
// fixed slots, with no map behind them, so that the decoder builds the inputs of every decode
// step without allocating.
//
//   const NemotronMultilingualInputs inputs{{table::token, token}, {table::tokenLength, length}};
//   model->prediction(inputs, options);

#include <array>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "Platform/NeuralRuntime/MLFeatureProvider.hpp"
#include "Platform/NeuralRuntime/MLPredictionOptions.hpp"

namespace quenvox {

class NemotronMultilingualInputs final : public platform::MLFeatureProvider {
 public:
  static constexpr std::size_t capacity = 6;
  using Input = std::pair<const char*, std::shared_ptr<platform::MLMultiArray>>;

  // The names must outlive the provider (the family table's constants do). More than
  // `capacity` inputs is a programming error: std::length_error.
  NemotronMultilingualInputs(std::initializer_list<Input> inputs);

  // One more input; the same limit holds.
  void add(const char* name, std::shared_ptr<platform::MLMultiArray> array);

  std::set<std::string> featureNames() const override;
  std::optional<platform::MLFeatureValue> featureValue(const std::string& featureName) const override;

 private:
  std::array<Input, capacity> inputs_{};
  std::size_t count_ = 0;
};

// A model's stored prediction options, or fresh ones (no output backings) without them.
const platform::MLPredictionOptions& optionsOrDefault(const std::shared_ptr<const platform::MLPredictionOptions>& options);

}  // namespace quenvox
