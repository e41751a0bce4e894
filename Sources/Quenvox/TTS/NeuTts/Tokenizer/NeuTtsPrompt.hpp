#pragma once

// The chat-style prompt of the NeuTTS language model, the speaker sample it quotes, and the
// codec codes read back from the generated tokens.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Quenvox/TTS/NeuTts/NeuTtsConstants.hpp"
#include "Quenvox/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.hpp"

namespace quenvox::NeuTtsPrompt {

// "samples/<speaker>.json": the codec codes of a short recording and its transcript.
struct SpeakerReference {
  std::vector<std::int32_t> codes;  // each 0...65535
  std::string text;

  // The most bytes a speaker's sample file may hold; a larger one cannot be read. It holds the
  // codes of a few seconds of speech (50 a second) and their transcript, a few KiB.
  static constexpr std::uintmax_t maxFileBytes = std::uintmax_t{1} << 20;

  // Throws NeuTtsPromptError::malformedSpeakerReference for anything but an object with a
  // "codes" array of codes and a "text" string (other keys ignored).
  static SpeakerReference decode(std::string_view json);
  std::string encode() const;
  bool operator==(const SpeakerReference&) const = default;
};

// Curly quotes straightened, then NFKC.
std::string normalized(std::string_view text);

// Throws NeuTtsPromptError: unknownEmotion, missingSpecialToken, promptTooLong (more than
// `limit` ids).
std::vector<std::int32_t> buildIds(const NeuTtsBpeTokenizer& tokenizer, std::string_view text,
                                   const SpeakerReference& reference, std::string_view emotion,
                                   int limit = NeuTtsConstants::prefillLength);

// The speech tokens among `ids` as codes, in order. Throws missingSpecialToken without
// "<|speech_0|>".
std::vector<std::int32_t> extractCodes(const NeuTtsBpeTokenizer& tokenizer, const std::vector<std::int32_t>& ids);

}  // namespace quenvox::NeuTtsPrompt
