#pragma once

#include <cstdint>
#include <string>

namespace desktop {

// Another application with a text field (Fixtures/TextFieldWindow), started for a test and
// quit when this goes. It runs as if a desktop had launched it for the desktop file
// "org.dorvik.TextField.desktop".
class TextFieldApp {
 public:
  static constexpr const char* desktopFileID = "org.dorvik.TextField";

  // Throws std::runtime_error when it cannot start. `onAccessibilityBus` false starts it as an
  // application the accessibility bus does not show (many terminals are such).
  explicit TextFieldApp(bool onAccessibilityBus = true);
  ~TextFieldApp();
  TextFieldApp(const TextFieldApp&) = delete;
  TextFieldApp& operator=(const TextFieldApp&) = delete;

  // Shows an ordinary (or password) field holding `text` with the caret at its end and gives
  // it the keyboard focus; answers the application's process identifier.
  std::int32_t focusField(const std::string& text, bool password = false);
  // The field's text once the input sent to it so far has been handled.
  std::string text();
  // Copies `text` to the clipboard; the application owns the clipboard when this returns.
  void copy(const std::string& text);

 private:
  std::string ask(const std::string& line);

  int pid_ = -1;
  int input_ = -1;
  int output_ = -1;
};

}  // namespace desktop
