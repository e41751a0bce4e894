/*
 * Builds CtcTokenizer errors and their texts, loads the BPE tokenizer of a folder, and turns text
 * into token id lists with and without the word-start marker. Loading tells a surely absent
 * tokenizer.json apart from every other failure, and wraps the latter with its description.
 */
#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcTokenizer.hpp"

#include "Platform/Files/FileError.hpp"
#include "Quenvox/Repo.hpp"
#include "Quenvox/Shared/Download/DownloadError.hpp"
#include "Quenvox/Shared/Download/MLModelConfigurationUtils.hpp"

namespace quenvox {

CtcTokenizer::Error CtcTokenizer::Error::tokenizerNotFound(std::filesystem::path folder) {
  Error error(Kind::tokenizerNotFound);
  error.folder_ = std::move(folder);
  return error;
}

CtcTokenizer::Error CtcTokenizer::Error::missingFile(std::string name, std::filesystem::path folder) {
  Error error(Kind::missingFile);
  error.fileName_ = std::move(name);
  error.folder_ = std::move(folder);
  return error;
}

CtcTokenizer::Error CtcTokenizer::Error::initializationFailed(std::exception_ptr underlying) {
  Error error(Kind::initializationFailed);
  // The description is taken before the pointer moves into the error, so localizedDescription can
  // show it without rethrowing.
  error.underlyingDescription_ = describeError(underlying);
  error.underlying_ = std::move(underlying);
  return error;
}

CtcTokenizer::Error CtcTokenizer::Error::applicationSupportNotFound() {
  return Error(Kind::applicationSupportNotFound);
}

std::string CtcTokenizer::Error::localizedDescription() const {
  switch (kind_) {
    case Kind::tokenizerNotFound: return "tokenizer.json not found at " + folder_.string();
    case Kind::missingFile: return "Missing required file '" + fileName_ + "' in " + folder_.string();
    case Kind::initializationFailed: return "Failed to initialize HuggingFace tokenizer: " + underlyingDescription_;
    case Kind::applicationSupportNotFound: return "Application Support directory not found";
  }
  // Reached only for a kind value outside the enumeration.
  return "tokenizer error";
}

CtcTokenizer CtcTokenizer::load(const std::filesystem::path& folder) {
  // A file whose existence cannot be told (a loop of links, a folder that may not be searched)
  // is not missing: reading it below says why it cannot be read.
  std::error_code error;
  // The file counts as missing only when the check succeeded and said no; when the check set an
  // error, the BPE loader runs and its failure is wrapped below.
  if (!std::filesystem::exists(folder / "tokenizer.json", error) && !error) throw Error::tokenizerNotFound(folder);
  try {
    return CtcTokenizer(BpeTokenizer::load(folder));
  } catch (...) {
    throw Error::initializationFailed(std::current_exception());
  }
}

CtcTokenizer CtcTokenizer::load() { return load(getCtcModelDirectory()); }

std::filesystem::path CtcTokenizer::getCtcModelDirectory() {
  try {
    // Always the 110M repository's folder; a FileError from resolving it becomes
    // applicationSupportNotFound.
    return MLModelConfigurationUtils::defaultModelsDirectory(Repo::parakeetCtc110m);
  } catch (const platform::FileError&) {
    throw Error::applicationSupportNotFound();
  }
}

std::vector<std::int64_t> CtcTokenizer::encode(std::string_view text) const {
  return bpeTokenizer_.encode(text, true, true);
}

std::vector<std::int64_t> CtcTokenizer::encodeWithoutBoundary(std::string_view text) const {
  return bpeTokenizer_.encode(text, true, false);
}

std::vector<std::vector<std::int64_t>> CtcTokenizer::encodeVariants(std::string_view text) const {
  auto marked = encode(text);
  auto unmarked = encodeWithoutBoundary(text);
  // Equal encodings collapse to one entry, so callers get one or two lists and never a duplicate.
  if (marked == unmarked) return {std::move(marked)};
  return {std::move(marked), std::move(unmarked)};
}

}  // namespace quenvox
