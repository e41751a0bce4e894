#pragma once

// The words to speak for the content of an SSML say-as element: characters, cardinals,
// ordinals, years, digits, dates, times, telephone numbers and fractions, in English. Never
// fails; what it cannot read comes back unchanged (or trimmed).

#include <optional>
#include <string>
#include <string_view>

namespace quenvox::SayAsInterpreter {

// `interpretAs` is lower-cased and trimmed of spaces and tabs; the content is trimmed before
// the handlers read it. An unknown key returns `content` exactly as passed.
std::string interpret(std::string_view content, std::string_view interpretAs,
                      std::optional<std::string_view> format = std::nullopt);

}  // namespace quenvox::SayAsInterpreter
