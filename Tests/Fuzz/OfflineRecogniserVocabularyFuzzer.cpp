// Any bytes as the "vocab.json" of the Cohere recogniser and of the shared token vocabulary
// that Paraformer and SenseVoice read: each reader either returns a table or fails with its
// own documented error, and Cohere's byte-fallback text of any token ids over a table is valid
// UTF-8.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Platform/Core/JSONError.hpp"
#include "Platform/Text/UnicodeText.hpp"
#include "Quenvox/ASR/Cohere/CohereAsrError.hpp"
#include "Quenvox/ASR/Cohere/CoherePipeline.hpp"
#include "Quenvox/ASR/Shared/ASRError.hpp"
#include "Quenvox/ASR/Shared/TokenVocabulary.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string file(reinterpret_cast<const char*>(data), size);
  try {
    const auto vocabulary = quenvox::CoherePipeline::parseVocabulary(file);
    std::vector<std::int64_t> tokens;
    for (const auto& entry : vocabulary) tokens.push_back(entry.first);
    for (std::size_t i = 0; i < size && i < 64; ++i) tokens.push_back(data[i]);
    const std::string text = quenvox::CoherePipeline::convertTokensToText(tokens, vocabulary);
    check(platform::UnicodeText::sanitized(text) == text);
  } catch (const quenvox::CohereAsrError& error) {
    check(error.kind() == quenvox::CohereAsrError::Kind::modelNotFound);
  } catch (const platform::JSONError&) {
  }
  try {
    quenvox::parseTokenVocabulary(file);
  } catch (const quenvox::ASRError& error) {
    check(error.message() == "Failed to parse vocab.json (expected array or dict)");
  }
  return 0;
}
