#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dorvik {

// What the settings' view-models hand their views: plain descriptions of controls, drawn as
// they are, with every choice handed back by its position.

// A small line of text under a control.
struct Caption {
  enum class Tone {
    secondary,  // an explanation
    orange,     // the setting in force differs from the one chosen
    red,        // a failure
  };
  Caption(std::string text, Tone tone = Tone::secondary) : text(std::move(text)), tone(tone) {}

  std::string text;
  Tone tone = Tone::secondary;
  bool operator==(const Caption&) const = default;
};

// A pop-up list of options; `selected` is none when the setting matches no option.
struct Picker {
  explicit Picker(std::string label, std::vector<std::string> options = {}, bool enabled = true)
      : label(std::move(label)), options(std::move(options)), enabled(enabled) {}

  std::string label;
  std::vector<std::string> options;
  std::optional<std::size_t> selected;
  bool enabled = true;
  bool operator==(const Picker&) const = default;
};

// A switch.
struct Toggle {
  Toggle(std::string label, bool on, bool enabled = true) : label(std::move(label)), on(on), enabled(enabled) {}

  std::string label;
  bool on = false;
  bool enabled = true;
  bool operator==(const Toggle&) const = default;
};

// The position of `value` among `values`, if it is there.
template <class T>
std::optional<std::size_t> positionOf(const std::vector<T>& values, const T& value) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (values[i] == value) return i;
  }
  return std::nullopt;
}

}  // namespace dorvik
