#pragma once

#include <chrono>

// How quitting waits for a resident local rewrite model to unload.
namespace dorvik::QuitPolicy {

inline constexpr std::chrono::seconds unloadTimeout{10};

enum class Action { terminate, exitImmediately };

// After `unloadTimeout`: a model still resident means the unload hangs, so the process ends
// at once; otherwise the normal termination goes ahead.
constexpr Action afterTimeout(bool modelResident) {
  return modelResident ? Action::exitImmediately : Action::terminate;
}

}  // namespace dorvik::QuitPolicy
