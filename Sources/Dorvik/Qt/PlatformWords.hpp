#pragma once

#include <string>
#include <string_view>

namespace dorvik {

// The application's texts as a Linux desktop says them. The texts of the menu, the windows and
// the settings are written once, in the words of the platform the application was designed on
// (key glyphs, "this Mac", the system's settings panes); the Linux shell shows each fixed text
// through this one table of platform words, so that a chord reads "Ctrl+Alt+Space" and a
// settings pane is the desktop's own. What the core stores and compares (settings values,
// chords, its texts) stays as it is.
//
// Only the application's own texts go through it: transcripts and the user's vocabulary are
// shown as they are.
struct PlatformWords {
  // `text` in Linux words; a text without platform words comes back unchanged.
  static std::string present(std::string_view text);
};

}  // namespace dorvik
