#pragma once

#include <memory>
#include <string>

#include "Platform/Accessibility/KeyPoster.hpp"

namespace platform {

class XConnection;
class XKeyboard;

// Types keys into the focused application of an X display through the XTest extension, as
// if from the keyboard. The paste shortcut is Ctrl+V, and Ctrl+Shift+V when the focused
// window belongs to a terminal (ApplicationNames). A display that went away posts nothing.
class XTestKeyPoster final : public KeyPoster {
 public:
  static constexpr KeyChord pasteChord{9, KeyModifier::control};
  static constexpr KeyChord terminalPasteChord{9, KeyModifier::control | KeyModifier::shift};

  // Connects to `display` (as DISPLAY spells it). Throws X11Error when it cannot.
  explicit XTestKeyPoster(const std::string& display);
  ~XTestKeyPoster() override;
  XTestKeyPoster(const XTestKeyPoster&) = delete;
  XTestKeyPoster& operator=(const XTestKeyPoster&) = delete;

  bool postKeyPress(const KeyChord& chord) override;
  bool postPaste() override;
  // While the display is there and has the XTest extension.
  bool isAvailable() const override;

 private:
  std::unique_ptr<XConnection> connection_;
  std::unique_ptr<XKeyboard> keyboard_;
};

}  // namespace platform
