// The vocabulary file of a model set: parsing, finding it in the cache, and fetching it when a
// download left it out.

#include <nlohmann/json.hpp>
#include <system_error>

#include "Platform/Core/JSONReading.hpp"
#include "Platform/Files/AtomicFile.hpp"
#include "Platform/Files/FileContents.hpp"
#include "Quenvox/ASR/Parakeet/AsrModels.hpp"
#include "Quenvox/ASR/Parakeet/AsrModelsError.hpp"
#include "Quenvox/ASR/Parakeet/AsrModelsSupport.hpp"
#include "Quenvox/ASR/Shared/TokenVocabulary.hpp"
#include "Quenvox/ModelRegistry.hpp"
#include "Quenvox/Shared/Download/DownloadError.hpp"
#include "Quenvox/Shared/Download/ModelHub.hpp"

namespace quenvox {

namespace fs = std::filesystem;

namespace {

// Malformed JSON, or JSON whose top level is neither an array nor an object.
class UnreadableVocabulary : public platform::Error {
 public:
  // Carries only a message. parseVocabulary catches it along with every other non-AsrModelsError
  // and turns it into loadingFailed.
  explicit UnreadableVocabulary(std::string reason) : reason_(std::move(reason)) {}
  std::string localizedDescription() const override { return reason_; }

 private:
  std::string reason_;
};

}  // namespace

// Reads `file` up to tokenVocabularyFileMaxBytes, parses it as JSON and converts it to a token
// vocabulary. A missing file throws modelNotFound naming it. Other failures, from reading through
// conversion, are logged and become loadingFailed, while an AsrModelsError passes through
// unchanged.
TokenVocabulary AsrModels::parseVocabulary(const fs::path& file) {
  std::error_code missing;
  if (!fs::exists(file, missing)) {
    logger().warning("Vocabulary file not found at " + file.string() +
                     ". Please ensure the vocab file is downloaded with the models.");
    throw AsrModelsError::modelNotFound(file.filename().string(), file);
  }
  try {
    const auto bytes = platform::FileContents::read(file, tokenVocabularyFileMaxBytes);
    if (!bytes) throw UnreadableVocabulary("The file could not be read.");
    nlohmann::json document;
    try {
      document = platform::JSONReading::parse(*bytes);
    } catch (const platform::JSONError& error) {
      throw UnreadableVocabulary(error.localizedDescription());
    }
    // Scalars are rejected here. tokenVocabularyFromJSON can still return nothing for an array or
    // object of the wrong form.
    if (!document.is_array() && !document.is_object()) {
      throw UnreadableVocabulary("The top level of the document is neither an array nor an object.");
    }
    auto parsed = tokenVocabularyFromJSON(document);
    // Thrown as AsrModelsError so the catch below rethrows it with this message instead of the
    // generic one.
    if (!parsed) throw AsrModelsError::loadingFailed("Vocabulary file has unexpected format");
    auto vocabulary = std::move(*parsed);
    logger().info("Loaded vocabulary with " + std::to_string(vocabulary.size()) + " tokens from " + file.string());
    return vocabulary;
  } catch (const AsrModelsError&) {
    throw;
  } catch (...) {
    logger().error("Failed to load or parse vocabulary file at " + file.string() + ": " +
                   describeError(std::current_exception()));
    throw AsrModelsError::loadingFailed("Vocabulary parsing failed");
  }
}

// Looks in the version's cache folder beside `modelsFolder`, not in `modelsFolder` itself.
TokenVocabulary AsrModels::loadVocabulary(const fs::path& modelsFolder, AsrModelVersion version) {
  return parseVocabulary(parakeet::cacheFolderBeside(modelsFolder, version) / vocabularyFileName(version));
}

// Does nothing when the vocabulary already sits in the version's cache folder. Otherwise it
// fetches the file from the repository and writes it atomically into that folder.
void AsrModels::ensureVocabularyDownloaded(AsrModelVersion version, ParakeetEncoderPrecision,
                                           const fs::path& targetFolder) {
  const std::string name = vocabularyFileName(version);
  const fs::path destination = parakeet::cacheFolderBeside(targetFolder, version) / name;
  std::error_code error;
  if (fs::exists(destination, error)) return;
  logger().info("Vocabulary " + name + " missing after model download; fetching directly");
  // Side files come from the repository's top level at "main".
  const std::string address = ModelRegistry::checkedAddress(ModelRegistry::baseURL() + "/" +
                                                            ModelRegistry::mapRepoPath(remotePath(repo(version))) +
                                                            "/resolve/main/" + name);
  // Any fetch or write error propagates to the caller of download.
  const std::string bytes = ModelHub::fetchFile(address, name, 4, 1.0);
  platform::AtomicFile::write(destination, bytes);
  // The size is logged in whole kilobytes, rounded down: for example, 3,000 bytes shows as 2 KB.
  logger().info("Downloaded vocabulary " + name + " (" + std::to_string(bytes.size() / 1024) + " KB)");
}

}  // namespace quenvox
