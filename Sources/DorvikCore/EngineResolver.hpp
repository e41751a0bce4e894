#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "DorvikCore/AvailableEngines.hpp"
#include "DorvikCore/EngineChoice.hpp"
#include "DorvikCore/EnginePreference.hpp"

// Turns what is installed into one engine when no dictation language is chosen. Pure.
namespace dorvik::EngineResolver {

// The engines in the order every engine decision tries them: the preferred one, then the
// others in the order platform recogniser, Parakeet, Whisper.
std::array<EnginePreference, 3> tryOrder(EnginePreference preference);

// The first engine in the try order that can serve: the platform locale; the preferred
// Whisper model if usable, else the first known one that is; the Parakeet pick below.
std::optional<EngineChoice> resolve(EnginePreference preference, const AvailableEngines& available,
                                    const std::optional<std::string>& preferredWhisper,
                                    const std::optional<std::string>& preferredParakeet);
// The same without Parakeet models; `preferredModel` is the preferred Whisper model.
std::optional<EngineChoice> resolve(EnginePreference preference, const std::optional<std::string>& appleLocale,
                                    std::span<const std::string> whisperModels,
                                    const std::optional<std::string>& preferredModel);
// The preferred Parakeet model if installed, else the first installed one in catalogue order.
std::optional<EngineChoice> pickParakeet(std::span<const std::string> available,
                                         const std::optional<std::string>& preferred);
// An English platform locale: the current one when installed, else en_US, else the smallest
// installed English locale; all in normalised form.
std::optional<std::string> appleLocale(std::string_view current, std::span<const std::string> installed);

}  // namespace dorvik::EngineResolver
