/*
 * Pronounces French text with a lexicon and a model fallback, and caches the fallback's answers
 * per word. phonemize runs FrenchPhonology twice. The first pass only records the words the
 * lexicon cannot read; ask gets an answer for each all-letter one, and the second pass reads them
 * from the cache. ask uses mutex_, asking_ and answered_ so that two threads never ask about the
 * same word at once. A word already cached, even with an empty answer, is never asked again.
 */
#include "Quenvox/TTS/ZoruviVov/G2P/French/FrenchG2P.hpp"

#include <vector>

#include "Platform/Text/UnicodeText.hpp"
#include "Quenvox/TTS/G2P/MultilingualG2PPhonemizer.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/French/FrenchPhonology.hpp"

namespace quenvox {

namespace {

namespace UT = platform::UnicodeText;

// Only plain words go to the model: a piece with a hyphen, an apostrophe or any other
// non-letter is never sent.
bool isAllLetters(std::string_view word) {
  for (const std::string_view character : UT::characters(word))
    if (!UT::isLetter(UT::firstScalar(character))) return false;
  return !word.empty();
}

}  // namespace

FrenchG2P::FrenchG2P(ZoruviVovLexicon lexicon, Fallback fallback)
    : lexicon_(std::move(lexicon)), fallback_(std::move(fallback)) {}

// The models are made available before every word; the symbols are joined with no separator, and
// no answer from the model gives none.
FrenchG2P::Fallback FrenchG2P::multilingualFallback(std::shared_ptr<MultilingualG2PPhonemizer> model) {
  return [model = std::move(model)](const std::string& word) -> std::optional<std::string> {
    model->ensureModelsAvailable();
    const auto symbols = model->phonemize(word, MultilingualG2PLanguage::french);
    if (!symbols) return std::nullopt;
    std::string joined;
    for (const std::string& symbol : *symbols) joined += symbol;
    return joined;
  };
}

std::optional<std::string> FrenchG2P::cached(const std::string& word) const {
  const std::lock_guard lock(mutex_);
  const auto found = fallbackCache_.find(word);
  if (found == fallbackCache_.end()) return std::nullopt;
  return found->second;
}

void FrenchG2P::ask(const std::string& word) {
  {
    std::unique_lock lock(mutex_);
    // Waits until no other thread is asking about this word, then returns if that thread's answer
    // has arrived.
    answered_.wait(lock, [&] { return !asking_.contains(word); });
    if (fallbackCache_.contains(word)) return;
    asking_.insert(word);
  }
  // The fallback runs without the lock, so other calls go on meanwhile.
  std::optional<std::string> answer;
  try {
    answer = fallback_(word);
  } catch (...) {
    const std::lock_guard lock(mutex_);
    asking_.erase(word);
    answered_.notify_all();
    throw;
  }
  const std::lock_guard lock(mutex_);
  // No answer is stored as an empty string, so the word is not asked again; try_emplace keeps an
  // answer that is already there.
  fallbackCache_.try_emplace(word, answer.value_or(""));
  asking_.erase(word);
  answered_.notify_all();
}

std::string FrenchG2P::phonemize(std::string_view text) {
  const FrenchPhonology::IsLexiconEntry isLexiconEntry = [this](const std::string& word) {
    return lexicon_.lookup(word).has_value();
  };

  // First pass: only to learn which words nobody can pronounce.
  std::vector<std::string> missing;
  FrenchPhonology::phonemize(text, isLexiconEntry, [&](const std::string& word) {
    auto found = FrenchPhonology::lookup(word, lexicon_);
    if (!found) missing.push_back(word);
    return found;
  });

  // A word listed twice returns at once on its second ask, since its answer is already cached.
  for (const std::string& word : missing)
    if (isAllLetters(word)) ask(word);

  return FrenchPhonology::phonemize(text, isLexiconEntry, [&](const std::string& word) {
    if (auto found = FrenchPhonology::lookup(word, lexicon_)) return found;
    // An empty cached answer counts as no pronunciation, so the word stays unread.
    if (auto answer = cached(word); answer && !answer->empty())
      return std::optional(FrenchPhonology::Pronunciation::ipa(std::move(*answer)));
    return std::optional<FrenchPhonology::Pronunciation>();
  });
}

}  // namespace quenvox
