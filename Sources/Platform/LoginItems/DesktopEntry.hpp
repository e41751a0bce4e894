#pragma once

// The parts of the desktop entry file format (the ".desktop" files of XDG desktops) that an
// autostart entry needs: value escapes, the quoting of the Exec key, and reading one group.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace platform::DesktopEntry {

// A value with "\", line feed, tab and carriage return escaped, and a space at either end as
// "\s".
std::string escaped(std::string_view value);
// The reverse of `escaped`; an unknown escape keeps its backslash.
std::string unescaped(std::string_view value);

// An Exec value (before value escaping) that runs `program` with no arguments: the path in
// double quotes with " ` $ \ escaped inside them, and "%" doubled so that it is no field code.
std::string execCommand(std::string_view program);
// The program an Exec value (after value unescaping) runs: its first argument, unquoted;
// nothing for an empty command or an unterminated quote.
std::optional<std::string> program(std::string_view exec);

// The keys of the named group ("Desktop Entry") with their values unescaped; the first group
// of that name counts, later repeats of a key are ignored, comments and blank lines skipped.
std::map<std::string, std::string> group(std::string_view text, std::string_view name);

}  // namespace platform::DesktopEntry
