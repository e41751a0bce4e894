#include "Quenvox/ASR/Parakeet/TdtDecoderV2.hpp"

namespace quenvox {

namespace {

ASRConfig adapted(const ASRConfig& config) {
  if (config.tdtConfig.blankId == TdtDecoderV2::blankId) return config;
  TdtConfig tdt = config.tdtConfig;
  tdt.blankId = TdtDecoderV2::blankId;
  const ASRConfigFields defaults;
  return ASRConfig({.sampleRate = config.sampleRate,
                    .tdtConfig = std::move(tdt),
                    .encoderHiddenSize = config.encoderHiddenSize,
                    .parallelChunkConcurrency = config.parallelChunkConcurrency,
                    .streamingEnabled = config.streamingEnabled,
                    .streamingThreshold = config.streamingThreshold,
                    .melChunkContextOverride = config.melChunkContextOverride,
                    .dualDecodeArbitration = config.dualDecodeArbitration,
                    .seamGapRepair = defaults.seamGapRepair,
                    .seamGapRepairMinGapSeconds = defaults.seamGapRepairMinGapSeconds});
}

}  // namespace

TdtDecoderV2::TdtDecoderV2(const ASRConfig& config) : config(adapted(config)) {}

}  // namespace quenvox
