/*
 * Implements the manager. Construction picks the store, the English model and the default voice.
 * initialize loads the store, the variant's front end and any chosen voices. Each synthesis call
 * runs the variant's front end to get a phoneme string. runChain then encodes that string, takes
 * the voice-pack row for its length and runs the synthesizer over the store. The English
 * phonemizer is built lazily from the store's vocabulary and a downloaded lexicon, and it is
 * cached under lock_. cleanup and a new custom lexicon both drop that cache.
 */
#include "Quenvox/TTS/ZoruviVov/ZoruviVovManager.hpp"

#include "Platform/Core/Error.hpp"
#include "Platform/Host/SystemVersion.hpp"
#include "Platform/Text/UnicodeText.hpp"
#include "Quenvox/Shared/AudioWAV.hpp"
#include "Quenvox/TTS/G2P/G2PModel.hpp"
#include "Quenvox/TTS/Shared/EnglishTextNormalizer.hpp"
#include "Quenvox/TTS/ZoruviVov/Assets/ZoruviVovResourceDownloader.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/French/FrenchG2P.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/Japanese/JapaneseCutlet.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/Japanese/JapaneseG2P.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/Mandarin/MandarinBopomofoMap.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/Mandarin/MandarinG2P.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/Mandarin/MandarinNumberNormalizer.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/RomanceNumberNormalizer.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/Spanish/SpanishG2P.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/ZoruviVovLexicon.hpp"
#include "Quenvox/TTS/ZoruviVov/Pipeline/ZoruviVovSynthesizer.hpp"
#include "Quenvox/TTS/ZoruviVov/ZoruviVovError.hpp"

namespace quenvox {

namespace {

// True only for major version 26 with minor 4 or 5, so 26.3 and 26.6 give false. It only decides
// whether initialize logs a warning.
bool hasKnownBnnsFault(const platform::OperatingSystemVersion& version) {
  return version.majorVersion == 26 && (version.minorVersion == 4 || version.minorVersion == 5);
}

// The aliasing constructor with an empty owner makes a pointer with no control block, so no
// deleter ever runs on the shared model.
std::shared_ptr<G2PPhonemizer> sharedEnglishModel() {
  // The process-wide model lives for ever; the pointer only shares it.
  return std::shared_ptr<G2PPhonemizer>(std::shared_ptr<G2PPhonemizer>{}, &G2PModel::shared());
}

// Prefers the platform error's localized description over what(), so that logged reasons read like
// the library's other messages.
std::string errorText(const std::exception& error) {
  if (const auto* platformError = dynamic_cast<const platform::Error*>(&error)) {
    return platformError->localizedDescription();
  }
  return error.what();
}

// Symbols of the vocabulary that are neither letters, numbers nor white space.
std::set<std::string, std::less<>> speakablePunctuation(const ZoruviVovVocab& vocabulary) {
  std::set<std::string, std::less<>> punctuation;
  for (const auto& [symbol, id] : vocabulary.map()) {
    // Only symbols of exactly one character are considered; longer vocabulary entries are skipped.
    if (platform::UnicodeText::characterCount(symbol) != 1) continue;
    const char32_t scalar = platform::UnicodeText::firstScalar(symbol);
    if (platform::UnicodeText::isLetter(scalar) || platform::UnicodeText::hasNumericType(scalar) ||
        platform::UnicodeText::isWhitespace(scalar)) {
      continue;
    }
    punctuation.insert(symbol);
  }
  return punctuation;
}

}  // namespace

// quenvox::defaultVoice is qualified because the member function defaultVoice would otherwise hide
// the free function that gives the variant's voice.
ZoruviVovManager::ZoruviVovManager(ZoruviVovVariant variant, std::optional<std::string> defaultVoice,
                                   std::optional<std::filesystem::path> directory,
                                   std::optional<ZoruviVovComputeUnits> computeUnits,
                                   std::shared_ptr<ZoruviVovModelStore> modelStore,
                                   std::shared_ptr<G2PPhonemizer> englishModel)
    : logger_("ZoruviVovManager"),
      variant_(variant),
      store_(modelStore ? std::move(modelStore)
                        : std::make_shared<ZoruviVovModelStore>(
                              std::move(directory), computeUnits.value_or(ZoruviVovComputeUnits::defaultUnits()),
                              variant)),
      englishModel_(englishModel ? std::move(englishModel) : sharedEnglishModel()),
      defaultVoice_(defaultVoice ? std::move(*defaultVoice) : std::string(quenvox::defaultVoice(variant))) {}

void ZoruviVovManager::initialize(const std::optional<std::set<std::string>>& preloadVoices) {
  // The check only logs, and initialization goes on.
  if (hasKnownBnnsFault(platform::SystemVersion::current())) {
    logger_.warning(
        "This OS build has a known Apple BNNS bug that can intermittently crash Kokoro synthesis (EXC_BAD_ACCESS in "
        "libBNNS) regardless of compute-unit routing. macOS 26.6 fixes it; on iOS the 26.6 line still crashes.");
  }
  // The store loads before the front end and the voices, so a load failure throws before either of
  // them is touched.
  store_->loadIfNeeded();
  preloadFrontend();
  if (!preloadVoices) return;
  // Each voice's return value is dropped. A voice that throws ends the loop, and the voices
  // fetched before it stay fetched.
  for (const auto& voice : *preloadVoices) store_->voicePack(voice);
}

bool ZoruviVovManager::isAvailable() const { return store_->isLoaded(); }

void ZoruviVovManager::setDefaultVoice(std::string voice) {
  std::lock_guard guard(lock_);
  defaultVoice_ = std::move(voice);
}

std::string ZoruviVovManager::defaultVoice() const {
  std::lock_guard guard(lock_);
  return defaultVoice_;
}

void ZoruviVovManager::cleanup() {
  // The store is released before lock_ is taken, so the mutex is never held across store work.
  store_->cleanup();
  std::lock_guard guard(lock_);
  englishPhonemizer_.reset();
}

void ZoruviVovManager::setEnglishCustomLexicon(std::unordered_map<std::string, std::string> lexicon) {
  std::lock_guard guard(lock_);
  englishCustomLexicon_ = std::move(lexicon);
  // With the cached phonemizer gone, the next English text makes ensureEnglishPhonemizer build a
  // new one over these overrides.
  englishPhonemizer_.reset();
}

void ZoruviVovManager::setMandarinCustomLexicon(MandarinCustomLexicon lexicon) {
  store_->setMandarinCustomLexicon(std::move(lexicon));
}

// Results are discarded, because the calls are made only so that their loading and fetching happen
// now.
void ZoruviVovManager::preloadFrontend() {
  switch (variant_) {
    case ZoruviVovVariant::english:
      ZoruviVovResourceDownloader::ensureG2PAssets(std::nullopt, nullptr);
      englishModel_->ensureModelsAvailable();
      // Fetched now, read on the first English text.
      ZoruviVovResourceDownloader::ensureEnglishLexicon(std::nullopt);
      return;
    case ZoruviVovVariant::spanish:
      store_->spanishLexicon();
      return;
    case ZoruviVovVariant::french:
      store_->frenchG2PPipeline();
      ZoruviVovResourceDownloader::ensureMultilingualG2PAssets(std::nullopt, nullptr);
      return;
    case ZoruviVovVariant::mandarin:
    case ZoruviVovVariant::japanese:
      // Their front-end files are fetched with the first text.
      return;
  }
}

ZoruviVovManager::FrontendResult ZoruviVovManager::resolveFrontend(std::string_view text) {
  switch (variant_) {
    case ZoruviVovVariant::english: {
      std::string normalized = EnglishTextNormalizer::normalize(text);
      std::string phonemes = phonemizeEnglish(normalized);
      return {std::move(normalized), std::move(phonemes)};
    }
    case ZoruviVovVariant::mandarin: return resolveMandarin(text);
    case ZoruviVovVariant::spanish: return resolveSpanish(text);
    case ZoruviVovVariant::french: return resolveFrench(text);
    case ZoruviVovVariant::japanese: return resolveJapanese(text);
  }
  // Every case above returns, so this is reached only for a variant_ outside the enumeration.
  throw ZoruviVovError::inputProcessingFailed("no text front end for the " + std::string(rawValue(variant_)) +
                                              " variant; use synthesizeFromPhonemes");
}

bool ZoruviVovManager::looksLikePrecomputedJapaneseIPA(std::string_view text) {
  // decode moves offset past each scalar. An empty text returns true, which is why resolveJapanese
  // checks for emptiness first.
  for (std::size_t offset = 0; offset < text.size();) {
    const char32_t scalar = platform::UnicodeText::decode(text, offset);
    // The ranges skip 0x30 to 0x39, so any ASCII digit sends the text to the front end. For
    // example, "kana1" fails at '1', while a string of IPA letters and spaces passes.
    const bool allowed = (scalar >= 0x20 && scalar <= 0x2F) || (scalar >= 0x3A && scalar <= 0x40) ||
                         (scalar >= 0x5B && scalar <= 0x60) || (scalar >= 0x7B && scalar <= 0x7E) ||
                         (scalar >= U'A' && scalar <= U'Z') || (scalar >= U'a' && scalar <= U'z') ||
                         scalar == 0xAB || scalar == 0xBB || (scalar >= 0xC0 && scalar <= 0x3FF) ||
                         (scalar >= 0x1D00 && scalar <= 0x1DBF) || (scalar >= 0x2010 && scalar <= 0x2027) ||
                         (scalar >= 0x2039 && scalar <= 0x203A);
    if (!allowed) return false;
  }
  return true;
}

ZoruviVovManager::FrontendResult ZoruviVovManager::resolveJapanese(std::string_view text) {
  // An empty text skips the passthrough and goes to the folding and the front end.
  if (!text.empty() && looksLikePrecomputedJapaneseIPA(text)) return {std::nullopt, std::string(text)};
  std::string folded = JapaneseCutlet::foldingHalfWidthForms(text);
  std::string phonemes = store_->japaneseG2PPipeline()->phonemize(folded);
  return {std::move(folded), std::move(phonemes)};
}

ZoruviVovManager::FrontendResult ZoruviVovManager::resolveMandarin(std::string_view text) {
  // The pipeline needs the loaded repository folder, so even a passthrough loads the store.
  store_->loadIfNeeded();
  // A ready phoneme string holds tone digits and may hold the hanzi of compound finals: read as
  // text, its digits would become numerals and its symbols would be read again.
  if (MandarinBopomofoMap::isPhonemeString(text)) return {std::nullopt, std::string(text)};
  // Text with hanzi keeps its digits for the pipeline's own number rules.
  std::string prepared = MandarinG2P::looksLikeHanzi(text) ? std::string(text) : MandarinNumberNormalizer::normalize(text);
  // Hanzi are checked again, this time on the prepared text. Normalised text that now holds hanzi
  // goes to the pipeline, and text still without them is returned as it is, with no normalised
  // text.
  if (!MandarinG2P::looksLikeHanzi(prepared)) return {std::nullopt, std::move(prepared)};
  std::string phonemes = store_->mandarinG2PPipeline().phonemize(prepared);
  return {std::move(prepared), std::move(phonemes)};
}

ZoruviVovManager::FrontendResult ZoruviVovManager::resolveSpanish(std::string_view text) {
  std::string normalized = RomanceNumberNormalizer::normalize(text, RomanceNumberNormalizer::Language::spanish);
  const auto lexicon = store_->spanishLexicon();
  // nonEmpty names the caller's original text in its error, not the normalised one.
  std::string phonemes = nonEmpty(SpanishG2P::phonemize(normalized, *lexicon), text);
  return {std::move(normalized), std::move(phonemes)};
}

ZoruviVovManager::FrontendResult ZoruviVovManager::resolveFrench(std::string_view text) {
  std::string normalized = RomanceNumberNormalizer::normalize(text, RomanceNumberNormalizer::Language::french);
  const auto frontEnd = store_->frenchG2PPipeline();
  std::string phonemes = nonEmpty(frontEnd->phonemize(normalized), text);
  return {std::move(normalized), std::move(phonemes)};
}

std::string ZoruviVovManager::nonEmpty(std::string phonemes, std::string_view text) {
  // Each character is judged by its first scalar. An empty string, or phonemes made only of
  // punctuation and marks, fall through to the throw.
  for (const auto character : platform::UnicodeText::characters(phonemes)) {
    if (platform::UnicodeText::isLetter(platform::UnicodeText::firstScalar(character))) return phonemes;
  }
  throw ZoruviVovError::inputProcessingFailed("G2P produced no phonemes for '" + std::string(text) + "'.");
}

std::string ZoruviVovManager::phonemizeEnglish(std::string_view normalized) {
  // The phonemizer is fetched outside lock_. The lambda sends the keys it is asked about to the
  // neural English model.
  const auto phonemizer = ensureEnglishPhonemizer();
  return phonemizer->phonemize(normalized, [this](const std::string& key) { return englishModel_->phonemize(key); });
}

std::shared_ptr<const ZoruviVovEnglishPhonemizer> ZoruviVovManager::ensureEnglishPhonemizer() {
  // The overrides are copied under the lock so that the build below runs without holding it.
  std::unordered_map<std::string, std::string> custom;
  {
    std::lock_guard guard(lock_);
    if (englishPhonemizer_) return englishPhonemizer_;
    custom = englishCustomLexicon_;
  }
  // Builds a phonemizer with empty dictionaries that keeps the custom overrides. Its result is
  // never stored, so the next text tries the lexicon again.
  const auto withoutLexicon = [&](std::set<std::string, std::less<>> punctuation) {
    return std::make_shared<const ZoruviVovEnglishPhonemizer>(ZoruviVovEnglishPhonemizer::Dictionary{},
                                                              ZoruviVovEnglishPhonemizer::Dictionary{}, custom,
                                                              std::move(punctuation));
  };
  const auto unavailable = [&](const std::string& reason) {
    logger_.warning("English lexicon unavailable (" + reason + "); using BART G2P only");
  };
  std::shared_ptr<const ZoruviVovVocab> vocabulary;
  // Any failure to load the store or read the vocabulary is logged, and a phonemizer without
  // lexicon or punctuation is returned.
  try {
    store_->loadIfNeeded();
    vocabulary = store_->vocab();
    if (!vocabulary) throw ZoruviVovError::modelNotLoaded("vocab.json");
  } catch (const std::exception& error) {
    unavailable(errorText(error));
    return withoutLexicon({});
  }
  auto punctuation = speakablePunctuation(*vocabulary);
  const auto folder = ZoruviVovResourceDownloader::ensureEnglishLexicon(std::nullopt);
  if (!folder) return withoutLexicon(std::move(punctuation));  // the downloader has logged why
  std::set<std::string, std::less<>> allowedTokens;
  // Every vocabulary symbol is passed to the lexicon cache as an allowed token.
  for (const auto& [symbol, id] : vocabulary->map()) allowedTokens.insert(symbol);
  try {
    englishLexiconCache_.ensureLoaded(*folder, allowedTokens);
  } catch (const std::exception& error) {
    unavailable(errorText(error));
    return withoutLexicon(std::move(punctuation));
  }
  const auto lexicons = englishLexiconCache_.lexicons();
  // If either lexicon is absent, the fallback is returned and nothing is cached.
  if (!lexicons.word || !lexicons.caseSensitive) return withoutLexicon(std::move(punctuation));
  auto built = std::make_shared<const ZoruviVovEnglishPhonemizer>(*lexicons.word, *lexicons.caseSensitive,
                                                                  std::move(custom), std::move(punctuation));
  // Two threads that both missed the cache may both build a phonemizer; the later assignment
  // replaces the earlier one, and each thread returns its own.
  std::lock_guard guard(lock_);
  englishPhonemizer_ = built;
  return built;
}

std::vector<std::uint8_t> ZoruviVovManager::wavBytes(const ZoruviVovSynthesisResult& result) const {
  try {
    // Only platform errors are turned into audioConversionFailed; any other exception passes
    // through unchanged.
    return AudioWAV::data(result.samples, static_cast<double>(result.sampleRate), false);
  } catch (const platform::Error& error) {
    throw ZoruviVovError::audioConversionFailed(error.localizedDescription());
  }
}

ZoruviVovSynthesisResult ZoruviVovManager::synthesizeDetailed(std::string_view text,
                                                              const std::optional<std::string>& voice, float speed,
                                                              const platform::CancellationToken& token) {
  // runChain reads the phonemes as a view into frontend, which outlives the call, while the
  // normalised text is moved in.
  auto frontend = resolveFrontend(text);
  return runChain(frontend.phonemes, std::move(frontend.normalizedText), voice, speed, token);
}

std::vector<std::uint8_t> ZoruviVovManager::synthesize(std::string_view text, const std::optional<std::string>& voice,
                                                       float speed, const platform::CancellationToken& token) {
  return wavBytes(synthesizeDetailed(text, voice, speed, token));
}

std::string ZoruviVovManager::phonemes(std::string_view text) { return resolveFrontend(text).phonemes; }

ZoruviVovSynthesisResult ZoruviVovManager::runChain(std::string_view phonemes,
                                                    std::optional<std::string> normalizedText,
                                                    const std::optional<std::string>& voice, float speed,
                                                    const platform::CancellationToken& token) {
  // Even after loading, a store without a vocabulary fails with modelNotLoaded.
  store_->loadIfNeeded();
  const auto vocabulary = store_->vocab();
  if (!vocabulary) throw ZoruviVovError::modelNotLoaded("vocab.json");
  // defaultVoice() copies the name under lock_, so a concurrent setDefaultVoice is seen either
  // before or after, never half-written.
  const auto pack = store_->voicePack(voice ? *voice : defaultVoice());
  // The ids can be fewer than the scalars. For example, 12 scalars with 2 unknown ones give 10 ids
  // but still select row 11.
  const auto ids = vocabulary->encode(phonemes);
  // The row follows the scalar count as written, before unknown symbols are dropped.
  const auto [styleS, styleTimbre] = pack->sliceFor(ZoruviVovVocab::phonemeLength(phonemes));
  // The store supplies the stages and the token is passed through. The text fields are set on the
  // result only after synthesis returns.
  auto result = ZoruviVovSynthesizer::synthesize(ids, styleS, styleTimbre, speed, *store_, token);
  result.normalizedText = std::move(normalizedText);
  result.phonemes = std::string(phonemes);
  return result;
}

ZoruviVovSynthesisResult ZoruviVovManager::synthesizeFromPhonemesDetailed(std::string_view phonemes,
                                                                          const std::optional<std::string>& voice,
                                                                          float speed,
                                                                          const platform::CancellationToken& token) {
  // The same chain as synthesize, but with no normalised text, because no front end ran.
  return runChain(phonemes, std::nullopt, voice, speed, token);
}

std::vector<std::uint8_t> ZoruviVovManager::synthesizeFromPhonemes(std::string_view phonemes,
                                                                   const std::optional<std::string>& voice, float speed,
                                                                   const platform::CancellationToken& token) {
  // Goes through the same chain as the detailed form and converts its samples with wavBytes.
  return wavBytes(runChain(phonemes, std::nullopt, voice, speed, token));
}

}  // namespace quenvox
