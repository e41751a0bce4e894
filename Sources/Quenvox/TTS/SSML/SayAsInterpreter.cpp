/*
 * Turns the content of a say-as element into English words, chosen by its interpret-as key.
 * interpret lowercases and trims the key, trims the content, and hands it to one reading per key.
 * Numbers are spelled by one shared spell-out formatter. Ordinals, years, dates, times and
 * fractions are built from those cardinal words plus fixed word tables. A reading that cannot make
 * sense of its input returns the text it was given, and an unknown key returns the content as
 * written.
 */
#include "Quenvox/TTS/SSML/SayAsInterpreter.hpp"

#include <array>
#include <cstdint>
#include <vector>

#include "Platform/Text/SpellOutFormatter.hpp"
#include "Platform/Text/UnicodeText.hpp"
#include "Quenvox/TTS/Shared/SpeechText.hpp"

namespace quenvox::SayAsInterpreter {

namespace {

namespace UT = platform::UnicodeText;
using SpeechText::isNumericCharacter;
using SpeechText::parseWholeNumber;

// The one process-wide speller, made on first use.
const platform::SpellOutFormatter* spellOutFormatter() {
  // The static optional is made once. When make yields nothing, spelled returns nothing, and
  // cardinals fall back to their digits.
  static const std::optional<platform::SpellOutFormatter> formatter = platform::SpellOutFormatter::make("en_US_POSIX");
  return formatter ? &*formatter : nullptr;
}

std::optional<std::string> spelled(std::int64_t n) {
  const platform::SpellOutFormatter* formatter = spellOutFormatter();
  return formatter ? formatter->format(n) : std::nullopt;
}

// Index 0 is empty so that the numbers 1 to 19 index the table directly.
constexpr std::array<std::string_view, 20> ordinalWords{
    "",          "first",      "second",     "third",      "fourth",   "fifth",     "sixth",
    "seventh",   "eighth",     "ninth",      "tenth",      "eleventh", "twelfth",   "thirteenth",
    "fourteenth", "fifteenth", "sixteenth", "seventeenth", "eighteenth", "nineteenth"};

// Index 0 is empty so that a month number 1 to 12 indexes the table directly.
constexpr std::array<std::string_view, 13> monthNames{"",     "January", "February",  "March",   "April",
                                                      "May",  "June",    "July",      "August",  "September",
                                                      "October", "November", "December"};

constexpr std::array<std::string_view, 10> digitWords{"zero", "one", "two",   "three", "four",
                                                      "five", "six", "seven", "eight", "nine"};

const platform::Regex& digitPattern() {
  static const platform::Regex pattern = SpeechText::fixedPattern(R"(\d+)");
  return pattern;
}
const platform::Regex& minutePattern() {
  static const platform::Regex pattern = SpeechText::fixedPattern(R"((\d+)')");
  return pattern;
}
const platform::Regex& secondPattern() {
  static const platform::Regex pattern = SpeechText::fixedPattern(R"((\d+)\")");
  return pattern;
}

// The characters of the text that pass `keep`, in order.
template <class Keep>
std::string keepCharacters(std::string_view text, Keep keep) {
  std::string kept;
  for (const std::string_view character : UT::characters(text)) {
    if (keep(character)) kept.append(character);
  }
  return kept;
}

std::string numericCharacters(std::string_view text) { return keepCharacters(text, isNumericCharacter); }

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i) out += ' ';
    out += words[i];
  }
  return out;
}

// A period with a digit on each side: a decimal number, which the cardinal reading would
// otherwise run together into one whole number ("1.5" as "fifteen").
bool hasDecimalPoint(std::string_view text) {
  const auto characters = UT::characters(text);
  // The loop starts at 1 and stops one character early, so both neighbours always exist. "1.5"
  // counts as a decimal; ".5" and "1." do not.
  for (std::size_t i = 1; i + 1 < characters.size(); ++i) {
    if (characters[i] == "." && isNumericCharacter(characters[i - 1]) && isNumericCharacter(characters[i + 1]))
      return true;
  }
  return false;
}

std::string interpretCardinal(std::string_view text) {
  if (hasDecimalPoint(text)) return std::string(text);
  // Digits and hyphens are kept and everything else is dropped, so "1,234" reaches
  // parseWholeNumber as "1234".
  const std::string kept =
      keepCharacters(text, [](std::string_view c) { return isNumericCharacter(c) || c == "-"; });
  if (const auto n = parseWholeNumber(kept)) {
    if (auto words = spelled(*n)) return *words;
  }
  return std::string(text);
}

// card goes through text so that it shares interpretCardinal's fallback: without a speller the
// number stays as digits.
std::string card(std::int64_t n) { return interpretCardinal(std::to_string(n)); }

std::string addOrdinalSuffix(std::string words, std::int64_t n) {
  struct Ending {
    std::string_view required, replacement;
  };
  // "twelve" + "th" would give "twelveth", so the teens are checked before the last digit.
  // Example: 112, spelled with "twelve" at its end, becomes "...twelfth".
  static constexpr std::array<Ending, 3> teens{{{"eleven", "eleventh"}, {"twelve", "twelfth"}, {"thirteen", "thirteenth"}}};
  const std::int64_t lastTwo = n % 100;
  if (lastTwo >= 11 && lastTwo <= 13) {
    const Ending& teen = teens[static_cast<std::size_t>(lastTwo - 11)];
    if (endsWith(words, teen.required)) {
      return words.substr(0, words.size() - teen.required.size()) + std::string(teen.replacement);
    }
  }
  // The table is indexed by the last digit. Row 0 turns a tens word ending in "y" into "ieth", as
  // in "twenty" to "twentieth". The empty rows for 4, 6 and 7 fall through to "th", giving
  // "fourth", "sixth" and "seventh". Words such as "hundred" do not end in "y", so they also just
  // get "th".
  static constexpr std::array<Ending, 10> byLastDigit{{{"y", "ieth"},
                                                       {"one", "first"},
                                                       {"two", "second"},
                                                       {"three", "third"},
                                                       {"", ""},
                                                       {"five", "fifth"},
                                                       {"", ""},
                                                       {"", ""},
                                                       {"eight", "eighth"},
                                                       {"nine", "ninth"}}};
  const std::int64_t last = n % 10;
  // In C++ a negative n gives a negative remainder. The table is then skipped and "th" is
  // appended.
  if (last >= 0) {
    const Ending& ending = byLastDigit[static_cast<std::size_t>(last)];
    if (!ending.required.empty() && endsWith(words, ending.required)) {
      return words.substr(0, words.size() - ending.required.size()) + std::string(ending.replacement);
    }
  }
  return words + "th";
}

std::string ordinalWord(std::int64_t n) {
  // The numbers 1 to 19 come from the table without the speller. Zero and negative numbers go
  // through spelled.
  if (n >= 1 && n <= 19) return std::string(ordinalWords[static_cast<std::size_t>(n)]);
  if (auto words = spelled(n)) return addOrdinalSuffix(std::move(*words), n);
  // Without a speller the result is digits plus "th", so 21 becomes "21th".
  return std::to_string(n) + "th";
}

std::string interpretOrdinal(std::string_view text) {
  if (const auto n = parseWholeNumber(numericCharacters(text))) return ordinalWord(*n);
  return std::string(text);
}

std::string interpretYear(std::int64_t n) {
  // Numbers outside 1000 to 9999 are read as plain cardinals.
  if (n < 1000 || n > 9999) return card(n);
  // The year is read in two halves. Example: 1984 gives card(19) + " " + card(84), 1905 gives "...
  // oh five", 2005 gives "two thousand five", 1900 gives "nineteen hundred", and 2010 gives
  // card(20) + " " + card(10).
  const std::int64_t high = n / 100, low = n % 100;
  if (low != 0) {
    if (n >= 2000 && n <= 2009) return "two thousand " + card(low);
    if (low >= 10) return card(high) + " " + card(low);
    return card(high) + " oh " + card(low);
  }
  if (n == 2000) return "two thousand";
  return card(high) + " hundred";
}

std::string interpretCharacters(std::string_view text) {
  std::string out;
  for (const std::string_view character : UT::characters(text)) {
    if (!out.empty()) out += ' ';
    out.append(character);
  }
  return out;
}

// Only ASCII digits make words; every other character is dropped, so "555-1234" gives seven words.
std::string interpretDigits(std::string_view text) {
  std::vector<std::string> words;
  for (const std::string_view character : UT::characters(text)) {
    if (character.size() == 1 && character[0] >= '0' && character[0] <= '9')
      words.emplace_back(digitWords[static_cast<std::size_t>(character[0] - '0')]);
  }
  return joined(words);
}

std::optional<std::string> monthName(std::int64_t month) {
  if (month < 1 || month > 12) return std::nullopt;
  return std::string(monthNames[static_cast<std::size_t>(month)]);
}

// The words of a date; nothing when the components do not fit the format.
std::optional<std::vector<std::string>> formatDate(const std::vector<std::int64_t>& c, const std::string& format) {
  enum Part { month, ordinal, year };
  static const std::array<std::pair<std::string_view, std::vector<Part>>, 8> layouts{{
      {"mdy", {month, ordinal, year}},
      {"dmy", {ordinal, month, year}},
      {"ymd", {year, month, ordinal}},
      {"md", {month, ordinal}},
      {"dm", {ordinal, month}},
      {"y", {year}},
      {"m", {month}},
      {"d", {ordinal}},
  }};
  // A format that matches no layout keeps the first layout, mdy.
  const std::vector<Part>* layout = &layouts[0].second;
  for (const auto& [name, parts] : layouts) {
    if (name == format) layout = &parts;
  }
  // Components beyond the layout are ignored, and too few give nothing. Example: 12, 25, 2023
  // under mdy gives "December", then ordinalWord(25), then interpretYear(2023).
  if (c.size() < layout->size()) return std::nullopt;
  std::vector<std::string> words;
  for (std::size_t i = 0; i < layout->size(); ++i) {
    switch ((*layout)[i]) {
      case month: {
        auto name = monthName(c[i]);
        // A month outside 1 to 12 makes the whole date unreadable. Ordinal and year parts accept
        // any number.
        if (!name) return std::nullopt;
        words.push_back(std::move(*name));
        break;
      }
      case ordinal: words.push_back(ordinalWord(c[i])); break;
      case year: words.push_back(interpretYear(c[i])); break;
    }
  }
  return words;
}

std::string interpretDate(std::string_view text, std::optional<std::string_view> format) {
  std::vector<std::int64_t> components;
  // Every run of digits is one component, whatever separates the runs, so "2023-12-25" and
  // "2023/12/25" read alike.
  for (const platform::Regex::Match& m : digitPattern().findAll(text)) {
    if (const auto n = parseWholeNumber(text.substr(m.begin, m.end - m.begin))) components.push_back(*n);
  }
  if (components.empty()) return std::string(text);
  const std::string lowered = format ? UT::lowercased(*format) : std::string("mdy");
  const auto words = formatDate(components, lowered);
  if (!words || words->empty()) return std::string(text);
  return joined(*words);
}

// The pieces of `text` between separators, empty pieces dropped.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  // The last piece is still taken because end is clamped to the size, and "a::b" gives "a" and
  // "b".
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find(separator, start), text.size());
    if (end > start) pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

std::string interpretClockTime(std::string_view text) {
  std::vector<std::int64_t> numbers;
  for (const std::string_view piece : split(text, ':')) {
    if (const auto n = parseWholeNumber(SpeechText::trimmedSpacesAndTabs(piece))) numbers.push_back(*n);
  }
  // An hour and a minute are needed, and any further number is ignored. Example: "3:00" gives
  // card(3) + " o'clock", "3:05" gives card(3) + " oh " + card(5), and "3:30" gives card(3) + " "
  // + card(30).
  if (numbers.size() < 2) return std::string(text);
  const std::int64_t h = numbers[0], m = numbers[1];
  if (m == 0) return card(h) + " o'clock";
  return card(h) + (m >= 1 && m <= 9 ? " oh " : " ") + card(m);
}

std::int64_t firstGroupNumber(const platform::Regex& pattern, std::string_view text) {
  const auto matches = pattern.findAllCaptures(text);
  // 0 stands for "not given", and interpretDuration leaves such a unit out.
  if (matches.empty() || !matches[0][1].matched) return 0;
  const auto& group = matches[0][1];
  return parseWholeNumber(text.substr(group.begin, group.end - group.begin)).value_or(0);
}

std::string interpretDuration(std::string_view text) {
  const std::int64_t minutes = firstGroupNumber(minutePattern(), text);
  const std::int64_t seconds = firstGroupNumber(secondPattern(), text);
  std::vector<std::string> parts;
  // Example: 2'30" gives card(2) + " minutes " + card(30) + " seconds", with the singular form
  // only when the count is 1.
  if (minutes >= 1) parts.push_back(card(minutes) + (minutes == 1 ? " minute" : " minutes"));
  if (seconds > 0) parts.push_back(card(seconds) + (seconds == 1 ? " second" : " seconds"));
  if (parts.empty()) return std::string(text);
  return joined(parts);
}

std::string interpretTime(std::string_view text) {
  // An apostrophe or a double quote marks a duration. This is checked before the colon, so a text
  // with both is read as a duration.
  if (text.find('\'') != std::string_view::npos || text.find('"') != std::string_view::npos)
    return interpretDuration(text);
  if (text.find(':') != std::string_view::npos) return interpretClockTime(text);
  return std::string(text);
}

std::string spellFraction(std::int64_t n, std::int64_t d) {
  // Halves and quarters have their own words. Other denominators use the ordinal, made plural when
  // the numerator is not 1. Example: 3/8 gives card(3) + " eighths".
  if (d == 2) return n == 1 ? "one half" : card(n) + " halves";
  if (d == 4) return n == 1 ? "one quarter" : card(n) + " quarters";
  if (n == 1) return card(1) + " " + ordinalWord(d);
  return card(n) + " " + ordinalWord(d) + "s";
}

std::optional<std::string> parseFractionPart(std::string_view text) {
  const auto pieces = split(text, '/');
  if (pieces.size() != 2) return std::nullopt;
  const auto n = parseWholeNumber(SpeechText::trimmedSpacesAndTabs(pieces[0]));
  const auto d = parseWholeNumber(SpeechText::trimmedSpacesAndTabs(pieces[1]));
  // The denominator must be positive, so a zero or unreadable denominator leaves the text as
  // written.
  if (!n || !d || *d <= 0) return std::nullopt;
  return spellFraction(*n, *d);
}

std::string interpretFraction(std::string_view text) {
  std::string spaced(text);
  for (char& c : spaced) {
    // "+" counts as a space, so "1+1/2" and "1 1/2" both read as a mixed number: card(1) + " and
    // one half".
    if (c == '+') c = ' ';
  }
  const auto pieces = split(spaced, ' ');
  if (pieces.size() == 2) {
    const auto whole = parseWholeNumber(pieces[0]);
    if (whole) {
      if (auto fraction = parseFractionPart(pieces[1])) return card(*whole) + " and " + *fraction;
    }
  }
  // When the text is not a whole number plus a fraction, it is tried as a plain fraction, and is
  // otherwise returned as written.
  if (auto fraction = parseFractionPart(text)) return *fraction;
  return std::string(text);
}

}  // namespace

std::string interpret(std::string_view content, std::string_view interpretAs, std::optional<std::string_view> format) {
  // The key is compared after lowercasing and trimming, and the readings get the trimmed content.
  // The year fallback and an unknown key return the content untrimmed.
  const std::string lowered = UT::lowercased(interpretAs);
  const std::string_view key = SpeechText::trimmedSpacesAndTabs(lowered);
  const std::string_view text = SpeechText::trimmedSpacesAndTabs(content);
  if (key == "characters" || key == "spell-out") return interpretCharacters(text);
  if (key == "cardinal" || key == "number") return interpretCardinal(text);
  if (key == "ordinal") return interpretOrdinal(text);
  if (key == "year") {
    if (const auto n = parseWholeNumber(numericCharacters(text))) return interpretYear(*n);
    return std::string(content);
  }
  if (key == "digits") return interpretDigits(text);
  if (key == "date") return interpretDate(text, format);
  if (key == "time") return interpretTime(text);
  // Only digit characters are kept, and then each ASCII digit is read as a word.
  if (key == "telephone") return interpretDigits(numericCharacters(text));
  if (key == "fraction") return interpretFraction(text);
  return std::string(content);
}

}  // namespace quenvox::SayAsInterpreter
