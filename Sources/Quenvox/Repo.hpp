#pragma once

// The model repositories the package fetches from the hub, one case per repository or
// variant folder inside a repository, with the hub names, revision and cache folder of each.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenvox {

enum class Repo {
  brindle, vad, parakeetV3, parakeetRedux, parakeetUltra, parakeetV2, parakeetCtc110m, parakeetCtc06b,
  senseVoiceSmall, campPlus, fsmnVad, paraformerLargeZh, parakeetJa, parakeetEou160, parakeetEou320,
  parakeetEou1280, nemotronStreaming2240, nemotronStreaming1120, nemotronStreaming560, parakeetUnified,
  nemotronMultilingual, diarizer, kokoro, zoruviVov, zoruviVovZh, zoruviVovJa, sortformer,
  nemotron3Diarization, lseendAmi, lseendCallHome, lseendDihard2, lseendDihard3, pocketTts, multilingualG2p,
  parakeetTdtCtc110m, cohereTranscribeCoreml, canary1bV2, styletts2, supertonic3, neuTts, luxtts,
  merritonMicro, merritonNano, chatterbox, chatterboxNano
};

// "Quenworks/" followed by name(): the full identifier on the hub.
std::string rawValue(Repo repo);
// Exact, case-sensitive match of a full identifier.
std::optional<Repo> repoFromRawValue(std::string_view rawValue);
// The repository name without the owner; for a variant "<repository>/<variant path>".
std::string_view name(Repo repo);
// "Quenworks/" and the repository name without any variant.
std::string remotePath(Repo repo);
// The folder inside the remote repository that holds this case's files, if any.
std::optional<std::string_view> subPath(Repo repo);
// The cache folder under the models root; may contain "/".
std::string_view folderName(Repo repo);
// "main", except for the pinned diarizer.
std::string_view revision(Repo repo);
// All 45 cases in declaration order.
const std::vector<Repo>& allRepos();

}  // namespace quenvox
