#pragma once

namespace platform {

// Where a model may run. Backends without such processors run everything on the CPU.
enum class MLComputeUnits { cpuOnly, cpuAndGPU, all, cpuAndNeuralEngine };

struct MLModelConfiguration {
  MLComputeUnits computeUnits = MLComputeUnits::all;
  bool allowLowPrecisionAccumulationOnGPU = false;
  bool operator==(const MLModelConfiguration&) const = default;
};

}  // namespace platform
