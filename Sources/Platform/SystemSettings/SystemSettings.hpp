#pragma once

// The desktop's own settings, opened at the page for one kind of permission or for the
// programs started at login, so that the user can change what the application cannot change
// itself.

namespace platform {

enum class SettingsPane {
  microphone,     // the sound input settings
  accessibility,  // the accessibility settings
  loginItems,     // the programs started at login
};

class SystemSettings {
 public:
  virtual ~SystemSettings() = default;

  // Opens the desktop's settings at `pane`; false when this desktop has none that are known,
  // and then nothing happens. Main thread.
  virtual bool open(SettingsPane pane) = 0;
};

}  // namespace platform
