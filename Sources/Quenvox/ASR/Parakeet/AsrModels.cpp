// The model set's roles, versions, file tables and configurations.

#include "Quenvox/ASR/Parakeet/AsrModels.hpp"

#include "Platform/Core/Environment.hpp"
#include "Quenvox/ASR/Parakeet/AsrModelsSupport.hpp"
#include "Quenvox/ModelNames.hpp"
#include "Quenvox/Shared/Download/MLModelConfigurationUtils.hpp"

namespace quenvox {

using platform::MLComputeUnits;
using platform::MLModelConfiguration;

const AsrModels::Model& AsrModels::model(AsrModelRole role) const {
  // Every role has a case. The return after the switch is reached only for a value outside the
  // enumerators.
  switch (role) {
    case AsrModelRole::preprocessor: return preprocessor;
    case AsrModelRole::encoder: return encoder;
    case AsrModelRole::decoder: return decoder;
    case AsrModelRole::joint: return joint;
    case AsrModelRole::ctcHead: return ctcHead;
  }
  return ctcHead;
}

const AppLogger& AsrModels::logger() {
  // Created once, on first use, and shared by every caller.
  static const AppLogger instance("AsrModels");
  return instance;
}

std::filesystem::path AsrModels::defaultCacheDirectory(AsrModelVersion version) {
  return MLModelConfigurationUtils::defaultModelsDirectory(repo(version));
}

MLModelConfiguration AsrModels::defaultConfiguration() {
  return MLModelConfigurationUtils::defaultConfiguration(MLComputeUnits::cpuAndNeuralEngine);
}

MLModelConfiguration AsrModels::optimizedConfiguration(bool enableFP16) {
  // Only the presence of "CI" in the environment counts, not its value.
  const bool onCI = platform::processVariable("CI").has_value();
  return MLModelConfiguration{onCI ? MLComputeUnits::cpuOnly : MLComputeUnits::cpuAndNeuralEngine, enableFP16};
}

platform::MLPredictionOptions AsrModels::optimizedPredictionOptions() { return platform::MLPredictionOptions{}; }

AsrModels::FileNames AsrModels::getModelFileNames(AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision) {
  namespace ASR = ModelNames::ASR;
  namespace Ja = ModelNames::TDTJa;
  const std::string vocabulary = vocabularyFileName(version);
  switch (version) {
    // v2 and tdtCtc110m share the base encoder, decoder and joint files.
    case AsrModelVersion::v2:
    case AsrModelVersion::tdtCtc110m:
      return {std::string(ASR::encoderFile), std::string(ASR::decoderFile), std::string(ASR::jointFile), vocabulary};
    case AsrModelVersion::v3:
      // v3 is the only version whose encoder file depends on the encoder precision.
      return {std::string(encoderFileName(encoderPrecision)), std::string(ASR::decoderFile),
              std::string(ASR::jointV3File), vocabulary};
    // redux and ultra use the base encoder with the v3 joint.
    case AsrModelVersion::redux:
    case AsrModelVersion::ultra:
      return {std::string(ASR::encoderFile), std::string(ASR::decoderFile), std::string(ASR::jointV3File), vocabulary};
    case AsrModelVersion::tdtJa:
      return {std::string(Ja::encoderFile), std::string(Ja::decoderFile), std::string(Ja::jointFile), vocabulary};
  }
  // Reached only for a value outside the enumerators, and then every name is empty.
  return {};
}

std::set<std::string> AsrModels::getRequiredModels(AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision) {
  // The required set depends on the repo and on the hub variant, which the precision can change.
  return ModelNames::getRequiredModelNames(repo(version), parakeet::hubVariant(version, encoderPrecision));
}

const std::set<std::string>& AsrModels::requiredModelNames() { return ModelNames::ASR::requiredModels(); }

}  // namespace quenvox
