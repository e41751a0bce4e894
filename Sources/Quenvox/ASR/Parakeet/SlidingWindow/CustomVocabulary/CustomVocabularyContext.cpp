/*
 * Loads custom vocabularies from files and attaches CTC token ids to their terms.
 * loadVocabularyFile looks at the first non-blank byte after any byte-order mark to choose
 * loadJSON or loadLines. Both loaders pass every term text and alias through
 * sanitizeVocabularyTerm, which rewrites stray spacing when control or format characters are
 * present and collects warnings. Both also drop terms that clean to nothing. loadJSON copies any
 * document-level thresholds over the defaults, while the line format always gives weight 10 and
 * the default thresholds. loadWithCtcTokens and tokenizingMissingCtcTokens then add CTC ids,
 * leaving out terms that encode to nothing.
 */
#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"

#include <optional>

#include "Platform/Core/DomainError.hpp"
#include "Platform/Core/JSONReading.hpp"
#include "Platform/Files/FileContents.hpp"
#include "Platform/Text/UnicodeText.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyConfig.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcTokenizer.hpp"
#include "Quenvox/Shared/AppLogger.hpp"

namespace quenvox {
namespace {

namespace Text = platform::UnicodeText;

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
// Weight given to every term read from the line format, which has no syntax for a weight.
constexpr float lineFormatWeight = 10.0f;

// A UTF-8 byte-order mark says nothing about the content; it is skipped before the format is
// recognised and before either format is read.
std::string_view withoutByteOrderMark(std::string_view bytes) {
  return bytes.starts_with(byteOrderMark) ? bytes.substr(byteOrderMark.size()) : bytes;
}

// LF, VT, FF and CR, NEL, and the Unicode line and paragraph separators; lines() splits on these
// and sanitizing treats them as spacing.
bool isLineBreak(char32_t scalar) {
  return (scalar >= 0x0A && scalar <= 0x0D) || scalar == 0x85 || scalar == 0x2028 || scalar == 0x2029;
}

// Tab or any Unicode space separator; used to trim names and aliases in the line format and
// counted as usual in the warning scan.
bool isBlank(char32_t scalar) { return scalar == U'\t' || Text::isSpaceSeparator(scalar); }

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) text.append(separator);
    text += parts[i];
  }
  return text;
}

struct Sanitized {
  std::string sanitized;
  std::vector<std::string> warnings;
};

// Cleans one term text or alias. With a control or format character present, white space and
// line breaks other than the plain space are rewritten: inside the text each becomes a plain
// space (a tab between two words keeps them apart), at either end it is dropped.
Sanitized sanitizeVocabularyTerm(std::string_view text) {
  Sanitized result{std::string(text), {}};
  bool hasControl = false;
  // The scan stops at the first control or format scalar; without one the text is kept byte for
  // byte, leading and trailing spaces included.
  for (std::size_t offset = 0; offset < text.size() && !hasControl;) {
    const char32_t scalar = Text::decode(text, offset);
    hasControl = Text::isControl(scalar) || Text::isFormat(scalar);
  }
  if (hasControl) {
    result.warnings.emplace_back("contains control characters");
    // Works per character as Text::characters splits them, judging each by its first scalar.
    const auto characters = Text::characters(text);
    const auto isSpacing = [](std::string_view character) {
      const char32_t first = Text::firstScalar(character);
      return isLineBreak(first) || Text::isWhitespace(first);
    };
    // first and last mark the outermost non-spacing characters; when every character is spacing,
    // first stays at size and last at 0, so no spacing is turned into a space below.
    std::size_t first = characters.size(), last = 0;
    for (std::size_t i = 0; i < characters.size(); ++i) {
      if (isSpacing(characters[i])) continue;
      if (first == characters.size()) first = i;
      last = i;
    }
    result.sanitized.clear();
    for (std::size_t i = 0; i < characters.size(); ++i) {
      const auto character = characters[i];
      // Plain spaces are copied wherever they stand, ends included; other spacing becomes a space
      // only strictly between first and last. Example: "\tAcme\tCloud\n" gives "Acme Cloud".
      if (!isSpacing(character) || character == " ") {
        result.sanitized.append(character);
      } else if (first < i && i < last) {
        result.sanitized.push_back(' ');
      }
    }
  }
  const std::string& cleaned = result.sanitized;
  // Compared canonically, so a text without diacritics in any normal form raises no warning; this
  // check never changes the text.
  if (!Text::canonicallyEqual(Text::strippingDiacritics(cleaned), cleaned)) {
    result.warnings.emplace_back("contains diacritics - consider adding ASCII alias");
  }
  bool hasDigit = false, hasUnusual = false;
  for (std::size_t offset = 0; offset < cleaned.size();) {
    const char32_t scalar = Text::decode(cleaned, offset);
    hasDigit = hasDigit || Text::isDecimalDigit(scalar);
    // Digits are not in this set, so a term like "R2D2" gets both the numbers and the
    // unusual-characters warning.
    const bool usual = Text::isLetter(scalar) || Text::isMark(scalar) || isBlank(scalar) || scalar == U'-' ||
                       scalar == U'\'';
    hasUnusual = hasUnusual || !usual;
  }
  if (hasDigit) result.warnings.emplace_back("contains numbers");
  if (hasUnusual) result.warnings.emplace_back("contains unusual characters");
  return result;
}

// Cleans aliases, dropping those that clean to nothing; none left gives no aliases.
std::optional<std::vector<std::string>> cleanedAliases(const std::vector<std::string>& aliases) {
  std::vector<std::string> kept;
  for (const auto& alias : aliases) {
    auto cleaned = sanitizeVocabularyTerm(alias).sanitized;
    if (!cleaned.empty()) kept.push_back(std::move(cleaned));
  }
  // nullopt rather than an empty list makes a term whose aliases all clean away equal to one
  // written without aliases.
  if (kept.empty()) return std::nullopt;
  return kept;
}

CustomVocabularyContext loadJSON(std::string_view bytes) {
  const AppLogger logger("CustomVocabulary");
  // The byte-order mark is stripped here as well, since load() hands over raw file bytes.
  const auto config = platform::JSONReading::guard(
      [&] { return CustomVocabularyConfig::decode(platform::JSONReading::parse(withoutByteOrderMark(bytes))); });
  CustomVocabularyContext context;
  // Each document-level value replaces the context default only when the document gave it.
  if (config.alpha) context.alpha = *config.alpha;
  if (config.minCtcScore) context.minCtcScore = *config.minCtcScore;
  if (config.minSimilarity) context.minSimilarity = *config.minSimilarity;
  if (config.minCombinedConfidence) context.minCombinedConfidence = *config.minCombinedConfidence;
  if (config.minTermLength) context.minTermLength = *config.minTermLength;
  for (const auto& term : config.terms) {
    auto cleaned = sanitizeVocabularyTerm(term.text());
    // Warnings are logged against the original text; aliases are cleaned without logging.
    if (!cleaned.warnings.empty()) logger.warning("Term '" + term.text() + "': " + joined(cleaned.warnings, ", "));
    if (cleaned.sanitized.empty()) {
      logger.warning("Term '" + term.text() + "' is empty after sanitization, skipping");
      continue;
    }
    // The cleaned text replaces the original, and the constructor re-derives the lower-cased text
    // from it; weight, ids and the per-term threshold pass through as decoded.
    context.terms.emplace_back(CustomVocabularyTerm::Fields{
        .text = std::move(cleaned.sanitized),
        .weight = term.weight(),
        .aliases = term.aliases() ? cleanedAliases(*term.aliases()) : std::nullopt,
        .tokenIds = term.tokenIds(),
        .ctcTokenIds = term.ctcTokenIds(),
        .minSimilarity = term.minSimilarity(),
    });
  }
  return context;
}

// Splits at line breaks (a CR LF pair is one); empty lines vanish.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> result;
  std::size_t start = 0, offset = 0;
  // offset advances one decoded scalar per step, so multi-byte separators such as U+2028 are
  // recognised whole and every slice stays on scalar boundaries.
  while (offset < text.size()) {
    const std::size_t at = offset;
    const char32_t scalar = Text::decode(text, offset);
    if (!isLineBreak(scalar)) continue;
    // A break at the start or right after another gives no line, so "a\n\nb" yields just "a" and
    // "b".
    if (at > start) result.push_back(text.substr(start, at - start));
    // Only CR followed by LF is merged; LF CR counts as two breaks, which is harmless because the
    // empty line between them vanishes.
    if (scalar == U'\r' && offset < text.size() && text[offset] == '\n') ++offset;
    start = offset;
  }
  if (start < text.size()) result.push_back(text.substr(start));
  return result;
}

void addLine(std::string_view line, std::vector<CustomVocabularyTerm>& terms) {
  // Only the first colon splits; later colons stay in the alias text. Example: "Acme Cloud: acme,
  // ac me" gives text "Acme Cloud" with aliases "acme" and "ac me".
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) {
    auto cleaned = sanitizeVocabularyTerm(line).sanitized;
    if (!cleaned.empty()) terms.emplace_back(CustomVocabularyTerm::Fields{.text = std::move(cleaned), .weight = lineFormatWeight});
    return;
  }
  // An empty name before the colon, as in ": alias", drops the whole line, aliases included.
  auto text = sanitizeVocabularyTerm(Text::trimmed(line.substr(0, colon), isBlank)).sanitized;
  if (text.empty()) return;
  std::vector<std::string> aliases;
  std::string_view rest = line.substr(colon + 1);
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    // Empty pieces are skipped, so "a,,b," gives two aliases; cleanedAliases may still drop some
    // of them.
    const auto piece = Text::trimmed(rest.substr(0, comma), isBlank);
    if (!piece.empty()) aliases.emplace_back(piece);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  terms.emplace_back(CustomVocabularyTerm::Fields{
      .text = std::move(text), .weight = lineFormatWeight, .aliases = cleanedAliases(aliases)});
}

CustomVocabularyContext loadLines(const std::filesystem::path& file, std::string_view bytes) {
  // Any bytes that sanitizing would change count as not UTF-8 and fail the whole file before any
  // line is read.
  if (Text::sanitized(bytes) != bytes) {
    throw platform::DomainError(std::string(platform::ErrorDomain::fileSystem),
                                platform::FileSystemErrorCode::inapplicableStringEncoding,
                                "The file " + file.string() + " is not UTF-8 text.", nullptr, file);
  }
  CustomVocabularyContext context;
  for (const auto line : lines(withoutByteOrderMark(bytes))) {
    // Lines are trimmed before the comment check, so an indented "#" line is a comment too; a "#"
    // later in a line belongs to the term.
    const auto trimmed = Text::trimmedWhitespace(line);
    if (trimmed.empty() || trimmed.starts_with('#')) continue;
    addLine(trimmed, context.terms);
  }
  return context;
}

}  // namespace

CustomVocabularyContext CustomVocabularyContext::loadVocabularyFile(const std::filesystem::path& file) {
  const std::string bytes = platform::FileContents::readOrThrow(file, maxFileBytes);
  const std::string_view content = withoutByteOrderMark(bytes);
  // Only ASCII blanks and line breaks are skipped here; any other first byte, or no content at
  // all, selects the line format. The full bytes are passed on because both loaders strip the mark
  // themselves.
  const std::size_t first = content.find_first_not_of(" \t\n\r");
  if (first != std::string_view::npos && content[first] == '{') return loadJSON(bytes);
  return loadLines(file, bytes);
}

CustomVocabularyContext CustomVocabularyContext::load(const std::filesystem::path& file) {
  return loadJSON(platform::FileContents::readOrThrow(file, maxFileBytes));
}

CustomVocabularyContext CustomVocabularyContext::loadFromSimpleFormat(const std::filesystem::path& file) {
  return loadLines(file, platform::FileContents::readOrThrow(file, maxFileBytes));
}

CustomVocabularyContext::LoadedWithCtcTokens CustomVocabularyContext::loadWithCtcTokens(const std::string& path,
                                                                                      CtcModelVariant ctcVariant) {
  // The models are made present and loaded first, so a download or model failure throws before the
  // vocabulary file is read.
  auto models = CtcModels::load(CtcModels::download(std::nullopt, ctcVariant, false), ctcVariant);
  auto vocabulary = loadVocabularyFile(std::filesystem::path(path));
  const auto tokenizer = CtcTokenizer::load(CtcModels::defaultCacheDirectory(ctcVariant));
  std::vector<CustomVocabularyTerm> encoded;
  for (const auto& term : vocabulary.terms) {
    // The tokenizer's ids become the CTC ids and supplied tokenIds are cleared; a term the
    // tokenizer gives no ids is dropped without any record.
    auto ids = tokenizer.encode(term.text());
    if (!ids.empty()) encoded.push_back(term.withTokens(std::move(ids), std::nullopt));
  }
  vocabulary.terms = std::move(encoded);
  return {std::move(vocabulary), std::move(models)};
}

CustomVocabularyContext::TokenizingResult CustomVocabularyContext::tokenizingMissingCtcTokens(
    const Encoder& encoder) const {
  // The copy keeps every threshold of this context; only the term list is rebuilt, in the original
  // order.
  TokenizingResult result{.context = *this};
  result.context.terms.clear();
  for (const auto& term : terms) {
    // A term with an empty CTC id list is treated like one without and encoded again.
    if (term.ctcTokenIds() && !term.ctcTokenIds()->empty()) {
      result.context.terms.push_back(term);
      continue;
    }
    auto ids = encoder(term.text());
    if (ids.empty()) {
      result.dropped.push_back(term.text());
      continue;
    }
    ++result.tokenized;
    // Unlike loadWithCtcTokens, the supplied tokenIds are kept alongside the new CTC ids.
    result.context.terms.push_back(term.withTokens(std::move(ids), term.tokenIds()));
  }
  return result;
}

}  // namespace quenvox
