#pragma once

// Every named streaming variant of the package: a caller picks one by name (for example
// "parakeet-eou-160ms"), reads its display name, repository, engine family and fixed
// configuration, and asks it for a new engine to drive through StreamingAsrManager.
//
//   const auto variant = streamingModelVariantFromRawValue("parakeet-unified-320ms");
//   auto engine = createManager(*variant);  // unloaded
//   engine->loadModels();

#include <array>
#include <memory>
#include <optional>
#include <string_view>

#include "Platform/NeuralRuntime/MLModelConfiguration.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/EOU/StreamingChunkSize.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/Nemotron/NemotronChunkSize.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/StreamingAsrManager.hpp"
#include "Quenvox/ASR/Parakeet/Unified/UnifiedConfig.hpp"
#include "Quenvox/Repo.hpp"

namespace quenvox {

enum class StreamingModelVariant {
  parakeetEou160ms,
  parakeetEou320ms,
  parakeetEou1280ms,
  nemotron2240ms,
  nemotron1120ms,
  nemotron560ms,
  parakeetUnified2080ms,
  parakeetUnified1120ms,
  parakeetUnified320ms,
  parakeetUnified640ms,
  parakeetUnifiedOffline15s,
};

enum class StreamingEngineFamily { parakeetEou, nemotron, parakeetUnified };

// In declaration order.
inline constexpr std::array<StreamingModelVariant, 11> allStreamingModelVariants{
    StreamingModelVariant::parakeetEou160ms,      StreamingModelVariant::parakeetEou320ms,
    StreamingModelVariant::parakeetEou1280ms,     StreamingModelVariant::nemotron2240ms,
    StreamingModelVariant::nemotron1120ms,        StreamingModelVariant::nemotron560ms,
    StreamingModelVariant::parakeetUnified2080ms, StreamingModelVariant::parakeetUnified1120ms,
    StreamingModelVariant::parakeetUnified320ms,  StreamingModelVariant::parakeetUnified640ms,
    StreamingModelVariant::parakeetUnifiedOffline15s,
};

// "parakeet-eou-160ms", ..., "parakeet-unified-offline-15s".
std::string_view rawValue(StreamingModelVariant variant);
// An exact, case-sensitive match of a raw value; nothing for any other text.
std::optional<StreamingModelVariant> streamingModelVariantFromRawValue(std::string_view text);
// "Parakeet EOU 120M (160ms)", "Nemotron 0.6B (2240ms)", "Parakeet Unified 0.6B (2080ms)", ...
std::string_view displayName(StreamingModelVariant variant);
// Each end-of-utterance and Nemotron variant has its own repository; the five unified variants
// share one.
Repo repo(StreamingModelVariant variant);
StreamingEngineFamily engineFamily(StreamingModelVariant variant);

// "parakeet-eou", "nemotron", "parakeet-unified".
std::string_view rawValue(StreamingEngineFamily family);
std::optional<StreamingEngineFamily> streamingEngineFamilyFromRawValue(std::string_view text);

// The fixed configuration of a variant; each is present for its own family only, and the
// offline unified variant has no unified configuration (its engine builds 70/13/13 itself).
std::optional<StreamingChunkSize> eouChunkSize(StreamingModelVariant variant);
std::optional<NemotronChunkSize> nemotronChunkSize(StreamingModelVariant variant);
std::optional<UnifiedConfig> unifiedConfig(StreamingModelVariant variant);

// A new, unloaded engine of the variant that will load its models with `configuration`; without
// one, a plain configuration on all compute units (not the engines' own defaults). Unified
// engines get 8-bit encoders. Never loads anything.
std::unique_ptr<StreamingAsrManager> createManager(
    StreamingModelVariant variant, std::optional<platform::MLModelConfiguration> configuration = std::nullopt);

}  // namespace quenvox
