/*
 * Types key chords into the focused X application through an XConnection and an XKeyboard made on
 * it. postPaste picks the chord from the focused window's names, and every post checks the
 * connection first and syncs it afterward, so a display lost on the way reads as failure.
 */
#include "Platform/Accessibility/Linux/XTestKeyPoster.hpp"

#include "Platform/Accessibility/Linux/XWindowFacts.hpp"
#include "Platform/X11/XConnection.hpp"
#include "Platform/X11/XKeyboard.hpp"

namespace platform {

XTestKeyPoster::XTestKeyPoster(const std::string& display)
    : connection_(std::make_unique<XConnection>(display)), keyboard_(std::make_unique<XKeyboard>(connection_->display())) {}

XTestKeyPoster::~XTestKeyPoster() = default;

bool XTestKeyPoster::postKeyPress(const KeyChord& chord) {
  if (connection_->isLost()) return false;
  const bool down = keyboard_->post(chord, true);
  // Whatever went down comes up again, even when part of the press could not be made.
  const bool up = keyboard_->post(chord, false);
  // Sync pushes both events to the server before isLost is read, so a loss during posting is seen
  // here.
  connection_->sync();
  return down && up && !connection_->isLost();
}

bool XTestKeyPoster::isAvailable() const { return keyboard_->hasXTest() && !connection_->isLost(); }

bool XTestKeyPoster::postPaste() {
  const auto window = XWindowFacts::focused(*connection_);
  return postKeyPress(window && window->names.isTerminal() ? terminalPasteChord : pasteChord);
}

}  // namespace platform
