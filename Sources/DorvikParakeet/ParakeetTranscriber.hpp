#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "DorvikCore/SpeechEngine.hpp"
#include "DorvikParakeet/ParakeetError.hpp"
#include "Quenvox/ASR/Parakeet/AsrModelVersion.hpp"
#include "Quenvox/Shared/Language.hpp"

namespace quenvox {
class AsrManager;
}

namespace dorvik {

// The speech engine that runs a Parakeet v2 or v3 model of the application's model store
// through the speech library's transcription manager, never reaching the network. Each
// recording is transcribed from a fresh decoder state, so recordings do not influence each
// other; several may be transcribed at once.
class ParakeetTranscriber final : public SpeechEngine {
 public:
  // Switches the library's model hub to offline mode (before anything else, on every call),
  // then loads "parakeet-tdt-0.6b-v2" or "parakeet-tdt-0.6b-v3" from `folder`, the model's
  // folder in the store. v3 transcribes in the language of `language` when the library knows
  // that code ("de"); v2 and unknown codes are unrestricted. Throws what `problem` finds, and
  // the loader's errors unchanged.
  static std::unique_ptr<ParakeetTranscriber> load(const std::string& modelID, const std::filesystem::path& folder,
                                                   const std::optional<std::string>& language);
  // Why the model in `folder` cannot run in this build, found without loading it (only the
  // bundles' manifests are read): ParakeetError::unknownModel for any other identifier,
  // ParakeetError::unsupportedBundle for the first bundle no backend here runs. Nothing when
  // it can run, also when a bundle is missing or damaged (the load reports that).
  static std::optional<ParakeetError> problem(const std::string& modelID, const std::filesystem::path& folder);
  ~ParakeetTranscriber() override;

  // Recordings shorter than 1 s are padded with silence at the end to 16000 samples. The
  // hints are not used. Throws the manager's errors unchanged.
  std::string transcribe(std::span<const float> samples, const std::vector<std::string>& hints) override;

  quenvox::AsrModelVersion version() const { return version_; }
  std::optional<quenvox::Language> language() const { return language_; }

 private:
  ParakeetTranscriber(std::unique_ptr<quenvox::AsrManager> manager, quenvox::AsrModelVersion version,
                      std::optional<quenvox::Language> language);

  const std::unique_ptr<quenvox::AsrManager> manager_;
  const quenvox::AsrModelVersion version_;
  const std::optional<quenvox::Language> language_;
};

}  // namespace dorvik
