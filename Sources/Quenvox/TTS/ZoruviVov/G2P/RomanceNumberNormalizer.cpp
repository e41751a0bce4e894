/*
 * Finds numbers in Spanish or French text and replaces each with words. normalize scans with a
 * pattern for the language and hands each match to read. read strips a trailing percent sign,
 * splits integer from fraction by the language's separators and reads the integer as words when it
 * is below 10^12. The fraction becomes zero words plus one number, and the percent words go last.
 * A match that is not plain ASCII digits, or is too large, is spelled character by character
 * instead. Patterns compile once per language and are shared by every call.
 */
#include "Quenvox/TTS/ZoruviVov/G2P/RomanceNumberNormalizer.hpp"

#include <array>
#include <initializer_list>
#include <cstdint>
#include <optional>
#include <vector>

#include "Platform/Text/Regex.hpp"
#include "Platform/Text/UnicodeText.hpp"

namespace quenvox::RomanceNumberNormalizer {

namespace {

namespace UT = platform::UnicodeText;
using platform::Regex;

// One language's separator and percent pieces for the patterns, plus its words for the decimal
// point, zero and percent.
struct LanguageSettings {
  std::string_view separatorClass;
  std::string_view percentPart;
  std::string_view decimalWord;
  std::string_view zeroWord;
  std::string_view percentWords;
};

// The classes hold regular-expression escapes (\u00A0 no-break space, \u202F narrow no-break
// space), not the characters themselves.
constexpr LanguageSettings spanishSettings{R"([.])", R"(%?)", "coma", "cero", " por ciento"};
constexpr LanguageSettings frenchSettings{R"([.\u00A0\u202F ])", R"((?:[\u00A0\u202F ]?%)?)", "virgule", "zéro",
                                          " pour cent"};

// Any language other than Spanish gets the French settings.
const LanguageSettings& settings(Language language) {
  return language == Language::spanish ? spanishSettings : frenchSettings;
}

constexpr std::array<std::string_view, 30> spanishUnits{
    "cero",       "un",         "dos",        "tres",       "cuatro",    "cinco",      "seis",      "siete",
    "ocho",       "nueve",      "diez",       "once",       "doce",      "trece",      "catorce",   "quince",
    "dieciséis",  "diecisiete", "dieciocho",  "diecinueve", "veinte",    "veintiún",   "veintidós", "veintitrés",
    "veinticuatro", "veinticinco", "veintiséis", "veintisiete", "veintiocho", "veintinueve"};
constexpr std::array<std::string_view, 10> spanishTens{"",          "",         "",        "treinta",  "cuarenta",
                                                       "cincuenta", "sesenta",  "setenta", "ochenta",  "noventa"};
constexpr std::array<std::string_view, 10> spanishHundreds{
    "",           "ciento",       "doscientos",  "trescientos", "cuatrocientos",
    "quinientos", "seiscientos",  "setecientos", "ochocientos", "novecientos"};
constexpr std::array<std::string_view, 20> frenchUnits{
    "zéro", "un",   "deux",  "trois",    "quatre",   "cinq",  "six",      "sept",     "huit",    "neuf",
    "dix",  "onze", "douze", "treize",   "quatorze", "quinze", "seize",   "dix-sept", "dix-huit", "dix-neuf"};
constexpr std::array<std::string_view, 7> frenchTens{"", "", "vingt", "trente", "quarante", "cinquante", "soixante"};

constexpr std::int64_t thousand = 1000;
constexpr std::int64_t million = 1000000;
constexpr std::int64_t billion = 1000000000;
// Integers from here up are spelled character by character, not read as words.
constexpr std::int64_t readableLimit = 1000000000000;  // 10^12

// Concatenation through one buffer (operator+ on temporaries trips a false -Wrestrict in g++ 12).
std::string concat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (const std::string_view part : parts) out.append(part);
  return out;
}

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& word : words) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

std::string spanishBelowThousand(std::int64_t a) {
  // Only exactly 100 is cien; 101 is ciento un.
  if (a == 100) return "cien";
  std::vector<std::string> words;
  if (a >= 100) words.emplace_back(spanishHundreds[static_cast<std::size_t>(a / 100)]);
  const std::int64_t b = a % 100;
  if (a == 0 || b > 0) {
    // Up to 29 a number is one word (21 veintiún); above that come tens alone or joined by y, so
    // 35 gives treinta y cinco.
    if (b <= 29)
      words.emplace_back(spanishUnits[static_cast<std::size_t>(b)]);
    else if (b % 10 == 0)
      words.emplace_back(spanishTens[static_cast<std::size_t>(b / 10)]);
    else
      words.push_back(concat({spanishTens[static_cast<std::size_t>(b / 10)], " y ",
                              spanishUnits[static_cast<std::size_t>(b % 10)]}));
  }
  return joined(words);
}

std::string spanish(std::int64_t n) {
  if (n < thousand) return spanishBelowThousand(n);
  if (n < million) {
    // 1000-1999 read as mil, not un mil: 1500 gives mil quinientos, and 21000 gives veintiún mil.
    std::string out = n < 2 * thousand ? "mil" : concat({spanishBelowThousand(n / thousand), " mil"});
    if (n % thousand != 0) out.append(" ").append(spanishBelowThousand(n % thousand));
    return out;
  }
  // The count of millions recurses: 2000000 gives dos millones, and 1000001 gives un millón un.
  std::string out = n < 2 * million ? "un millón" : concat({spanish(n / million), " millones"});
  if (n % million != 0) out.append(" ").append(spanish(n % million));
  return out;
}

// Below 70 the tens come first and then the units, with et un for 21 to 61. From 70 to 79 and from
// 90 to 99 the words for 10-19 follow soixante or quatre-vingt (75 soixante-quinze, 91
// quatre-vingt-onze). Only 80 takes a plural s.
std::string frenchBelowHundred(std::int64_t b) {
  const auto t = static_cast<std::size_t>(b / 10), u = static_cast<std::size_t>(b % 10);
  if (b < 20) return std::string(frenchUnits[static_cast<std::size_t>(b)]);
  if (b < 70) {
    if (u == 0) return std::string(frenchTens[t]);
    if (u == 1) return concat({frenchTens[t], " et un"});
    return concat({frenchTens[t], "-", frenchUnits[u]});
  }
  if (b < 80) return b == 71 ? "soixante et onze" : concat({"soixante-", frenchUnits[10 + u]});
  if (b == 80) return "quatre-vingts";
  if (b < 90) return concat({"quatre-vingt-", frenchUnits[u]});
  return concat({"quatre-vingt-", frenchUnits[10 + u]});
}

std::string frenchBelowThousand(std::int64_t a) {
  std::vector<std::string> words;
  const std::int64_t b = a % 100;
  // Cent takes s only on a round multiple: 200 is deux cents and 250 deux cent cinquante; 100-199
  // use cent alone.
  if (a >= 100 && a < 200)
    words.emplace_back("cent");
  else if (a >= 200)
    words.push_back(concat({frenchUnits[static_cast<std::size_t>(a / 100)], b != 0 ? " cent" : " cents"}));
  // Zero is read only for 0 itself; a round hundred adds no tens.
  if (a == 0 || b > 0) words.push_back(frenchBelowHundred(b));
  return joined(words);
}

std::string french(std::int64_t n) {
  if (n < thousand) return frenchBelowThousand(n);
  if (n < million) {
    std::string out = n < 2 * thousand ? "mille" : concat({frenchBelowThousand(n / thousand), " mille"});
    const std::int64_t r = n % thousand;
    // Only 1001 takes et (mille et un); 2001 gives deux mille un.
    if (r != 0 && n < 2 * thousand && r == 1)
      out += " et un";
    else if (r != 0)
      out.append(" ").append(frenchBelowThousand(r));
    return out;
  }
  if (n < billion) {
    std::string out = n < 2 * million ? "un million" : concat({french(n / million), " millions"});
    if (n % million != 0) out.append(" ").append(french(n % million));
    return out;
  }
  // From 10^9 the count is in milliards, reached only below the 10^12 limit.
  std::string out = n < 2 * billion ? "un milliard" : concat({french(n / billion), " milliards"});
  if (n % billion != 0) out.append(" ").append(french(n % billion));
  return out;
}

std::string words(std::int64_t n, Language language) { return language == Language::spanish ? spanish(n) : french(n); }

// A whole number of ASCII digits that fits 64 signed bits; other digits (the pattern's \d takes
// every decimal digit of Unicode) do not read.
std::optional<std::int64_t> wholeNumber(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // Stops before value * 10 + digit would pass INT64_MAX, so an overlong run gives nothing
    // instead of wrapping.
    if (value > (INT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

struct Patterns {
  std::optional<Regex> number;   // one number in running text
  std::optional<Regex> grouped;  // a whole grouped integer
};

// Compiled once per process for each language.
const Patterns& patterns(Language language) {
  static const auto make = [](const LanguageSettings& s) {
    const std::string separator(s.separatorClass), percent(s.percentPart);
    // The grouped alternative comes first, so 1.234,5 is one match and not 1 followed by .234; the
    // plain one accepts either , or . before a fraction. The anchored grouped test has no fraction
    // or percent, and read applies it only after removing both.
    return Patterns{Regex::compile(R"(\d{1,3}(?:)" + separator + R"(\d{3})+(?:,\d+)?)" + percent + R"(|\d+(?:[,.]\d+)?)" +
                                   percent),
                    Regex::compile(R"(^\d{1,3}()" + separator + R"(\d{3})+$)")};
  };
  static const Patterns spanishPatterns = make(spanishSettings);
  static const Patterns frenchPatterns = make(frenchSettings);
  return language == Language::spanish ? spanishPatterns : frenchPatterns;
}

std::string read(std::string_view s, Language language) {
  const LanguageSettings& setting = settings(language);
  std::string_view rest = s;
  // Whitespace before the % is dropped too, so French 50 % reads like 50%.
  const bool percent = !rest.empty() && rest.back() == '%';
  if (percent) {
    rest.remove_suffix(1);
    while (!rest.empty() && UT::isWhitespace(UT::lastScalar(rest))) rest = rest.substr(0, UT::lastScalarStart(rest));
  }

  std::string_view integerPart = rest, fraction;
  const auto splitAt = [&](std::size_t at) {
    integerPart = rest.substr(0, at);
    fraction = rest.substr(at + 1);
  };
  // A comma always marks the fraction. Without one, a whole grouped match makes every period
  // grouping (Spanish 1.234 is 1234); otherwise the first period is the decimal point (3.5).
  if (const auto comma = rest.find(','); comma != std::string_view::npos) {
    splitAt(comma);
  } else if (const auto& grouped = patterns(language).grouped; grouped && grouped->matchesWhole(rest)) {
    // All integer part.
  } else if (const auto period = rest.find('.'); period != std::string_view::npos) {
    splitAt(period);
  }

  std::string digits;
  // Keeps only scalars of numeric type, dropping grouping periods and spaces: 1.234.567 gives
  // 1234567.
  for (std::size_t offset = 0; offset < integerPart.size();) {
    const std::size_t start = offset;
    if (UT::hasNumericType(UT::decode(integerPart, offset))) digits.append(integerPart.substr(start, offset - start));
  }
  const auto n = wholeNumber(digits);
  // Non-ASCII digits and values of 10^12 and above fall back to spelling the whole match, percent
  // sign included, one character per word.
  if (!n || *n >= readableLimit) {
    std::string spelled;
    for (const std::string_view character : UT::characters(s)) {
      if (!spelled.empty()) spelled += ' ';
      spelled += character;
    }
    return spelled;
  }

  std::string out = words(*n, language);
  if (!fraction.empty()) {
    std::vector<std::string> fractionWords;
    std::size_t zeros = 0;
    while (zeros < fraction.size() && fraction[zeros] == '0') ++zeros;
    fractionWords.assign(zeros, std::string(setting.zeroWord));
    if (zeros < fraction.size()) {
      // A remainder that does not read leaves only the zero words.
      if (const auto m = wholeNumber(fraction.substr(zeros))) fractionWords.push_back(words(*m, language));
    }
    out.append(" ").append(setting.decimalWord).append(" ").append(joined(fractionWords));
  }
  if (percent) out += setting.percentWords;
  return out;
}

}  // namespace

std::string normalize(std::string_view text, Language language) {
  const auto& number = patterns(language).number;
  // Without a compiled pattern the text passes through unchanged.
  if (!number) return std::string(text);
  std::string out;
  std::size_t copied = 0;
  for (const Regex::Match& match : number->findAll(text)) {
    // Copies the text between matches as it is; match offsets are bytes into text.
    out.append(text.substr(copied, match.begin - copied));
    out += read(text.substr(match.begin, match.end - match.begin), language);
    copied = match.end;
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace quenvox::RomanceNumberNormalizer
