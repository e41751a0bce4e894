#pragma once

// Failures on demand for model doubles: a runtime backend that the test support registers
// beside the product's backends. It loads a bundle the way the function backend does and
// injects what the manifest options ask for:
//
//   "loadFailure":          loading fails (MLModelError io) with this text
//   "predictionFailure":    every prediction fails with this text
//   "failAfterPredictions": predictions after the first N fail

#include "Platform/NeuralRuntime/NeuralBackend.hpp"

namespace testsupport {

class FaultyBackend : public platform::NeuralBackend {
 public:
  static constexpr const char* backendName = "testsupport.faulty";

  // Adds the backend to the process-wide registry once; later calls do nothing.
  static void registerOnce();

  std::string_view name() const override { return backendName; }
  std::unique_ptr<platform::BackendModel> load(const std::filesystem::path& bundle,
                                               const platform::ModelManifest& manifest,
                                               const platform::MLModelConfiguration& configuration) const override;
};

}  // namespace testsupport
