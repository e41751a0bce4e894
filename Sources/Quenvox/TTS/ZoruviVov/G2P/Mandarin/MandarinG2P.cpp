/*
 * Converts Mandarin text into a string of Kokoro Mandarin phoneme symbols. phonemize spells out
 * numbers, folds white space and CJK punctuation, splits the text into characters and calls
 * segment, which at each position tries allowed punctuation, then ASCII literals, then the custom
 * lexicon, then a dictionary phrase of two or more characters, and otherwise gathers characters
 * into a run that convertRun cuts with the HMM and reads word by word or character by character.
 * Characters with several readings become targets that applyG2pw may re-read with the model.
 * phonemize then passes syllables through erhua, sandhi and encoding, one stretch at a time,
 * breaking at punctuation and literals.
 */
#include "Quenvox/TTS/ZoruviVov/G2P/Mandarin/MandarinG2P.hpp"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "Platform/Core/Error.hpp"
#include "Platform/Text/UnicodeText.hpp"
#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/Mandarin/MandarinBopomofoMap.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/Mandarin/MandarinG2pwModel.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/Mandarin/MandarinJiebaHmm.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/Mandarin/MandarinNumberNormalizer.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/Mandarin/MandarinPinyinDict.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/Mandarin/MandarinPolyphoneCatalog.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/Mandarin/MandarinToneSandhi.hpp"
#include "Quenvox/TTS/ZoruviVov/ZoruviVovError.hpp"

namespace quenvox {

namespace {

namespace U = platform::UnicodeText;
using Syllable = MandarinPinyinNormalizer::Syllable;

// One logger, shared by the helpers below, is created on first use.
const AppLogger& mandarinLogger() {
  static const AppLogger logger("MandarinG2P");
  return logger;
}

// A platform error gives its localized text; any other exception gives what().
std::string describeFailure(const std::exception& error) {
  if (const auto* platformError = dynamic_cast<const platform::Error*>(&error)) {
    return platformError->localizedDescription();
  }
  return error.what();
}

// Full-width and CJK punctuation to the forms the phoneme alphabet has.
std::string_view punctuationReplacement(std::string_view character) {
  static const std::unordered_map<std::string_view, std::string_view> table{
      {"\uFF0C", ","}, {"\u3001", ","}, {"\u3002", "."}, {"\uFF01", "!"}, {"\uFF1F", "?"},
      {"\uFF1B", ";"}, {"\uFF1A", ":"}, {"\uFF08", "("}, {"\uFF09", ")"}, {"\uFF0F", "/"},
      {"\u300C", "\u201C"}, {"\u300E", "\u201C"}, {"\u300D", "\u201D"}, {"\u300F", "\u201D"}};
  // A character not in the table, ASCII punctuation included, passes through unchanged.
  const auto found = table.find(character);
  return found == table.end() ? character : found->second;
}

bool isHanziScalar(char32_t scalar) {
  return (scalar >= 0x3400 && scalar <= 0x4DBF) || (scalar >= 0x4E00 && scalar <= 0x9FFF) ||
         (scalar >= 0xF900 && scalar <= 0xFAFF) || (scalar >= 0x20000 && scalar <= 0x2FA1F) ||
         (scalar >= 0x30000 && scalar <= 0x3134F) || scalar == 0x3007;
}

// from and count are in characters; the result joins their bytes.
std::string joined(const std::vector<std::string_view>& chars, std::size_t from, std::size_t count) {
  std::string text;
  for (std::size_t index = from; index < from + count; ++index) text += chars[index];
  return text;
}

// The syllables the Bopomofo map can spell, appended to the output after erhua and sandhi.
void closeSyllables(std::vector<Syllable>& pending, std::string& output) {
  // Erhua merging runs before sandhi, so sandhi sees the merged syllables, and both see the whole
  // stretch since the last punctuation or literal, across word boundaries inside it. A syllable
  // encode cannot spell is logged and dropped, so the output can hold fewer syllables than came
  // in; pending is always emptied.
  if (pending.empty()) return;
  MandarinErhua::merge(pending);
  MandarinToneSandhi::apply(pending);
  for (const auto& syllable : pending) {
    if (const auto symbols = MandarinBopomofoMap::encode(syllable.base, syllable.tone, syllable.erhua)) {
      output += *symbols;
    } else {
      mandarinLogger().warning("Mandarin G2P dropped untranslatable syllable '" + syllable.base +
                               std::to_string(syllable.tone) + "'");
    }
  }
  pending.clear();
}

}  // namespace

// The custom lexicon starts empty; jiebaHmm or g2pw may be null, which skips the HMM cut or the
// g2pW pass.
MandarinG2P::MandarinG2P(std::shared_ptr<const MandarinPinyinDict> dict, std::shared_ptr<const MandarinJiebaHmm> jiebaHmm,
                         std::shared_ptr<const MandarinG2pwModel> g2pw)
    : dict_(std::move(dict)),
      jiebaHmm_(std::move(jiebaHmm)),
      g2pw_(std::move(g2pw)),
      customLexicon_(std::make_shared<const MandarinCustomLexicon>()) {}

// This form leaves jiebaHmm_ and g2pw_ null: runs are cut one character per word, and dictionary
// picks are never revised.
MandarinG2P::MandarinG2P(std::shared_ptr<const MandarinPinyinDict> dict, MandarinCustomLexicon customLexicon)
    : dict_(std::move(dict)), customLexicon_(std::make_shared<const MandarinCustomLexicon>(std::move(customLexicon))) {}

void MandarinG2P::setCustomLexicon(MandarinCustomLexicon lexicon) {
  // Replaces the pointer; segment reads through customLexicon_ on every call.
  customLexicon_ = std::make_shared<const MandarinCustomLexicon>(std::move(lexicon));
}

// Decodes the text and stops at the first scalar inside isHanziScalar's ranges; empty text gives
// false.
bool MandarinG2P::looksLikeHanzi(std::string_view text) {
  for (std::size_t offset = 0; offset < text.size();) {
    if (isHanziScalar(U::decode(text, offset))) return true;
  }
  return false;
}

std::string MandarinG2P::normalizeText(std::string_view text) {
  std::string output;
  bool inWhitespace = false;
  for (const auto character : U::characters(text)) {
    if (U::isWhitespace(U::firstScalar(character))) {
      // Leading white space is dropped because output is still empty, a run of white space becomes
      // one space ("a \t b" gives "a b"), and the final trim removes any trailing space.
      if (!inWhitespace && !output.empty()) output += ' ';
      inWhitespace = true;
      continue;
    }
    inWhitespace = false;
    output += punctuationReplacement(character);
  }
  return std::string(U::trimmedWhitespace(output));
}

std::string MandarinG2P::phonemize(std::string_view text) const {
  // Numbers are spelled out before the folding; input that is empty or only white space fails
  // here.
  const auto normalized = normalizeText(MandarinNumberNormalizer::normalize(text));
  if (normalized.empty()) throw ZoruviVovError::inputProcessingFailed("(empty input)");
  const auto chars = U::characters(normalized);
  auto result = segment(chars);
  // g2pW runs only when a model is present and at least one character had two or more readings.
  if (g2pw_ && !result.targets.empty()) applyG2pw(chars, result);

  std::string output;
  std::vector<Syllable> pending;
  // Pinyin readings and Syllables entries join pending, while Punctuation and Literal first flush
  // it, so sandhi never reaches across them: a phrase, then a single character, then a comma gives
  // one stretch that is closed before the comma.
  for (const auto& segment : result.segments) {
    if (const auto* pinyin = std::get_if<Pinyin>(&segment)) {
      for (const auto& reading : pinyin->readings) pending.push_back(MandarinPinyinNormalizer::normalize(reading));
    } else if (const auto* syllables = std::get_if<Syllables>(&segment)) {
      pending.insert(pending.end(), syllables->syllables.begin(), syllables->syllables.end());
    } else if (const auto* punctuation = std::get_if<Punctuation>(&segment)) {
      closeSyllables(pending, output);
      output += punctuation->text;
    } else {
      closeSyllables(pending, output);
      output += std::get<Literal>(segment).text;
    }
  }
  // Output made only of punctuation or literals is accepted; only an entirely empty result throws.
  closeSyllables(pending, output);
  if (output.empty()) {
    throw ZoruviVovError::inputProcessingFailed("Mandarin G2P produced no phonemes for input '" + std::string(text) + "'");
  }
  return output;
}

void MandarinG2P::applyG2pw(const std::vector<std::string_view>& chars, SegmentResult& result) const {
  std::vector<std::int64_t> positions;
  positions.reserve(result.targets.size());
  // Positions are absolute character indices into chars, the same sequence handed to the model, so
  // each label keyed by position leads back to its target.
  for (const auto& target : result.targets) positions.push_back(target.charPos);
  std::map<std::int64_t, std::string> labels;
  try {
    labels = g2pw_->disambiguate(chars, positions);
  } catch (const std::exception& error) {
    mandarinLogger().warning("g2pW disambiguation failed (" + describeFailure(error) +
                             ") \u2014 falling back to dict pick");
    return;
  }
  for (const auto& target : result.targets) {
    const auto label = labels.find(target.charPos);
    if (label == labels.end()) continue;
    // The choice joins the stretch as a syllable, spelt, r-coloured and sandhied like a
    // dictionary reading; a label the alphabet cannot spell keeps the dictionary's reading.
    const auto syllable = MandarinPolyphoneCatalog::syllable(label->second);
    if (!syllable || !MandarinBopomofoMap::encode(syllable->base, syllable->tone, false)) {
      mandarinLogger().warning("g2pW label '" + label->second + "' has no phoneme spelling; keeping the dict pick");
      continue;
    }
    // segmentIdx was recorded in convertRun as the index of that character's Pinyin segment; this
    // pass only replaces segments, so the indices stay valid.
    result.segments[static_cast<std::size_t>(target.segmentIdx)] = Syllables{{*syllable}};
  }
}

MandarinG2P::SegmentResult MandarinG2P::segment(const std::vector<std::string_view>& chars) const {
  SegmentResult result;
  std::string literal;
  std::vector<std::string_view> run;
  std::int64_t runStart = 0;
  // Kept at 2 or more, so the phrase search can still look two characters ahead when the
  // dictionary reports a smaller maximum.
  const auto maxPhrase = static_cast<std::size_t>(std::max<std::int64_t>(dict_->maxPhraseCharCount(), 2));

  const auto closeLiteral = [&] {
    if (literal.empty()) return;
    result.segments.emplace_back(Literal{std::move(literal)});
    literal.clear();
  };
  // The literal is flushed first to keep order: ASCII gathered before the run began is emitted
  // before the run's segments.
  const auto closeRun = [&] {
    if (run.empty()) return;
    closeLiteral();
    convertRun(run, runStart, result);
    run.clear();
  };

  std::size_t index = 0;
  while (index < chars.size()) {
    const auto character = chars[index];
    // Tested before the ASCII check, because the allowed punctuation includes ASCII marks and the
    // space.
    if (MandarinBopomofoMap::allowedPunctuation().contains(character)) {
      closeRun();
      closeLiteral();
      result.segments.emplace_back(Punctuation{std::string(character)});
      ++index;
      continue;
    }
    // ASCII characters gather into one open literal; a pending run is emitted first, and since
    // that also flushes the literal, "a", a hanzi run, then "b" gives three segments in order.
    if (U::firstScalar(character) < 0x80) {
      closeRun();
      literal += character;
      ++index;
      continue;
    }
    // The custom lexicon is tried before the dictionary, so its words override both dictionary
    // phrases and single readings from this position on.
    if (const auto match = customLexicon_->longestMatch(chars, index)) {
      closeRun();
      closeLiteral();
      emitLexiconHit(match->tokens, result.segments);
      index += match->length;
      continue;
    }
    // A phrase is two characters or more.
    if (const auto length = dict_->longestPhrase(chars, index, maxPhrase); length && *length >= 2) {
      closeRun();
      closeLiteral();
      // The key is rebuilt from the matched characters; every reading is kept and normalized later
      // in phonemize.
      const auto& readings = dict_->phrases().at(joined(chars, index, *length));
      result.segments.emplace_back(Pinyin{readings, static_cast<std::int64_t>(*length)});
      index += *length;
      continue;
    }
    // runStart is the absolute index of the run's first character, from which g2pW target
    // positions are computed.
    if (run.empty()) runStart = static_cast<std::int64_t>(index);
    run.push_back(character);
    ++index;
  }
  closeRun();
  closeLiteral();
  return result;
}

void MandarinG2P::convertRun(const std::vector<std::string_view>& run, std::int64_t start, SegmentResult& result) const {
  std::string text;
  // Where each of the run's characters starts in its text, so that a word's characters are
  // placed by bytes even if the HMM cut inside one.
  std::unordered_map<std::size_t, std::int64_t> indexByByte;
  for (std::size_t index = 0; index < run.size(); ++index) {
    // Maps the byte offset where each character starts to its index; for three 3-byte characters
    // the map is {0→0, 3→1, 6→2}.
    indexByByte.emplace(text.size(), static_cast<std::int64_t>(index));
    text += run[index];
  }
  std::vector<std::string> words;
  if (jiebaHmm_) {
    // wordStart advances by each word's byte size, so byte offsets line up with text only while
    // the words join back into it in order.
    words = jiebaHmm_->segment(text);
  } else {
    words.assign(run.begin(), run.end());
  }
  std::size_t wordStart = 0;
  for (const auto& word : words) {
    const auto wordChars = U::characters(word);
    if (wordChars.size() > 1) {
      // Only words of several characters are tried as phrases; one missing from the dictionary
      // falls back to readings per character.
      if (const auto found = dict_->phrases().find(word); found != dict_->phrases().end()) {
        result.segments.emplace_back(Pinyin{found->second, static_cast<std::int64_t>(wordChars.size())});
        wordStart += word.size();
        continue;
      }
    }
    for (const auto character : wordChars) {
      // The character's offset in text: the word's start plus the character's offset inside word.
      const auto byteOffset = wordStart + static_cast<std::size_t>(character.data() - word.data());
      const auto readings = dict_->singles().find(U::firstScalar(character));
      // A character with no reading passes through as a literal and so ends the current syllable
      // stretch in phonemize.
      if (readings == dict_->singles().end() || readings->second.empty()) {
        result.segments.emplace_back(Literal{std::string(character)});
        continue;
      }
      // A polyphonic character becomes a g2pW target whose segment index is the size before the
      // push below, the index that push takes. Example: a run starting at character 5 whose second
      // 3-byte character is polyphonic gives byteOffset 3, run index 1, charPos 6.
      if (readings->second.size() >= 2) {
        if (const auto position = indexByByte.find(byteOffset); position != indexByByte.end()) {
          result.targets.push_back({static_cast<std::int64_t>(result.segments.size()), start + position->second});
        }
      }
      // The dictionary's first reading is the default that g2pW may replace later.
      result.segments.emplace_back(Pinyin{{readings->second.front()}, 1});
    }
    wordStart += word.size();
  }
}

void MandarinG2P::emitLexiconHit(const std::vector<MandarinCustomLexicon::Token>& tokens,
                                 std::vector<Segment>& segments) {
  // Adjacent syllable tokens share one Syllables segment and adjacent phoneme tokens one Literal;
  // a change of kind flushes the other, keeping token order. A phoneme literal therefore closes
  // the pending stretch, and sandhi never crosses it.
  std::vector<Syllable> syllables;
  std::string bopomofo;
  for (const auto& token : tokens) {
    if (const auto* syllable = std::get_if<Syllable>(&token)) {
      if (!bopomofo.empty()) {
        segments.emplace_back(Literal{std::move(bopomofo)});
        bopomofo.clear();
      }
      syllables.push_back(*syllable);
    } else {
      if (!syllables.empty()) {
        segments.emplace_back(Syllables{std::move(syllables)});
        syllables.clear();
      }
      bopomofo += std::get<MandarinCustomLexicon::Bopomofo>(token).text;
    }
  }
  if (!syllables.empty()) segments.emplace_back(Syllables{std::move(syllables)});
  if (!bopomofo.empty()) segments.emplace_back(Literal{std::move(bopomofo)});
}

}  // namespace quenvox
