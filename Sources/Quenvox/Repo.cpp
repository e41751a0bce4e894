/*
 * Maps each repository case to its hub name, cache folder and optional sub-folder through one
 * constant table indexed by the enum's value, and derives every lookup from that table. rawValue
 * and remotePath put the owner prefix before the name, and remotePath also cuts the name at its
 * first slash. repoFromRawValue reverses rawValue by stripping the prefix and scanning the rows.
 * The only state built after start-up is the cached list of all cases.
 */
#include "Quenvox/Repo.hpp"

#include <array>

namespace quenvox {

namespace {

// Owner prefix with its trailing slash, so it joins straight onto a row's name and comes off in
// one step when parsing.
constexpr std::string_view owner = "Quenworks/";

// For a variant, name continues past the repository with the variant path, which subPath holds
// again on its own.
struct RepoRow {
  Repo repo;
  std::string_view name;
  std::string_view folderName;
  std::string_view subPath;  // empty: none
};

// One row per case, in declaration order.
constexpr std::array<RepoRow, 45> rows{{
    {Repo::brindle, "brindle-coreml", "brindle", ""},
    {Repo::vad, "silero-vad-coreml", "silero-vad", ""},
    {Repo::parakeetV3, "parakeet-tdt-0.6b-v3-coreml", "parakeet-tdt-0.6b-v3", ""},
    {Repo::parakeetRedux, "parakeet-redux-coreml", "parakeet-redux", ""},
    {Repo::parakeetUltra, "parakeet-ultra-coreml", "parakeet-ultra", ""},
    {Repo::parakeetV2, "parakeet-tdt-0.6b-v2-coreml", "parakeet-tdt-0.6b-v2", ""},
    {Repo::parakeetCtc110m, "parakeet-ctc-110m-coreml", "parakeet-ctc-110m-coreml", ""},
    {Repo::parakeetCtc06b, "parakeet-ctc-0.6b-coreml", "parakeet-ctc-0.6b-coreml", ""},
    {Repo::senseVoiceSmall, "sensevoice-small-coreml", "sensevoice-small", ""},
    {Repo::campPlus, "campplus-coreml", "campplus", ""},
    {Repo::fsmnVad, "fsmn-vad-coreml", "fsmn-vad", ""},
    {Repo::paraformerLargeZh, "paraformer-large-zh-coreml", "paraformer-large-zh", ""},
    {Repo::parakeetJa, "parakeet-0.6b-ja-coreml", "parakeet-ja", ""},
    {Repo::parakeetEou160, "parakeet-realtime-eou-120m-coreml/160ms", "parakeet-eou-streaming/160ms", "160ms"},
    {Repo::parakeetEou320, "parakeet-realtime-eou-120m-coreml/320ms", "parakeet-eou-streaming/320ms", "320ms"},
    {Repo::parakeetEou1280, "parakeet-realtime-eou-120m-coreml/1280ms", "parakeet-eou-streaming/1280ms", "1280ms"},
    {Repo::nemotronStreaming2240, "nemotron-speech-streaming-en-0.6b-coreml/2240ms", "nemotron-streaming/2240ms",
     "nemotron_coreml_2240ms"},
    {Repo::nemotronStreaming1120, "nemotron-speech-streaming-en-0.6b-coreml/1120ms", "nemotron-streaming/1120ms",
     "nemotron_coreml_1120ms"},
    {Repo::nemotronStreaming560, "nemotron-speech-streaming-en-0.6b-coreml/560ms", "nemotron-streaming/560ms",
     "nemotron_coreml_560ms"},
    {Repo::parakeetUnified, "parakeet-unified-en-0.6b-coreml", "parakeet-unified-en-0.6b", ""},
    {Repo::nemotronMultilingual, "Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML", "nemotron-multilingual", ""},
    {Repo::diarizer, "speaker-diarization-coreml", "speaker-diarization", ""},
    {Repo::kokoro, "kokoro-82m-coreml", "kokoro", ""},
    {Repo::zoruviVov, "kokoro-82m-coreml/ANE", "kokoro-82m-coreml/ANE", "ANE"},
    {Repo::zoruviVovZh, "kokoro-82m-coreml/ANE-zh", "kokoro-82m-coreml/ANE-zh", "ANE-zh"},
    {Repo::zoruviVovJa, "kokoro-82m-coreml/ANE-ja", "kokoro-82m-coreml/ANE-ja", "ANE-ja"},
    {Repo::sortformer, "diar-streaming-sortformer-coreml", "sortformer", ""},
    {Repo::nemotron3Diarization, "nemotron-3-diarization-coreml", "nemotron-3-diarization", ""},
    {Repo::lseendAmi, "ls-eend-coreml/optimized/ami", "ls-eend/ami", "optimized/ami"},
    {Repo::lseendCallHome, "ls-eend-coreml/optimized/ch", "ls-eend/ch", "optimized/ch"},
    {Repo::lseendDihard2, "ls-eend-coreml/optimized/dih2", "ls-eend/dih2", "optimized/dih2"},
    {Repo::lseendDihard3, "ls-eend-coreml/optimized/dih3", "ls-eend/dih3", "optimized/dih3"},
    {Repo::pocketTts, "pocket-tts-coreml", "pocket-tts", ""},
    {Repo::multilingualG2p, "charsiu-g2p-byt5-coreml", "charsiu-g2p-byt5", ""},
    {Repo::parakeetTdtCtc110m, "parakeet-tdt-ctc-110m-coreml", "parakeet-tdt-ctc-110m", ""},
    {Repo::cohereTranscribeCoreml, "cohere-transcribe-03-2026-coreml/q8", "cohere-transcribe/q8", "q8"},
    {Repo::canary1bV2, "canary-1b-v2-coreml", "canary-1b-v2", ""},
    {Repo::styletts2, "StyleTTS-2-coreml/iteration_3/compiled", "styletts2", "iteration_3/compiled"},
    {Repo::supertonic3, "supertonic-3-coreml", "supertonic-3", ""},
    {Repo::neuTts, "neutts-2e-coreml", "neutts-2e", ""},
    {Repo::luxtts, "luxtts-coreml", "luxtts", ""},
    {Repo::merritonMicro, "merriton-v2-coreml/micro", "merriton-v2-coreml/micro", "micro"},
    {Repo::merritonNano, "merriton-v2-coreml/nano", "merriton-v2-coreml/nano", "nano"},
    {Repo::chatterbox, "chatterbox-multilingual-coreml", "chatterbox-multilingual", ""},
    {Repo::chatterboxNano, "chatterbox-nano-coreml", "chatterbox-nano", ""},
}};

// Indexes the table by the enumerator's value, so row i must hold case i, or a lookup returns
// another case's names. The length 45 must track the enum: with fewer initialisers the tail rows
// would be value-initialised (brindle with empty strings) rather than rejected.
const RepoRow& row(Repo repo) { return rows[static_cast<std::size_t>(repo)]; }

}  // namespace

std::string rawValue(Repo repo) { return std::string(owner) + std::string(row(repo).name); }

// Example: the prefix followed by "parakeet-realtime-eou-120m-coreml/320ms" gives parakeetEou320,
// while text without the prefix gives nullopt. The scan returns the first equal name, so names
// must stay distinct.
std::optional<Repo> repoFromRawValue(std::string_view rawValue) {
  if (!rawValue.starts_with(owner)) return std::nullopt;
  rawValue.remove_prefix(owner.size());
  for (const auto& entry : rows) {
    if (entry.name == rawValue) return entry.repo;
  }
  return std::nullopt;
}

std::string_view name(Repo repo) { return row(repo).name; }

// Cuts at the first slash, so "ls-eend-coreml/optimized/ami" gives the prefix plus
// "ls-eend-coreml". Without a slash, find returns npos and substr keeps the whole name.
std::string remotePath(Repo repo) {
  const auto repoName = row(repo).name;
  return std::string(owner) + std::string(repoName.substr(0, repoName.find('/')));
}

// In the table, an empty string marks the absence of a sub-folder.
std::optional<std::string_view> subPath(Repo repo) {
  const auto path = row(repo).subPath;
  if (path.empty()) return std::nullopt;
  return path;
}

std::string_view folderName(Repo repo) { return row(repo).folderName; }

std::string_view revision(Repo repo) {
  return repo == Repo::diarizer ? "df2625ac79a7ac6b65ad868fee6d80f320da4232" : "main";
}

// Built once, on the first call, in table order; initialising a function-local static is
// thread-safe.
const std::vector<Repo>& allRepos() {
  static const std::vector<Repo> all = [] {
    std::vector<Repo> result;
    for (const auto& entry : rows) result.push_back(entry.repo);
    return result;
  }();
  return all;
}

}  // namespace quenvox
