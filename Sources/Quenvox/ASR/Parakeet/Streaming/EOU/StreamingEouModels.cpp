/*
 * Loads the bundles of one size folder into a StreamingEouModels and looks them up by role. load
 * reads the encoder, decoder and joint bundles with the given configuration, plus the vocabulary,
 * and any of these failing throws out of load. The fused bundle is added only when the environment
 * switch equals "1" and its file exists; otherwise fusedDecoderJoint stays null.
 */
#include "Quenvox/ASR/Parakeet/Streaming/EOU/StreamingEouModels.hpp"

#include "Quenvox/ASR/Parakeet/Streaming/EOU/StreamingEouTable.hpp"
#include "Quenvox/ModelNames.hpp"

namespace quenvox {

namespace fs = std::filesystem;
namespace table = StreamingEouTable;
namespace names = ModelNames::ParakeetEOU;

const StreamingEouModels::Model& StreamingEouModels::model(StreamingEouModelRole role) const {
  switch (role) {
    case StreamingEouModelRole::streamingEncoder: return streamingEncoder;
    case StreamingEouModelRole::decoder: return decoder;
    case StreamingEouModelRole::joint: return joint;
    // This case and any value outside the enum fall through to the fused model, which may be null.
    case StreamingEouModelRole::fusedDecoderJoint: break;
  }
  return fusedDecoderJoint;
}

StreamingEouModels StreamingEouModels::load(const fs::path& folder, const platform::MLModelConfiguration& configuration,
                                            const AppLogger& logger, const platform::Environment& environment) {
  logger.info("Loading CoreML models from " + folder.string() + "...");
  StreamingEouModels models;
  models.streamingEncoder = platform::MLModel::load(folder / names::encoderFile, configuration);
  models.decoder = platform::MLModel::load(folder / names::decoderFile, configuration);
  models.joint = platform::MLModel::load(folder / names::jointFile, configuration);
  models.tokenizer = std::make_shared<const Tokenizer>(folder / names::vocab);
  // The switch is read at every load, so a change takes effect at the next load from a folder.
  if (environment(table::fusedSwitch) == "1") {
    const fs::path fused = folder / table::fusedDecoderJointFile;
    std::error_code error;
    // The error_code overload turns a filesystem error into false, so it is handled like a missing
    // file and gets the warning.
    if (fs::exists(fused, error)) {
      logger.info("TARQ_EOU_FUSED=1: using fused decoder+joint_decision (1 dispatch per RNNT step)");
      models.fusedDecoderJoint = platform::MLModel::load(fused, configuration);
    } else {
      logger.warning("TARQ_EOU_FUSED=1 set but " + std::string(table::fusedDecoderJointFile) + " not found in " +
                     folder.string() + "; using reference decoder+joint path");
    }
  }
  return models;
}

}  // namespace quenvox
