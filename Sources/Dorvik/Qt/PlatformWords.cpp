#include "Dorvik/Qt/PlatformWords.hpp"

#include <array>

#include "DorvikCore/Product.hpp"

namespace dorvik {

namespace {

struct PlatformWord {
  std::string_view designed;  // as the texts are written
  std::string_view onLinux;   // as a Linux desktop says it
};

// Some sentences name the product; they are matched whole.
static_assert(Product::name == "Dorvik");

// Applied in this order, each wherever it occurs: whole sentences first, then the phrases they
// would otherwise lose to, then single words and the key glyphs.
constexpr std::array<PlatformWord, 28> platformWords{{
    // Permissions: Linux asks no one for the microphone; "denied" means no microphone is there.
    {"Microphone access is off. Turn Dorvik on in System Settings \u203A Privacy & Security \u203A Microphone.",
     "No microphone is available. Connect one, or turn it on in the desktop's sound settings."},
    {"A device policy blocks the microphone (MDM or Screen Time). Ask the administrator, or check System Settings.",
     "A device policy blocks the microphone. Ask the administrator, or check the desktop's sound settings."},
    {"Turn Dorvik on in System Settings \u203A Privacy & Security \u203A Accessibility. If it is on but still not "
     "granted, remove it with \u201C\u2212\u201D and add it again: a rebuilt copy has a new signature.",
     "Turn on assistive technologies in the desktop's accessibility settings, then start Dorvik again."},
    {"Open Microphone Settings", "Open Sound Settings"},

    // Launch at login: an autostart entry of the desktop.
    {"macOS can't find this copy of Dorvik. Move it to the Applications folder, then try again.",
     "The autostart entry names a program that is gone. Turn this on to start this copy of Dorvik at login."},
    {"System Settings \u203A General \u203A Login Items", "the desktop's startup applications"},
    {"Open Login Items Settings\u2026", "Open Startup Applications\u2026"},

    // Engines and languages: the platform recogniser is not offered on Linux.
    {"None: download a model in Settings, or install Apple's English speech model",
     "None: download a model in Settings"},
    {"Apple Speech, Parakeet, and Whisper tiny or base", "Parakeet and Whisper tiny or base"},
    {"Same as macOS", "Same as the system"},
    {"System follows macOS", "System follows the desktop"},
    {"Quiet macOS sounds", "Quiet system sounds"},

    // Rewriting: the platform model is not offered on Linux either.
    {"This Mac doesn't support Apple Intelligence.",
     "This computer has no language model of its own; choose the on-device model above."},
    {"Apple Intelligence isn't available here. Download an on-device model below to rewrite on this Mac.",
     "Download an on-device model below to rewrite on this computer."},
    {"Apple Intelligence isn't available right now.", "Rewriting isn't available right now."},
    {"Apple's on-device model or an open model", "an open model"},

    // Hotkeys: a chord is written as Linux desktops write it, its parts joined by "+".
    {"macOS uses that for Spotlight", "the desktop uses that for search"},
    {"macOS uses that for ", "the desktop uses that for "},
    {"Add \u2303, \u2325 or \u2318", "Add Ctrl, Alt or Super"},
    {"\u2303", "Ctrl+"},
    {"\u2325", "Alt+"},
    {"\u21E7", "Shift+"},
    {"\u2318", "Super+"},

    // Single words.
    {"Show in Finder", "Show in File Manager"},
    {"This Mac", "This computer"},
    {"this Mac", "this computer"},
    {"System Settings", "the desktop's settings"},
    {"macOS", "the system"},
}};

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

std::string PlatformWords::present(std::string_view text) {
  std::string shown(text);
  for (const auto& word : platformWords) replaceAll(shown, word.designed, word.onLinux);
  return shown;
}

}  // namespace dorvik
