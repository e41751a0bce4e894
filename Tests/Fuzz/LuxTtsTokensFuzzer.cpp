// Any bytes as LuxTTS's "tokens.txt": reading gives a table holding the pad symbol, or fails
// with the family's tokenizer error; the phoneme lookup over the same bytes only ever returns
// identifiers of the table.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/TTS/LuxTts/LuxTtsError.hpp"
#include "Quenvox/TTS/LuxTts/LuxTtsTokenizer.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quenvox::AppLogger::setMinimumLevel(quenvox::AppLogger::Level::fault);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const auto tokenizer = quenvox::LuxTtsTokenizer::parse(text);
    check(tokenizer.tokenToId().contains("_"));
    for (const std::int32_t id : tokenizer.tokenIds(text)) {
      check(std::any_of(tokenizer.tokenToId().begin(), tokenizer.tokenToId().end(),
                        [id](const auto& entry) { return entry.second == id; }));
    }
  } catch (const quenvox::LuxTtsError& error) {
    check(error.kind() == quenvox::LuxTtsError::Kind::tokenizerFailed);
  }
  return 0;
}
