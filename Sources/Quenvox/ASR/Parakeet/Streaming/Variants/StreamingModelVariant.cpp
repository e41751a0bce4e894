#include "Quenvox/ASR/Parakeet/Streaming/Variants/StreamingModelVariant.hpp"

#include <algorithm>

#include "Quenvox/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.hpp"
#include "Quenvox/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.hpp"
#include "Quenvox/ASR/Parakeet/Unified/UnifiedAsrManager.hpp"

namespace quenvox {

namespace {

using V = StreamingModelVariant;
using F = StreamingEngineFamily;

struct Row {
  V variant;
  std::string_view rawValue;
  std::string_view displayName;
  F family;
  Repo repo;
  std::optional<StreamingChunkSize> eou;
  std::optional<NemotronChunkSize> nemotron;
  std::optional<UnifiedConfig> unified;  // left 70 and the common constants throughout
};

constexpr UnifiedConfig unified(std::int64_t chunkFrames, std::int64_t rightFrames) {
  return UnifiedConfig{.leftFrames = 70, .chunkFrames = chunkFrames, .rightFrames = rightFrames};
}

constexpr std::array<Row, 11> table{{
    {V::parakeetEou160ms, "parakeet-eou-160ms", "Parakeet EOU 120M (160ms)", F::parakeetEou, Repo::parakeetEou160,
     StreamingChunkSize::ms160, std::nullopt, std::nullopt},
    {V::parakeetEou320ms, "parakeet-eou-320ms", "Parakeet EOU 120M (320ms)", F::parakeetEou, Repo::parakeetEou320,
     StreamingChunkSize::ms320, std::nullopt, std::nullopt},
    {V::parakeetEou1280ms, "parakeet-eou-1280ms", "Parakeet EOU 120M (1280ms)", F::parakeetEou,
     Repo::parakeetEou1280, StreamingChunkSize::ms1280, std::nullopt, std::nullopt},
    {V::nemotron2240ms, "nemotron-2240ms", "Nemotron 0.6B (2240ms)", F::nemotron, Repo::nemotronStreaming2240,
     std::nullopt, NemotronChunkSize::ms2240, std::nullopt},
    {V::nemotron1120ms, "nemotron-1120ms", "Nemotron 0.6B (1120ms)", F::nemotron, Repo::nemotronStreaming1120,
     std::nullopt, NemotronChunkSize::ms1120, std::nullopt},
    {V::nemotron560ms, "nemotron-560ms", "Nemotron 0.6B (560ms)", F::nemotron, Repo::nemotronStreaming560,
     std::nullopt, NemotronChunkSize::ms560, std::nullopt},
    {V::parakeetUnified2080ms, "parakeet-unified-2080ms", "Parakeet Unified 0.6B (2080ms)", F::parakeetUnified,
     Repo::parakeetUnified, std::nullopt, std::nullopt, unified(13, 13)},
    {V::parakeetUnified1120ms, "parakeet-unified-1120ms", "Parakeet Unified 0.6B (1120ms)", F::parakeetUnified,
     Repo::parakeetUnified, std::nullopt, std::nullopt, unified(7, 7)},
    {V::parakeetUnified320ms, "parakeet-unified-320ms", "Parakeet Unified 0.6B (320ms)", F::parakeetUnified,
     Repo::parakeetUnified, std::nullopt, std::nullopt, unified(2, 2)},
    // An asymmetric look-ahead of one frame.
    {V::parakeetUnified640ms, "parakeet-unified-640ms", "Parakeet Unified 0.6B (640ms)", F::parakeetUnified,
     Repo::parakeetUnified, std::nullopt, std::nullopt, unified(7, 1)},
    {V::parakeetUnifiedOffline15s, "parakeet-unified-offline-15s", "Parakeet Unified 0.6B (offline 15s batch)",
     F::parakeetUnified, Repo::parakeetUnified, std::nullopt, std::nullopt, std::nullopt},
}};

// Rows are looked up by the case's position.
constexpr bool rowsInDeclarationOrder() {
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i].variant != allStreamingModelVariants[i]) return false;
  }
  return true;
}
static_assert(rowsInDeclarationOrder());

const Row& row(V variant) { return table[static_cast<std::size_t>(variant)]; }

constexpr std::array<std::pair<F, std::string_view>, 3> families{{
    {F::parakeetEou, "parakeet-eou"},
    {F::nemotron, "nemotron"},
    {F::parakeetUnified, "parakeet-unified"},
}};

// The end-of-utterance engines of the registry confirm an end of utterance after 1.28 s of
// silence.
constexpr std::int64_t registryEouDebounceMs = 1280;

}  // namespace

std::string_view rawValue(StreamingModelVariant variant) { return row(variant).rawValue; }

std::optional<StreamingModelVariant> streamingModelVariantFromRawValue(std::string_view text) {
  const auto found = std::find_if(table.begin(), table.end(), [&](const Row& entry) { return entry.rawValue == text; });
  if (found == table.end()) return std::nullopt;
  return found->variant;
}

std::string_view displayName(StreamingModelVariant variant) { return row(variant).displayName; }
Repo repo(StreamingModelVariant variant) { return row(variant).repo; }
StreamingEngineFamily engineFamily(StreamingModelVariant variant) { return row(variant).family; }

std::string_view rawValue(StreamingEngineFamily family) { return families[static_cast<std::size_t>(family)].second; }

std::optional<StreamingEngineFamily> streamingEngineFamilyFromRawValue(std::string_view text) {
  for (const auto& [family, raw] : families) {
    if (raw == text) return family;
  }
  return std::nullopt;
}

std::optional<StreamingChunkSize> eouChunkSize(StreamingModelVariant variant) { return row(variant).eou; }
std::optional<NemotronChunkSize> nemotronChunkSize(StreamingModelVariant variant) { return row(variant).nemotron; }
std::optional<UnifiedConfig> unifiedConfig(StreamingModelVariant variant) { return row(variant).unified; }

std::unique_ptr<StreamingAsrManager> createManager(StreamingModelVariant variant,
                                                   std::optional<platform::MLModelConfiguration> configuration) {
  const platform::MLModelConfiguration chosen = configuration.value_or(platform::MLModelConfiguration{});
  const Row& entry = row(variant);
  switch (entry.family) {
    case F::parakeetEou:
      return std::make_unique<StreamingEouAsrManager>(StreamingEouConfig{.configuration = chosen,
                                                                         .chunkSize = *entry.eou,
                                                                         .eouDebounceMs = registryEouDebounceMs,
                                                                         .debugFeatures = false});
    case F::nemotron:
      return std::make_unique<StreamingNemotronAsrManager>(chosen, *entry.nemotron);
    case F::parakeetUnified:
      if (entry.unified) {
        return std::make_unique<StreamingUnifiedAsrManager>(chosen, *entry.unified, UnifiedEncoderPrecision::int8);
      }
      return std::make_unique<UnifiedAsrManager>(chosen, unified(13, 13), UnifiedEncoderPrecision::int8);
  }
  return nullptr;
}

}  // namespace quenvox
