/*
 * Finds or fetches the NeuTTS repository files in the cache and loads them into a NeuTtsModels.
 * load checks every required model, the tokenizer file and each speaker sample. If any is missing,
 * it downloads the repository, then fetches each sample that is still absent on its own through
 * fetchSpeakerReference, which decodes the body before writing it. The returned set carries a
 * refetchSpeaker callback bound to the same folder, so synthesis can replace a damaged sample
 * later.
 */
#include "Quenvox/TTS/NeuTts/NeuTtsModels.hpp"

#include <algorithm>

#include "Platform/Files/AtomicFile.hpp"
#include "Quenvox/ModelNamesSynthesis.hpp"
#include "Quenvox/ModelRegistry.hpp"
#include "Quenvox/Repo.hpp"
#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/Shared/Download/AssetDownloader.hpp"
#include "Quenvox/Shared/Download/ModelHub.hpp"
#include "Quenvox/TTS/NeuTts/Tokenizer/NeuTtsPrompt.hpp"
#include "Quenvox/TTS/Shared/TtsCacheDirectory.hpp"

namespace quenvox {

namespace fs = std::filesystem;
namespace names = ModelNames::NeuTts;

namespace {

const AppLogger& logger() {
  static const AppLogger instance("NeuTtsModels");
  return instance;
}

// The relative path of one speaker's sample, shared by the existence check, the fetch and the
// write; speaker "x" gives "samples/x.json".
std::string samplePath(std::string_view speaker) { return "samples/" + std::string(speaker) + ".json"; }

std::shared_ptr<platform::MLModel> loadBundle(const fs::path& bundle, platform::MLComputeUnits units) {
  platform::MLModelConfiguration configuration;
  configuration.computeUnits = units;
  return platform::MLModel::load(bundle, configuration);
}

}  // namespace

void NeuTtsModels::fetchSpeakerReference(const fs::path& repoDir, const std::string& speaker) {
  const auto path = samplePath(speaker);
  const auto address = ModelRegistry::baseURL() + "/" + ModelRegistry::mapRepoPath(remotePath(Repo::neuTts)) +
                       "/resolve/main/" + path;
  ModelRegistry::checkedAddress(address);
  logger().debug("Fetching neutts " + path + " from " + address);
  const auto [body, response] = ModelHub::fetchWithAuth(address);
  // Any status outside 200...299 throws before the body is decoded, so no file is written.
  if (response.statusCode < 200 || response.statusCode > 299) {
    throw AssetDownloader::Error("neutts " + path, response.statusCode);
  }
  // A body that is no speaker sample never lands in the cache.
  NeuTtsPrompt::SpeakerReference::decode(body);
  fs::create_directories(repoDir / "samples");
  platform::AtomicFile::write(repoDir / path, body);
}

NeuTtsModels NeuTtsModels::load(const std::optional<fs::path>& directory, const DownloadProgressHandler& progressHandler,
                                NeuTtsConfig config) {
  // An explicit directory is used as given; otherwise the synthesis cache's models folder is used.
  const auto root = directory ? *directory : TtsCacheDirectory::ensureModels();
  const auto repoDir = root / folderName(Repo::neuTts);
  std::vector<std::string> files(names::requiredModels().begin(), names::requiredModels().end());
  files.emplace_back(names::tokenizerFile);
  for (const auto speaker : NeuTtsConstants::speakers) files.push_back(samplePath(speaker));
  // One missing file of any kind triggers the full repository download. When every file exists,
  // nothing is fetched.
  if (std::any_of(files.begin(), files.end(), [&](const std::string& f) { return !fs::exists(repoDir / f); })) {
    logger().info("Downloading NeuTTS-2E CoreML assets from HuggingFace\u2026");
    ModelHub::download(Repo::neuTts, root, std::nullopt, {}, DownloadConfig::defaultConfig, progressHandler);
    fs::create_directories(repoDir / "samples");
    // Only samples the download did not bring are fetched here, one at a time; a failed fetch
    // throws and ends the load.
    for (const auto speaker : NeuTtsConstants::speakers) {
      if (!fs::exists(repoDir / samplePath(speaker))) fetchSpeakerReference(repoDir, std::string(speaker));
    }
  } else {
    logger().info("NeuTTS-2E assets found in cache at " + repoDir.string());
  }
  NeuTtsModels models;
  // Each bundle gets its own compute units. A load failure propagates, so no partial set is ever
  // returned.
  models.prefill = loadBundle(repoDir / names::prefillFile, platform::MLComputeUnits::all);
  models.decode = loadBundle(repoDir / names::decodeFile, platform::MLComputeUnits::cpuAndGPU);
  models.codec = loadBundle(repoDir / names::codecFile, platform::MLComputeUnits::cpuAndNeuralEngine);
  models.tokenizer = std::make_shared<const NeuTtsBpeTokenizer>(repoDir / names::tokenizerFile);
  models.repoDir = repoDir;
  models.config = config;
  // Captures repoDir by value, so the callback stays usable in every copy of the set, including
  // the copies NeuTtsManager passes to each synthesizer.
  models.refetchSpeaker = [repoDir](const std::string& speaker) { fetchSpeakerReference(repoDir, speaker); };
  return models;
}

}  // namespace quenvox
