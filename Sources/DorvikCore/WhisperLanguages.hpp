#pragma once

#include <array>
#include <string>
#include <string_view>

namespace dorvik::WhisperLanguages {

// The language codes Whisper models can be asked to transcribe. Javanese is listed as "jv"
// (the model itself names it "jw"); Cantonese has no entry.
inline constexpr std::array<std::string_view, 99> codes{
    "en", "zh", "de", "es", "ru", "ko", "fr", "ja", "pt", "tr", "pl", "ca", "nl", "ar",  "sv", "it", "id",
    "hi", "fi", "vi", "he", "uk", "el", "ms", "cs", "ro", "da", "hu", "ta", "no", "th",  "ur", "hr", "bg",
    "lt", "la", "mi", "ml", "cy", "sk", "te", "fa", "lv", "bn", "sr", "az", "sl", "kn",  "et", "mk", "br",
    "eu", "is", "hy", "ne", "mn", "bs", "kk", "sq", "sw", "gl", "mr", "pa", "si", "km",  "sn", "yo", "so",
    "af", "oc", "ka", "be", "tg", "sd", "gu", "am", "yi", "lo", "uz", "fo", "ht", "ps",  "tk", "nn", "mt",
    "sa", "lb", "my", "bo", "tl", "mg", "as", "tt", "haw", "ln", "ha", "ba", "jv", "su",
};

// Whether a Whisper model (a file name such as "ggml-small.bin", or a catalogue identifier)
// transcribes every language: false for the English-only ".en" models.
bool isMultilingual(std::string_view model);

// The code a Whisper model is run with for a language or locale identifier: "en" for an
// English-only model; otherwise the identifier's language part, with Norwegian Bokmål "nb" as
// the model's "no" and Javanese "jv" as its "jw" ("pt-BR" gives "pt", "nb_NO" "no").
std::string whisperCode(std::string_view language, std::string_view model);

}  // namespace dorvik::WhisperLanguages
