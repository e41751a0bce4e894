/*
 * Builds the token-id prompt for the NeuTTS model and reads codec codes back out of generated ids.
 * A speaker reference (codes plus transcript) is decoded from JSON. Its transcript and the target
 * text are normalized and BPE-encoded. buildIds wraps them in the tokenizer's special tokens and
 * appends the reference codes, each shifted by the id of "<|speech_0|>". extractCodes undoes that
 * shift, so both functions depend on the same tokenizer giving "<|speech_0|>" the same id.
 */
#include "Quenvox/TTS/NeuTts/Tokenizer/NeuTtsPrompt.hpp"

#include <climits>
#include <nlohmann/json.hpp>

#include "Platform/Core/JSONReading.hpp"
#include "Platform/Text/UnicodeText.hpp"
#include "Quenvox/TTS/NeuTts/NeuTtsError.hpp"

namespace quenvox::NeuTtsPrompt {

namespace {

// Copies text, replacing each non-overlapping match of `from` with `to`; matches are found left to
// right, and each search resumes just after the previous match.
std::string replacingAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  for (std::size_t at = text.find(from); at != std::string_view::npos; at = text.find(from, start)) {
    out.append(text.substr(start, at - start)).append(to);
    start = at + from.size();
  }
  out.append(text.substr(start));
  return out;
}

}  // namespace

SpeakerReference SpeakerReference::decode(std::string_view text) {
  const auto root = platform::JSONReading::parse(text, NeuTtsPromptError::malformedSpeakerReference);
  if (!root.is_object() || !root.contains("codes") || !root["codes"].is_array() || !root.contains("text") ||
      !root["text"].is_string()) {
    throw NeuTtsPromptError::malformedSpeakerReference("expected an object with \"codes\" and \"text\"");
  }
  SpeakerReference reference;
  reference.text = root["text"].get<std::string>();
  for (const auto& code : root["codes"]) {
    // Refuses non-integers and values outside [0, codebookSize); the extra unsigned test checks
    // the value as stored unsigned.
    if (!code.is_number_integer() || code.get<std::int64_t>() < 0 || code.get<std::int64_t>() >= NeuTtsConstants::codebookSize ||
        (code.is_number_unsigned() && code.get<std::uint64_t>() >= NeuTtsConstants::codebookSize)) {
      throw NeuTtsPromptError::malformedSpeakerReference("codes must be integers from 0 to 65535");
    }
    reference.codes.push_back(static_cast<std::int32_t>(code.get<std::int64_t>()));
  }
  return reference;
}

// Writes exactly the two keys decode requires, so decoding the result of encode gives back an
// equal reference when its codes are in range.
std::string SpeakerReference::encode() const { return nlohmann::json{{"codes", codes}, {"text", text}}.dump(); }

std::string normalized(std::string_view input) {
  // Left and right curly single and double quotes become straight quotes before NFKC runs on the
  // whole string.
  std::string text = replacingAll(input, "\u2018", "'");
  text = replacingAll(text, "\u2019", "'");
  text = replacingAll(text, "\u201C", "\"");
  text = replacingAll(text, "\u201D", "\"");
  return platform::UnicodeText::nfkc(text);
}

std::vector<std::int32_t> buildIds(const NeuTtsBpeTokenizer& tokenizer, std::string_view text,
                                   const SpeakerReference& reference, std::string_view emotion, int limit) {
  if (!NeuTtsConstants::isEmotion(emotion)) throw NeuTtsPromptError::unknownEmotion(std::string(emotion));
  const auto special = [&](std::string_view token) {
    const auto id = tokenizer.tokenId(token);
    if (!id) throw NeuTtsPromptError::missingSpecialToken(std::string(token));
    return *id;
  };
  const auto ref = normalized(reference.text);
  const auto txt = normalized(text);
  std::vector<std::int32_t> textIds;
  // A neutral prompt encodes transcript and text as one string joined by a space. Any other
  // emotion puts its "<|EMOTION|>" token (name uppercased) first, then encodes the two parts
  // separately with no space between them.
  if (emotion == "neutral") {
    textIds = tokenizer.encode(std::string(ref).append(" ").append(txt));
  } else {
    textIds.push_back(special(std::string("<|").append(platform::UnicodeText::uppercased(emotion)).append("|>")));
    for (const auto& part : {ref, txt}) {
      const auto encoded = tokenizer.encode(part);
      textIds.insert(textIds.end(), encoded.begin(), encoded.end());
    }
  }
  // Resulting layout: text-prompt start, the text ids, text-prompt end, speech-generation start,
  // then one speech id per reference code.
  std::vector<std::int32_t> ids{special(NeuTtsConstants::textPromptStart)};
  ids.insert(ids.end(), textIds.begin(), textIds.end());
  ids.push_back(special(NeuTtsConstants::textPromptEnd));
  ids.push_back(special(NeuTtsConstants::speechGenerationStart));
  const auto speech0 = special(NeuTtsConstants::speechZero);
  // Each speech id is speech0 + code, with code at most codebookSize - 1, so this test keeps the
  // largest sum within int32.
  if (speech0 > INT32_MAX - (NeuTtsConstants::codebookSize - 1)) {
    throw NeuTtsTokenizerError::malformedTokenizerJson("the id of <|speech_0|> leaves no room for the speech tokens");
  }
  // e.g. with "<|speech_0|>" at id 1000, code 5 becomes id 1005.
  for (const auto code : reference.codes) ids.push_back(speech0 + code);
  // The limit covers the whole prompt, reference codes included, and is checked only once the
  // prompt is built.
  if (ids.size() > static_cast<std::size_t>(limit)) throw NeuTtsPromptError::promptTooLong(static_cast<int>(ids.size()), limit);
  return ids;
}

std::vector<std::int32_t> extractCodes(const NeuTtsBpeTokenizer& tokenizer, const std::vector<std::int32_t>& ids) {
  const auto speech0 = tokenizer.tokenId(NeuTtsConstants::speechZero);
  if (!speech0) throw NeuTtsPromptError::missingSpecialToken(std::string(NeuTtsConstants::speechZero));
  std::vector<std::int32_t> codes;
  for (const auto id : ids) {
    // Computed in 64 bits so the subtraction cannot overflow. Only ids inside the codebook window
    // above "<|speech_0|>" count: with speech0 at 1000, id 1005 gives code 5 and id 999 is
    // dropped.
    const std::int64_t d = std::int64_t{id} - *speech0;
    if (d >= 0 && d < NeuTtsConstants::codebookSize) codes.push_back(static_cast<std::int32_t>(d));
  }
  return codes;
}

}  // namespace quenvox::NeuTtsPrompt
