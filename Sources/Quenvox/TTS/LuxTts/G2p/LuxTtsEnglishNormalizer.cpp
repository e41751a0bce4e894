/*
 * Turns English text into words a speech front end can read, in three fixed passes. First,
 * typographic and full-width punctuation is folded by plain substring replacement. Next,
 * abbreviations are replaced as whole words, ignoring case. Last, a chain of number expressions
 * rewrites the digits. Each number pass rewrites the output of the pass before it, so the order in
 * normalizeNumbers decides what a digit string becomes: currency, fractions and decimals turn into
 * phrases that still hold digits, and the last pass spells out every digit run that is left. The
 * compiled expressions live in function-local statics built on first use and shared by every later
 * call.
 */
#include "Quenvox/TTS/LuxTts/G2p/LuxTtsEnglishNormalizer.hpp"

#include <array>
#include <charconv>
#include <functional>
#include <initializer_list>
#include <limits>
#include <utility>
#include <vector>

#include "Platform/Text/Regex.hpp"
#include "Quenvox/TTS/LuxTts/LuxTtsError.hpp"

namespace quenvox::LuxTtsEnglishNormalizer {

namespace {

// Multi-character sources such as the three-dot runs are matched whole. Each pair is applied
// across the whole text before the next, and the ASCII "..." pair comes last.
constexpr std::array<std::pair<std::string_view, std::string_view>, 15> characterMap{{
    {"\uFF0C", ","}, {"\u3002", "."}, {"\uFF01", "!"}, {"\uFF1F", "?"}, {"\uFF1B", ";"},
    {"\uFF1A", ":"}, {"\u3001", ","}, {"\u2018", "'"}, {"\u201C", "\""}, {"\u201D", "\""},
    {"\u2019", "'"}, {"\u22EF", "\u2026"}, {"\u00B7\u00B7\u00B7", "\u2026"}, {"\u30FB\u30FB\u30FB", "\u2026"},
    {"...", "\u2026"},
}};

// Each abbreviation is wrapped in word boundaries, so "mr" never matches inside "mrs" and "st" is
// left alone in "1st". A trailing period stays in the text.
constexpr std::array<std::pair<std::string_view, std::string_view>, 20> abbreviationTable{{
    {"mrs", "misess"}, {"mr", "mister"}, {"dr", "doctor"}, {"st", "saint"}, {"co", "company"},
    {"jr", "junior"}, {"maj", "major"}, {"gen", "general"}, {"drs", "doctors"}, {"rev", "reverend"},
    {"lt", "lieutenant"}, {"hon", "honorable"}, {"sgt", "sergeant"}, {"capt", "captain"}, {"esq", "esquire"},
    {"ltd", "limited"}, {"col", "colonel"}, {"ft", "fort"}, {"etc", "et cetera"}, {"btw", "by the way"},
}};

// Indexed directly by value for 0 to 19, and by the ones digit of a compound number from 21 to 99.
constexpr std::array<std::string_view, 20> ones{"zero",    "one",     "two",       "three",    "four",
                                                "five",    "six",     "seven",     "eight",    "nine",
                                                "ten",     "eleven",  "twelve",    "thirteen", "fourteen",
                                                "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
// Indexed by n / 10 - 2, so 20 maps to entry 0 and 90 to entry 7.
constexpr std::array<std::string_view, 8> tens{"twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety"};
// Largest first, because cardinalWords takes each scale off the number in this order.
constexpr std::array<std::pair<std::int64_t, std::string_view>, 4> scales{
    {{1000000000000LL, "trillion"}, {1000000000LL, "billion"}, {1000000LL, "million"}, {1000LL, "thousand"}}};
// Only last words whose ordinal is neither the word plus "th" nor the y-to-"ieth" change are
// listed; ordinalize uses those two rules for every other word.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> irregularOrdinals{
    {{"one", "first"}, {"two", "second"}, {"three", "third"}, {"five", "fifth"}, {"eight", "eighth"}, {"nine", "ninth"},
     {"twelve", "twelfth"}}};

// Returns the compiled expression itself; every caller passes one of this file's constant
// patterns.
platform::Regex compiled(std::string_view pattern, bool caseInsensitive = false) {
  return *platform::Regex::compile(pattern, caseInsensitive);
}

const std::vector<std::pair<platform::Regex, std::string_view>>& abbreviations() {
  // Built once, in table order, on the first call; later calls reuse the same list.
  static const auto expressions = [] {
    std::vector<std::pair<platform::Regex, std::string_view>> list;
    for (const auto& [abbreviation, expansion] : abbreviationTable) {
      list.emplace_back(compiled("\\b" + std::string(abbreviation) + "\\b", true), expansion);
    }
    return list;
  }();
  return expressions;
}

// Each field drives one pass of normalizeNumbers. Its capture groups are what the replace lambdas
// read as g[1] and g[2], and g[0] is the whole match.
struct NumberPatterns {
  platform::Regex commaNumber = compiled("([0-9][0-9\\,]+[0-9])");
  platform::Regex pounds = compiled("\u00A3([0-9\\,]*[0-9]+)");
  platform::Regex dollars = compiled("\\$([0-9\\.\\,]*[0-9]+)");
  platform::Regex fraction = compiled("([0-9]+)/([0-9]+)");
  platform::Regex decimal = compiled("([0-9]+\\.[0-9]+)");
  platform::Regex percent = compiled("([0-9\\.\\,]*[0-9]+%)");
  // The suffix must follow the digits directly. This pass runs before the plain number pass so
  // that "21st" is not split into a number and a stray "st".
  platform::Regex ordinal = compiled("[0-9]+(st|nd|rd|th)");
  platform::Regex number = compiled("[0-9]+");
};

// Constructed once, on first use, and shared by every call.
const NumberPatterns& patterns() {
  static const NumberPatterns instance;
  return instance;
}

// Searching resumes after the inserted text, so a replacement that contains the searched text is
// not matched again; replacing "," with "" turns "1,000" into "1000".
std::string replaceAllOf(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// All matches found first, then replaced from the last, so earlier offsets stay valid.
std::string replace(const platform::Regex& expression, std::string text,
                    const std::function<std::string(const std::vector<std::string>&)>& transform) {
  const auto matches = expression.findAllCaptures(text);
  for (auto match = matches.rbegin(); match != matches.rend(); ++match) {
    std::vector<std::string> groups;
    for (const auto& capture : *match) {
      // An optional group that did not take part comes through as an empty string, so group
      // indices stay aligned with the pattern.
      groups.push_back(capture.matched ? text.substr(capture.begin, capture.end - capture.begin) : std::string());
    }
    text.replace((*match)[0].begin, (*match)[0].end - (*match)[0].begin, transform(groups));
  }
  return text;
}

std::optional<std::int64_t> integer(std::string_view digits) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Rejects empty text, trailing non-digits and values beyond 64 bits (from_chars reports
  // result_out_of_range). Callers cover all three cases with value_or.
  if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// Appends piece by piece: the same as chained "+", without the spurious overlap warning
// GCC 12 gives for a literal plus a temporary string.
std::string joined(std::initializer_list<std::string_view> pieces) {
  std::string text;
  for (const auto piece : pieces) text += piece;
  return text;
}

// Splits the amount on every '.': "$3.50" gives dollars 3 and cents 50, returned as " 3 dollars,
// 50 cents ", and the final number pass spells the digits. The cents piece is read as an integer,
// so "05" is five cents.
std::string expandDollars(const std::string& amount) {
  std::vector<std::string> pieces{""};
  for (const char c : amount) {
    if (c == '.') {
      pieces.emplace_back();
    } else {
      pieces.back() += c;
    }
  }
  // With more than one dot, the amount is kept as written and only the unit is added.
  if (pieces.size() > 2) return joined({" ", amount, " dollars "});
  const std::int64_t dollars = integer(pieces[0]).value_or(0);
  const std::int64_t cents = pieces.size() > 1 ? integer(pieces[1]).value_or(0) : 0;
  const std::string dollarUnit = dollars == 1 ? "dollar" : "dollars";
  const std::string centUnit = cents == 1 ? "cent" : "cents";
  if (dollars != 0 && cents != 0) {
    return joined({" ", std::to_string(dollars), " ", dollarUnit, ", ", std::to_string(cents), " ", centUnit, " "});
  }
  if (dollars != 0) return joined({" ", std::to_string(dollars), " ", dollarUnit, " "});
  if (cents != 0) return joined({" ", std::to_string(cents), " ", centUnit, " "});
  // Reached when both parts are zero or unreadable, as in "$0.00".
  return " zero dollars ";
}

// 1/2 and 1/4 have their own words. Any other fraction over 2 or 4 takes "halves" or "quarters".
// Every other denominator is read as its ordinal, so 1/3 gives " one third ".
std::string expandFraction(std::int64_t numerator, std::int64_t denominator) {
  if (numerator == 1 && denominator == 2) return " one half ";
  if (numerator == 1 && denominator == 4) return " one quarter ";
  const std::string count = cardinalWords(numerator);
  if (denominator == 2) return joined({" ", count, " halves "});
  if (denominator == 4) return joined({" ", count, " quarters "});
  return joined({" ", count, " ", ordinalize(cardinalWords(denominator)), " "});
}

std::string expandNumber(std::int64_t n) {
  // Values from 1001 to 2999 are read as years: 2005 gives " two thousand five ", 1905 " nineteen
  // oh five ", 1900 " nineteen hundred " and 1984 " nineteen eighty-four ". 1000, 3000 and every
  // other value is read as a cardinal.
  if (n > 1000 && n < 3000) {
    if (n == 2000) return " two thousand ";
    if (n > 2000 && n < 2010) return joined({" two thousand ", cardinalWords(n % 100), " "});
    const std::string hundreds = cardinalWords(n / 100);
    const std::int64_t rest = n % 100;
    if (rest == 0) return joined({" ", hundreds, " hundred "});
    if (rest <= 9) return joined({" ", hundreds, " oh ", cardinalWords(rest), " "});
    return joined({" ", hundreds, " ", cardinalWords(rest), " "});
  }
  return joined({" ", cardinalWords(n), " "});
}

}  // namespace

std::string cardinalWords(std::int64_t n) {
  // Negating the minimum 64-bit value would overflow, so that value is rejected before the sign is
  // split off.
  if (n == std::numeric_limits<std::int64_t>::min()) {
    throw LuxTtsError::tokenizerFailed(joined({"number ", std::to_string(n), " has no words"}));
  }
  if (n < 0) return joined({"minus ", cardinalWords(-n)});
  if (n < 20) return std::string(ones[static_cast<std::size_t>(n)]);
  if (n < 100) {
    std::string words(tens[static_cast<std::size_t>(n / 10 - 2)]);
    if (n % 10 != 0) words += joined({"-", ones[static_cast<std::size_t>(n % 10)]});
    return words;
  }
  if (n < 1000) {
    std::string words = joined({ones[static_cast<std::size_t>(n / 100)], " hundred"});
    if (n % 100 != 0) words += joined({" ", cardinalWords(n % 100)});
    return words;
  }
  std::string words;
  // Above 999, each scale takes its quotient, spelled recursively, and the remainder moves on:
  // 1234567 gives "one million, two hundred thirty-four thousand, five hundred sixty-seven".
  for (const auto& [value, name] : scales) {
    if (n >= value) {
      words += joined({words.empty() ? "" : ", ", cardinalWords(n / value), " ", name});
      n %= value;
    }
  }
  if (n > 0) words += joined({words.empty() ? "" : ", ", cardinalWords(n)});
  return words;
}

// Only the text after the last space or hyphen changes: "twenty" ends in 'y' and becomes
// "twentieth", and "hundred" becomes "hundredth".
std::string ordinalize(std::string_view cardinal) {
  const std::size_t separator = cardinal.find_last_of(" -");
  const std::size_t start = separator == std::string_view::npos ? 0 : separator + 1;
  const std::string_view last = cardinal.substr(start);
  std::string result(cardinal.substr(0, start));
  for (const auto& [word, ordinal] : irregularOrdinals) {
    if (last == word) return joined({result, ordinal});
  }
  if (last.ends_with('y')) return joined({result, last.substr(0, last.size() - 1), "ieth"});
  return joined({result, last, "th"});
}

// The digit count stops at the first non-digit, so "21st" reads as 21 and yields "twenty-first".
std::string ordinalWords(std::string_view text) {
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  const auto value = integer(text.substr(0, digits));
  if (!value) return std::string(text);
  return ordinalize(cardinalWords(*value));
}

// Commas go first, so "$1,000" reaches the dollar pass as "$1000". The ordinal pass runs before
// the final pass so that the suffix is consumed with its digits. In the final pass, a digit run
// too long for 64 bits becomes " zero ".
std::string normalizeNumbers(std::string_view input) {
  const auto& p = patterns();
  std::string text(input);
  text = replace(p.commaNumber, std::move(text), [](const auto& g) { return replaceAllOf(g[1], ",", ""); });
  text = replace(p.pounds, std::move(text), [](const auto& g) { return joined({g[1], " pounds"}); });
  text = replace(p.dollars, std::move(text), [](const auto& g) { return expandDollars(g[1]); });
  text = replace(p.fraction, std::move(text),
                 [](const auto& g) { return expandFraction(integer(g[1]).value_or(0), integer(g[2]).value_or(1)); });
  // Only the dot is replaced, so "3.14" becomes "3 point 14", and the number pass later spells
  // both sides, "14" as "fourteen".
  text = replace(p.decimal, std::move(text), [](const auto& g) { return replaceAllOf(g[1], ".", " point "); });
  // A decimal percentage has already lost its dot by this pass, so "1.5%" arrives as "1 point 5%"
  // and only "5%" matches.
  text = replace(p.percent, std::move(text), [](const auto& g) { return replaceAllOf(g[1], "%", " percent"); });
  text = replace(p.ordinal, std::move(text), [](const auto& g) { return joined({" ", ordinalWords(g[0]), " "}); });
  text = replace(p.number, std::move(text), [](const auto& g) { return expandNumber(integer(g[0]).value_or(0)); });
  return text;
}

// Folding the character map first means curly and full-width marks reach the abbreviation and
// number expressions in ASCII form.
std::string normalize(std::string_view input) {
  std::string text(input);
  for (const auto& [from, to] : characterMap) text = replaceAllOf(std::move(text), from, to);
  for (const auto& [expression, expansion] : abbreviations()) text = expression.replacingAll(text, expansion);
  return normalizeNumbers(text);
}

}  // namespace quenvox::LuxTtsEnglishNormalizer
