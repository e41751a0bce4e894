#pragma once

// French sentences to one phoneme string for the Kokoro voices: the sentence rules run over the
// lexicon, the words nobody can pronounce go to an injected neural fallback once per instance,
// and the rules run again with the answers. Calls on one instance may overlap: the cache is
// guarded by a lock held only around its own reads and writes, never across the fallback.

#include <functional>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "Quenvox/TTS/ZoruviVov/G2P/ZoruviVovLexicon.hpp"

namespace quenvox {

class MultilingualG2PPhonemizer;

class FrenchG2P {
 public:
  // The IPA of one word (optionally beginning with "ʼ" for an aspirated h), or nothing. May
  // throw; may be called from any thread.
  using Fallback = std::function<std::optional<std::string>(const std::string& word)>;

  FrenchG2P(ZoruviVovLexicon lexicon, Fallback fallback);

  // The fallback the synthesis family passes: makes sure the model's files are present, asks
  // the multilingual model for the word as French and joins the symbols it returns. Its
  // errors pass on.
  static Fallback multilingualFallback(std::shared_ptr<MultilingualG2PPhonemizer> model);

  // The text's phonemes. Throws only what the fallback throws, at once and without partial
  // phonemes; answers stored before that stay cached.
  std::string phonemize(std::string_view text);

 private:
  std::optional<std::string> cached(const std::string& word) const;
  // Asks the fallback for a word no call has asked yet; a call that finds another call asking
  // for the same word waits for its answer, so each word is asked at most once.
  void ask(const std::string& word);

  const ZoruviVovLexicon lexicon_;
  const Fallback fallback_;
  mutable std::mutex mutex_;
  // The fallback's answer by word as looked up (lower case, without an elided prefix, pieces of
  // hyphenated words apart); "" records a word it cannot pronounce. Only grows.
  std::unordered_map<std::string, std::string> fallbackCache_;
  std::unordered_set<std::string> asking_;  // words whose answer is on its way
  std::condition_variable answered_;
};

}  // namespace quenvox
