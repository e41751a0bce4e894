#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "DorvikCore/AppearanceChoice.hpp"
#include "DorvikCore/EnginePreference.hpp"
#include "DorvikCore/HotkeyChord.hpp"
#include "DorvikCore/RewriteBackendPreference.hpp"

namespace dorvik {

// Everything the user can set, stored as one JSON object under `defaultsKey`. Reading is
// lenient: each key falls back to its own default, so a record written by another version
// or damaged by hand still reads, with only its bad keys reset.
struct Preferences {
  static constexpr std::string_view defaultsKey = "preferences";

  EnginePreference engine = EnginePreference::apple;
  std::optional<std::string> whisperModel;   // catalogue file name, e.g. ggml-base.en.bin
  std::optional<std::string> parakeetModel;  // catalogue identifier
  HotkeyChord hotkey = HotkeyChord::defaultChord;  // as set; only `effectiveHotkey()` is registered
  bool tapToLock = true;
  bool removeFillers = true;
  bool spokenLineBreaks = true;
  bool formatByApp = true;
  bool liveText = true;
  bool rewriting = false;
  RewriteBackendPreference rewriteBackend = RewriteBackendPreference::automatic;
  std::optional<std::string> rewriteModel;       // catalogue identifier of the local model
  std::optional<std::string> dictationLanguage;  // absent: the system's preferred languages
  std::optional<std::string> microphoneUID;      // absent: the system default input
  std::optional<std::string> microphoneName;     // names the device while it is not connected
  AppearanceChoice appearance = AppearanceChoice::system;
  bool sounds = true;

  // Reads stored bytes. Absent bytes, or bytes that are not a JSON object, give the default
  // record; otherwise every key is read on its own. Never fails.
  static Preferences decode(std::optional<std::string_view> data);
  // Compact JSON; an absent optional writes no key.
  std::string encoded() const;

  // The stored chord, or the default chord when the stored one cannot be the hotkey.
  HotkeyChord effectiveHotkey() const { return hotkey.problem() ? HotkeyChord::defaultChord : hotkey; }

  bool operator==(const Preferences&) const = default;
};

}  // namespace dorvik
