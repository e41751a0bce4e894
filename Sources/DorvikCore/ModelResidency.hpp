#pragma once

#include <optional>

namespace dorvik {

// Whether a local model is in memory and in use, and when it was last used (seconds on the
// back end's clock): the rule that unloads it after a spell without use.
struct ModelResidency {
  static constexpr double idleTimeout = 300;  // seconds

  bool isLoaded = false;
  bool isBusy = false;
  std::optional<double> lastUse;

  void loaded() { isLoaded = true; }
  void begin() { isBusy = true; }
  void end(double at) {
    isBusy = false;
    lastUse = at;
  }
  void unloaded() { isLoaded = false; }

  // Loaded, idle, and unused for at least idleTimeout seconds.
  bool shouldUnload(double now) const { return isLoaded && !isBusy && lastUse && now - *lastUse >= idleTimeout; }

  bool operator==(const ModelResidency&) const = default;
};

}  // namespace dorvik
