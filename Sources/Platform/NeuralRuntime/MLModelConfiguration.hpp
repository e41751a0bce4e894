#pragma once

#include <optional>
#include <string>

namespace platform {

// Where a model may run. Backends without such processors run everything on the CPU.
enum class MLComputeUnits { cpuOnly, cpuAndGPU, all, cpuAndNeuralEngine };

// "cpuOnly", "cpuAndGPU", "all", "cpuAndNeuralEngine"; "unknown(<raw number>)" for a value
// outside the four.
std::string name(MLComputeUnits units);

struct MLModelConfiguration {
  MLComputeUnits computeUnits = MLComputeUnits::all;
  bool allowLowPrecisionAccumulationOnGPU = false;
  // The function to load from a multifunction bundle (its manifest's "functions"); none for a
  // bundle with one function.
  std::optional<std::string> functionName{};
  bool operator==(const MLModelConfiguration&) const = default;
};

}  // namespace platform
