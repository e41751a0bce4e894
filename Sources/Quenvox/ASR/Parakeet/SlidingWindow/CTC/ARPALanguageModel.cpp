/*
 * Reads an ARPA file line by line into unigram and bigram tables, with probabilities and backoffs
 * multiplied by log10ToNat, and scores a word against an optional previous word. Section headers
 * decide which table a line fills; lines of other orders, count lines and anything after the end
 * marker are ignored. Damaged, overlong or unparseable lines are logged and skipped, while a read
 * failure aborts the load as ARPAError.
 */
#include "Quenvox/ASR/Parakeet/SlidingWindow/CTC/ARPALanguageModel.hpp"

#include <vector>

#include "Platform/Files/FileError.hpp"
#include "Platform/Text/UnicodeText.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/CTC/ARPAError.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/CTC/ARPALineReader.hpp"
#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/Shared/DecimalText.hpp"

namespace quenvox {
namespace {

const AppLogger& logger() {
  static const AppLogger instance("ARPALanguageModel");
  return instance;
}

// Runs of tabs and spaces separate fields.
std::vector<std::string_view> fieldsOf(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t position = 0;
  while (true) {
    const auto begin = line.find_first_not_of(" \t", position);
    if (begin == std::string_view::npos) break;
    const auto end = line.find_first_of(" \t", begin);
    // Example: "-1.5\tthe  -0.3" splits into three fields; an empty or blank line gives none.
    fields.push_back(line.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin));
    if (end == std::string_view::npos) break;
    position = end;
  }
  return fields;
}

ARPALanguageModel::Entry entryOf(float log10Prob, const std::vector<std::string_view>& fields, std::size_t backoffField) {
  // A missing or unparseable backoff field counts as zero.
  const auto backoff = fields.size() > backoffField ? parseDecimalFloat(fields[backoffField]) : std::nullopt;
  return {log10Prob * ARPALanguageModel::log10ToNat, backoff.value_or(0.0f) * ARPALanguageModel::log10ToNat};
}

void warnMalformed(std::string_view line) {
  logger().warning("Skipping malformed ARPA line: " + platform::UnicodeText::sanitized(line));
}

// The next line of the file at `path`; a failing read is the model's error, never its end.
std::optional<ARPALineReader::Line> nextLine(ARPALineReader& reader, const std::filesystem::path& path) {
  try {
    return reader.readLine();
  } catch (const platform::FileError& failure) {
    throw ARPAError::cannotRead(path.string(), failure.code().message());
  }
}

}  // namespace

ARPALanguageModel ARPALanguageModel::load(const std::filesystem::path& path) {
  auto reader = ARPALineReader::open(path);
  if (!reader) throw ARPAError::cannotOpen(path.string());

  ARPALanguageModel model;
  std::string section;
  while (const auto next = nextLine(*reader, path)) {
    if (next->tooLong) {
      warnMalformed(next->text + "…");  // its start; the rest was never held
      continue;
    }
    const std::string& line = next->text;
    // The data header is skipped before section handling so it never becomes the current section.
    if (line.empty() || line.starts_with("\\data\\")) continue;
    if (line == "\\end\\") break;
    if (platform::UnicodeText::sanitized(line) != line) {
      warnMalformed(line);  // one damaged line costs that line, not the rest of the model
      continue;
    }
    if (line.starts_with('\\')) {
      section = line;
      continue;
    }
    // The count lines of the data block carry no entries.
    if (line.starts_with("ngram ")) continue;
    const auto fields = fieldsOf(line);
    const auto probability = fields.empty() ? std::nullopt : parseDecimalFloat(fields[0]);
    if (!probability) {
      warnMalformed(line);
      continue;
    }
    // Entries too short for their order are dropped without a warning, as are entries of any third
    // or higher order; a repeated n-gram overwrites the earlier one.
    if (section == "\\1-grams:" && fields.size() >= 2) {
      model.unigrams_[std::string(fields[1])] = entryOf(*probability, fields, 2);
    } else if (section == "\\2-grams:" && fields.size() >= 3) {
      model.bigrams_[std::string(fields[1])][std::string(fields[2])] = entryOf(*probability, fields, 3);
    }
  }
  return model;
}

// A found bigram is returned as is. Otherwise the previous word's unigram backoff, zero if there
// is none, is added to the word's unigram or to unkLogProb. Example: previous word "the" with
// backoff b, no bigram, and word "cat" with unigram u gives b + u.
float ARPALanguageModel::score(std::string_view word, const std::optional<std::string>& prev) const {
  float backoff = 0;
  if (prev) {
    if (const auto history = bigrams_.find(*prev); history != bigrams_.end()) {
      if (const auto entry = history->second.find(std::string(word)); entry != history->second.end()) {
        return entry->second.logProb;
      }
    }
    if (const auto known = unigrams_.find(*prev); known != unigrams_.end()) backoff = known->second.backoff;
  }
  const auto unigram = unigrams_.find(std::string(word));
  return backoff + (unigram != unigrams_.end() ? unigram->second.logProb : unkLogProb);
}

}  // namespace quenvox
