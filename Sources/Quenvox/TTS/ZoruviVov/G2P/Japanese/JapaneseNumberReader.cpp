/*
 * Builds the hiragana reading of a digit string from a fixed table of digit, unit and
 * sound-changed readings. hiragana drops commas and leading zeros, then sends up to nine digits to
 * convert, which picks two, three, four or longNumber by length. Those readers call each other on
 * shorter slices and join the pieces with spaces through Parts. hiragana removes the spaces at the
 * end, and text of ten or more characters skips convert entirely.
 */
#include "Quenvox/TTS/ZoruviVov/G2P/Japanese/JapaneseNumberReader.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace quenvox::JapaneseNumberReader {

namespace {

// The readings of the digits, the units and the few hundreds and thousands whose sound changes.
// "01000" is one thousand inside a larger number (いっせん); "1000" stands alone (せん).
constexpr std::array<std::pair<std::string_view, std::string_view>, 22> readingTable{{
    {".", "てん"},        {"0", "ゼロ"},          {"1", "いち"},           {"2", "に"},
    {"3", "さん"},        {"4", "よん"},          {"5", "ご"},             {"6", "ろく"},
    {"7", "なな"},        {"8", "はち"},          {"9", "きゅう"},         {"10", "じゅう"},
    {"100", "ひゃく"},    {"1000", "せん"},       {"10000", "まん"},       {"100000000", "おく"},
    {"300", "さんびゃく"}, {"600", "ろっぴゃく"},  {"800", "はっぴゃく"},    {"3000", "さんぜん"},
    {"8000", "はっせん"},  {"01000", "いっせん"},
}};

// A linear scan of the table; a key that is not listed, such as a letter, gives an empty reading,
// which then adds nothing to the text.
std::string_view reading(std::string_view key) {
  for (const auto& [entry, text] : readingTable) {
    if (entry == key) return text;
  }
  return {};
}

std::string_view reading(char digit) { return reading(std::string_view(&digit, 1)); }

// The parts of a reading, joined with single spaces as they are built; the spaces go at the end.
class Parts {
 public:
  Parts& operator<<(std::string_view part) {
    if (!text_.empty()) text_ += ' ';
    text_ += part;
    return *this;
  }
  std::string take() { return std::move(text_); }

 private:
  std::string text_;
};

// Two characters: a leading 0 reads only the second digit, a leading 1 drops いち before じゅう, and a
// trailing 0 drops the ones; "25" gives に じゅう ご.
std::string two(std::string_view d) {
  Parts parts;
  if (d[0] == '0') return std::string(reading(d[1]));
  if (d == "10") return std::string(reading("10"));
  if (d[0] == '1') return (parts << reading("10") << reading(d[1])).take();
  if (d[1] == '0') return (parts << reading(d[0]) << reading("10")).take();
  return (parts << reading(d[0]) << reading("10") << reading(d[1])).take();
}

// Three characters with a nonzero first digit; 1, 3, 6 and 8 take their sound-changed hundreds
// from the table, so "305" gives さんびゃく ご and "110" gives ひゃく じゅう.
std::string three(std::string_view d) {
  std::string hundreds;
  switch (d[0]) {
    case '1': hundreds = reading("100"); break;
    case '3': hundreds = reading("300"); break;
    case '6': hundreds = reading("600"); break;
    case '8': hundreds = reading("800"); break;
    default: hundreds = (Parts() << reading(d[0]) << reading("100")).take();
  }
  Parts parts;
  parts << hundreds;
  if (d[1] != '0') return (parts << two(d.substr(1))).take();
  if (d[2] != '0') return (parts << reading(d[2])).take();
  return parts.take();
}

// `standalone` is false when the four digits sit under まん or おく, so a leading 1 reads いっせん there
// ("11000" gives いち まん いっせん) and plain せん on its own. Leading zeros hand the remaining digits to
// the shorter readers, and "0000" reads nothing.
std::string four(std::string_view d, bool standalone) {
  if (d == "0000") return {};
  const auto significant = d.substr(std::min(d.find_first_not_of('0'), d.size()));
  if (significant.size() == 3) return three(significant);
  if (significant.size() == 2) return two(significant);
  if (significant.size() == 1) return std::string(reading(significant[0]));
  std::string thousands;
  switch (d[0]) {
    case '1': thousands = reading(standalone ? "1000" : "01000"); break;
    case '3': thousands = reading("3000"); break;
    case '8': thousands = reading("8000"); break;
    default: thousands = (Parts() << reading(d[0]) << reading("1000")).take();
  }
  Parts parts;
  parts << thousands;
  const auto rest = d.substr(1);
  if (rest == "000") return parts.take();
  if (rest[0] == '0') return (parts << two(rest.substr(1))).take();
  return (parts << three(rest)).take();
}

// Five to nine digits: the head above the last four is read with まん, or with おく and まん
// when it has five digits.
std::string longNumber(std::string_view d) {
  // Example "123456789": the head "12345" takes the five-digit case (いち おく, then four("2345") and
  // まん), and four("6789") follows.
  const auto head = d.substr(0, d.size() - 4);
  const auto tail = d.substr(d.size() - 4);
  Parts parts;
  switch (head.size()) {
    case 1: parts << reading(head[0]) << reading("10000"); break;
    case 2: parts << two(head) << reading("10000"); break;
    case 3: parts << three(head) << reading("10000"); break;
    case 4: parts << four(head, false) << reading("10000"); break;
    default: {
      const auto tenThousands = head.substr(1);
      parts << reading(head[0]) << reading("100000000") << four(tenThousands, false);
      // When the ten-thousands are all zero, as in "100000000", まん is left out and only おく is
      // read.
      if (tenThousands != "0000") parts << reading("10000");
    }
  }
  return (parts << four(tail, false)).take();
}

std::string convert(std::string_view d) {
  switch (d.size()) {
    case 1: return std::string(reading(d[0]));
    case 2: return two(d);
    case 3: return three(d);
    case 4: return four(d, true);
    default: return longNumber(d);
  }
}

}  // namespace

std::string hiragana(std::string_view digits) {
  std::string text(digits);
  std::erase(text, ',');
  if (text.empty()) return {};
  // From ten characters on, each character is read alone from the table and the readings are
  // concatenated, with no units.
  if (text.size() >= 10) {
    std::string read;
    for (const char character : text) read += reading(character);
    return read;
  }
  // Leading zeros are skipped, but the last character is always kept, so "000" reads ゼロ and "007"
  // reads なな.
  const std::string_view number = std::string_view(text).substr(std::min(text.find_first_not_of('0'), text.size() - 1));
  std::string read = convert(number);
  std::erase(read, ' ');
  return read;
}

}  // namespace quenvox::JapaneseNumberReader
