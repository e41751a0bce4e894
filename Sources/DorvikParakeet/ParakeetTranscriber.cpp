/*
 * Builds and runs the Parakeet speech engine. load sets the hub offline, asks problem whether the
 * model can run, maps the identifier to a library version and picks an optional language for v3.
 * It then loads the int8 encoder models and wraps them in a manager. problem only checks each
 * required bundle's runtime support. transcribe pads short input and decodes each call from a new
 * decoder state.
 */
#include "DorvikParakeet/ParakeetTranscriber.hpp"

#include "DorvikParakeet/ParakeetError.hpp"
#include "Platform/NeuralRuntime/MLModel.hpp"
#include "Platform/NeuralRuntime/MLModelError.hpp"
#include "Quenvox/ASR/Parakeet/AsrManager.hpp"
#include "Quenvox/ASR/Parakeet/AsrModels.hpp"
#include "Quenvox/Shared/Download/ModelHub.hpp"

namespace dorvik {

namespace {

// One second at 16 kHz: the least a recording is transcribed as.
constexpr std::size_t minimumSamples = 16000;

// Only these two identifiers are known; any other gives nothing, which problem reports as an
// unknown model.
std::optional<quenvox::AsrModelVersion> versionOf(const std::string& modelID) {
  if (modelID == "parakeet-tdt-0.6b-v2") return quenvox::AsrModelVersion::v2;
  if (modelID == "parakeet-tdt-0.6b-v3") return quenvox::AsrModelVersion::v3;
  return std::nullopt;
}

}  // namespace

std::unique_ptr<ParakeetTranscriber> ParakeetTranscriber::load(const std::string& modelID,
                                                               const std::filesystem::path& folder,
                                                               const std::optional<std::string>& language) {
  // The application fetches and verifies its model files itself: nothing is downloaded here.
  quenvox::ModelHub::setOfflineMode(true);
  // Once problem has returned nothing, the identifier is known, so version below is never empty
  // when dereferenced.
  if (auto fault = problem(modelID, folder)) throw *fault;
  const auto version = versionOf(modelID);
  // Only v3 filters by language.
  const auto recognised =
      *version == quenvox::AsrModelVersion::v3 && language ? quenvox::languageFromRawValue(*language) : std::nullopt;
  auto models = quenvox::AsrModels::load(folder, std::nullopt, *version, quenvox::ParakeetEncoderPrecision::int8);
  auto manager = std::make_unique<quenvox::AsrManager>(quenvox::ASRConfig::defaultConfig, std::move(models));
  return std::unique_ptr<ParakeetTranscriber>(new ParakeetTranscriber(std::move(manager), *version, recognised));
}

std::optional<ParakeetError> ParakeetTranscriber::problem(const std::string& modelID, const std::filesystem::path& folder) {
  const auto version = versionOf(modelID);
  if (!version) return ParakeetError::unknownModel(modelID);
  for (const auto& bundle : quenvox::AsrModels::getRequiredModels(*version, quenvox::ParakeetEncoderPrecision::int8)) {
    try {
      platform::MLModel::checkRunnable(folder / bundle);
    } catch (const platform::MLModelError& error) {
      using Code = platform::MLModelError::Code;
      if (error.code() == Code::unsupportedBundle) {
        return ParakeetError::unsupportedBundle(bundle, "it was built for another neural runtime");
      }
      if (error.code() == Code::unknownBackend) {
        return ParakeetError::unsupportedBundle(bundle, "the backend its manifest names is not part of this build");
      }
    }
  }
  return std::nullopt;
}

ParakeetTranscriber::ParakeetTranscriber(std::unique_ptr<quenvox::AsrManager> manager, quenvox::AsrModelVersion version,
                                         std::optional<quenvox::Language> language)
    : manager_(std::move(manager)), version_(version), language_(language) {}

ParakeetTranscriber::~ParakeetTranscriber() = default;

std::string ParakeetTranscriber::transcribe(std::span<const float> samples, const std::vector<std::string>&) {
  std::vector<float> padded;
  if (samples.size() < minimumSamples) {
    padded.assign(samples.begin(), samples.end());
    // For example, 4000 samples are copied and 12000 zeros appended, giving 16000; padded lives
    // until the end of the call, so the span stays valid.
    padded.resize(minimumSamples, 0.0f);
    samples = padded;
  }
  auto state = quenvox::TdtDecoderState::make(quenvox::decoderLayers(version_));
  return manager_->transcribe(samples, state, language_).text;
}

}  // namespace dorvik
