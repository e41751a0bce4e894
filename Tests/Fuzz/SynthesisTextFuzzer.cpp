// Any text through the English normaliser, SSML processing and say-as: none of them fails,
// valid UTF-8 stays valid, and text without digits or markup passes unchanged.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "Platform/Text/UnicodeText.hpp"
#include "Quenvox/TTS/SSML/SSMLProcessor.hpp"
#include "Quenvox/TTS/SSML/SayAsInterpreter.hpp"
#include "Quenvox/TTS/Shared/EnglishTextNormalizer.hpp"
#include "Quenvox/TTS/Shared/PhonemeChunker.hpp"

namespace UT = platform::UnicodeText;

namespace {

// Aborts the process when a property fails, which libFuzzer records as a crash along with the
// input that caused it.
void check(bool condition) {
  if (!condition) std::abort();
}

bool valid(const std::string& text) { return UT::sanitized(text) == text; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // Taken once from the raw input: each later stage is held to valid output only when its input
  // was valid, so malformed bytes may stay malformed.
  const bool wasValid = valid(text);

  const std::string normalized = quenvox::EnglishTextNormalizer::normalize(text);
  if (wasValid) check(valid(normalized));
  // Only digits count here, so text with no digit, even markup, must leave the normaliser byte for
  // byte.
  if (text.find_first_of("0123456789") == std::string::npos) check(normalized == text);

  const auto processed = quenvox::SSMLProcessor::process(text);
  if (wasValid) check(valid(processed.text));
  if (text.find('<') == std::string::npos) check(processed.text == text && processed.phoneticOverrides.empty());
  for (std::size_t i = 1; i < processed.phoneticOverrides.size(); ++i) {
    // Overrides must come sorted by word index; equal neighbours pass.
    check(processed.phoneticOverrides[i - 1].wordIndex <= processed.phoneticOverrides[i].wordIndex);
  }

  for (const char* key : {"cardinal", "ordinal", "year", "date", "time", "fraction", "digits", "characters"}) {
    const std::string words = quenvox::SayAsInterpreter::interpret(text, key, "dmy");
    if (wasValid) check(valid(words));
  }

  for (const std::string& piece : quenvox::PhonemeChunker::chunk(text, 7)) {
    // The limit of 7 is counted in characters, not bytes.
    check(!piece.empty() && UT::characterCount(piece) <= 7);
  }
  return 0;
}
