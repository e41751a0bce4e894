/*
 * Fills a StreamingNemotronModels from one export folder. It reads the metadata geometry when that
 * file exists, loads the encoder, decoder and joint bundles, loads the fused decoder-joint when
 * that file exists, and loads the tokenizer. Every bundle uses the same runtime configuration.
 */
#include "Quenvox/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronModels.hpp"

#include "Quenvox/ModelNames.hpp"

namespace quenvox {

namespace fs = std::filesystem;
namespace names = ModelNames::NemotronStreaming;

const StreamingNemotronModels::Model& StreamingNemotronModels::model(NemotronModelRole role) const {
  switch (role) {
    case NemotronModelRole::encoder: return encoder;
    case NemotronModelRole::decoder: return decoder;
    case NemotronModelRole::joint: return joint;
    case NemotronModelRole::decoderJoint: break;
  }
  return decoderJoint;
}

StreamingNemotronModels StreamingNemotronModels::load(const fs::path& folder,
                                                      const platform::MLModelConfiguration& configuration,
                                                      const AppLogger& logger) {
  StreamingNemotronModels models;
  std::error_code error;
  const fs::path metadata = folder / names::metadata;
  // The error_code overload treats a failed existence check as absence instead of throwing, so the
  // config keeps its defaults.
  if (fs::exists(metadata, error)) {
    models.config = NemotronStreamingConfig::fromMetadata(metadata);
    logger.info("Loaded config: " + std::to_string(models.config.chunkMs) + "ms chunks, " +
                std::to_string(models.config.chunkMelFrames) + " mel frames");
  }
  // These three bundles are loaded unconditionally; the fused bundle is the only optional one.
  models.encoder = platform::MLModel::load(folder / names::encoderInt8File, configuration);
  models.decoder = platform::MLModel::load(folder / names::decoderFile, configuration);
  models.joint = platform::MLModel::load(folder / names::jointFile, configuration);
  const fs::path fused = folder / names::decoderJointFile;
  if (fs::exists(fused, error)) {
    models.decoderJoint = platform::MLModel::load(fused, configuration);
    logger.info("Loaded fused decoder_joint (B1) \u2014 merged inner-loop path enabled");
  }
  models.tokenizer = std::make_shared<const Tokenizer>(folder / names::tokenizer);
  return models;
}

}  // namespace quenvox
