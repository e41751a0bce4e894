// Any bytes as a vocabulary file: parsing must finish, keep its limits and produce valid text.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "DorvikCore/Vocabulary.hpp"
#include "Platform/Text/UnicodeText.hpp"

namespace UT = platform::UnicodeText;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

bool valid(const std::string& text) { return UT::sanitized(text) == text; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string file(reinterpret_cast<const char*>(data), size);
  const auto parsed = dorvik::Vocabulary::parse(file);
  const auto& vocabulary = parsed.vocabulary;
  // However many entries the file holds, the parser must stop adding rules at maximumEntries.
  check(vocabulary.rules().size() <= dorvik::Vocabulary::maximumEntries);
  int lastLine = 0;
  for (const auto& error : parsed.errors) {
    // Errors come in strictly rising line order, so two errors for one line abort, and because
    // lastLine starts at 0, every reported line must be 1 or more.
    check(error.line > lastLine);
    lastLine = error.line;
  }
  for (const auto& rule : vocabulary.rules()) {
    // Each rule needs a valid, non-empty written form and at least one spoken form.
    check(!rule.spoken.empty() && !rule.written.empty() && valid(rule.written));
    for (const std::string& spoken : rule.spoken) check(!spoken.empty() && valid(spoken));
  }
  for (const std::string& hint : vocabulary.hints()) check(valid(hint));
  // There may be no prompt; when there is one, its length in characters must stay within
  // whisperPromptLimit.
  if (const auto prompt = dorvik::Vocabulary::whisperPrompt(vocabulary.hints()))
    check(UT::characterCount(*prompt) <= dorvik::Vocabulary::whisperPromptLimit);
  // The parsed vocabulary applied to its own file.
  check(valid(vocabulary.apply(UT::sanitized(file))));
  return 0;
}
