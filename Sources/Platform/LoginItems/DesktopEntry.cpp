/*
 * Converts between raw strings and desktop entry text. escaped and unescaped handle key values,
 * execCommand writes an Exec value and program reads its first argument back, and group collects
 * one group's keys from a whole file. Since group already unescapes every value, program works on
 * unescaped Exec text, matching what execCommand produced before escaped was applied.
 */
#include "Platform/LoginItems/DesktopEntry.hpp"

namespace platform::DesktopEntry {

namespace {

// Leading spaces and tabs and trailing spaces, tabs and carriage returns are cut, so a line ending
// in CRLF loses its "\r"; an all-blank line gives an empty view.
std::string_view trimmed(std::string_view text) {
  const auto begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  const auto end = text.find_last_not_of(" \t\r");
  return text.substr(begin, end - begin + 1);
}

// Within double quotes these four characters carry a backslash.
bool escapedInQuotes(char c) { return c == '"' || c == '`' || c == '$' || c == '\\'; }

}  // namespace

// For example, " a b " becomes "\sa b\s", because a space inside the value stays a plain space.
std::string escaped(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    switch (const char c = value[i]) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case ' ':
        // Spaces at either end would be taken for the spaces around the value.
        out += i == 0 || i + 1 == value.size() ? "\\s" : " ";
        break;
      default: out += c;
    }
  }
  return out;
}

std::string unescaped(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A backslash that is the last character has nothing to escape, so it is copied as it is.
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    switch (value[++i]) {
      case '\\': out += '\\'; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case 's': out += ' '; break;
      // An unknown escape keeps both characters, so "a\;b" stays "a\;b".
      default: out.append(1, '\\').append(1, value[i]);
    }
  }
  return out;
}

std::string execCommand(std::string_view program) {
  std::string out = "\"";
  for (const char c : program) {
    if (escapedInQuotes(c)) out += '\\';
    out += c;
    // The "%" is doubled after it is copied, so "/opt/x%y" gives "\"/opt/x%%y\"".
    if (c == '%') out += '%';
  }
  return out += '"';
}

std::optional<std::string> program(std::string_view exec) {
  std::size_t i = exec.find_first_not_of(' ');
  if (i == std::string_view::npos) return std::nullopt;
  std::string argument;
  if (exec[i] == '"') {
    // Inside quotes, a backslash is dropped only before one of the four escaped characters, and
    // that character is taken literally, so an escaped quote does not end the argument.
    for (++i;; ++i) {
      if (i == exec.size()) return std::nullopt;  // unterminated quote
      if (exec[i] == '"') break;
      if (exec[i] == '\\' && i + 1 < exec.size() && escapedInQuotes(exec[i + 1])) ++i;
      argument += exec[i];
    }
  } else {
    // Without quotes, the argument runs to the next space; find returning npos makes the length
    // reach the end.
    argument = exec.substr(i, exec.find(' ', i) - i);
  }
  std::string out;
  // "%%" reads back as one "%", undoing execCommand's doubling; a lone "%" is kept.
  for (std::size_t j = 0; j < argument.size(); ++j) {
    out += argument[j];
    if (argument[j] == '%' && j + 1 < argument.size() && argument[j + 1] == '%') ++j;
  }
  return out;
}

std::map<std::string, std::string> group(std::string_view text, std::string_view name) {
  std::map<std::string, std::string> keys;
  bool inGroup = false;
  while (!text.empty()) {
    const auto newline = text.find('\n');
    const std::string_view line = trimmed(text.substr(0, newline));
    text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // A header after the wanted group stops the reading, so later groups, including a repeat of
      // the same name, add nothing.
      if (inGroup) break;  // the group has ended
      // The header must be exactly "[" + name + "]", e.g. "[Desktop Entry]"; any other header
      // clears inGroup.
      inGroup = line.size() == name.size() + 2 && line.back() == ']' && line.substr(1, name.size()) == name;
      continue;
    }
    const auto equals = line.find('=');
    if (!inGroup || equals == std::string_view::npos) continue;
    // emplace leaves an existing key unchanged, which is why the first of repeated keys wins.
    keys.emplace(std::string(trimmed(line.substr(0, equals))), unescaped(trimmed(line.substr(equals + 1))));
  }
  return keys;
}

}  // namespace platform::DesktopEntry
