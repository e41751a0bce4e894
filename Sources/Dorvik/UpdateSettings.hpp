#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The texts of the settings' update section.
namespace dorvik::UpdateSettings {

using Date = std::chrono::system_clock::time_point;
using DateFormat = std::function<std::string(Date)>;

// The host that serves the update feed of release builds: a deployment setting. None is
// deployed yet, so it is a name reserved for examples.
inline constexpr std::string_view updateHost = "updates.dorvik.example";

// None when updates are on; else why they are off.
std::optional<std::string> note(bool updatesEnabled);
std::string lastCheckText(const std::optional<Date>& lastCheck, const DateFormat& format);
// A start-up failure (even one without text) before the last check.
std::string statusText(const std::optional<std::string>& startupError, const std::optional<Date>& lastCheck,
                       const DateFormat& format);

}  // namespace dorvik::UpdateSettings
