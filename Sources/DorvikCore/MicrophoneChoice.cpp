#include "DorvikCore/MicrophoneChoice.hpp"

namespace dorvik {

namespace {

// The name in curly quotes, or a phrase for a microphone whose name was never saved.
std::string shown(const std::string& name, bool startsSentence) {
  if (name.empty()) return startsSentence ? "The chosen microphone" : "the chosen microphone";
  return "\u201C" + name + "\u201D";
}

}  // namespace

std::optional<std::string> MicrophoneChoice::deviceUID() const {
  if (const auto* d = as<Device>()) return d->device.uid;
  return std::nullopt;
}

std::optional<std::string> MicrophoneChoice::note() const {
  if (const auto* m = as<Missing>())
    return shown(m->name, true) + " isn't connected, so the system default microphone is used until it is.";
  if (const auto* f = as<Failed>()) return "Couldn't start " + shown(f->name, false) + "; using the system default.";
  return std::nullopt;
}

}  // namespace dorvik
