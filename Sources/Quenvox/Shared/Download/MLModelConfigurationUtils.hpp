#pragma once

#include <filesystem>
#include <optional>

#include "Platform/NeuralRuntime/MLModelConfiguration.hpp"
#include "Quenvox/Repo.hpp"

namespace quenvox::MLModelConfigurationUtils {

// A model configuration with the compute units and low-precision accumulation on the GPU.
platform::MLModelConfiguration defaultConfiguration(
    platform::MLComputeUnits computeUnits = platform::MLComputeUnits::cpuAndNeuralEngine);

// The cache root "<application support>/Quenvox/Models", or the repository's folder in it.
// Nothing is created.
std::filesystem::path defaultModelsDirectory(const std::optional<Repo>& repo = std::nullopt);

// The package's folder "Quenvox" in the application support folder, or in the temporary folder
// when the user has no home to hold one. Nothing is created.
std::filesystem::path packageFolderOrTemporary();

}  // namespace quenvox::MLModelConfigurationUtils
