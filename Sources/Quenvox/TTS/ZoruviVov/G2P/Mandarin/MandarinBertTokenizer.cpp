/*
 * Loads a BERT vocabulary file, one token per line with its line number as its id, and encodes a
 * sequence of characters into fixed-length model inputs. load reads and checks the file, then
 * parse numbers the lines. The constructor then requires the four special tokens, which encode
 * places around the characters and in the padding after them.
 */
#include "Quenvox/TTS/ZoruviVov/G2P/Mandarin/MandarinBertTokenizer.hpp"

#include <algorithm>
#include <limits>
#include <optional>

#include "Platform/Files/FileContents.hpp"
#include "Platform/Files/FileError.hpp"
#include "Platform/Text/UnicodeText.hpp"

namespace quenvox {

namespace {

std::int32_t specialId(const MandarinBertTokenizer::Vocab& vocab, const std::string& token) {
  const auto found = vocab.find(token);
  if (found == vocab.end()) throw MandarinBertTokenizer::LoadError::missingSpecialToken(token);
  return found->second;
}

}  // namespace

std::string MandarinBertTokenizer::LoadError::localizedDescription() const {
  switch (kind_) {
    case Kind::missingSpecialToken: return "BERT vocab is missing required special token '" + token_ + "'";
    case Kind::emptyVocab: return "BERT vocab at " + url_.string() + " is empty";
  }
  // Reached only for a kind value outside the enumerators.
  return {};
}

// The special tokens are looked up in the order shown; the first one that is missing throws a
// LoadError naming it.
MandarinBertTokenizer::MandarinBertTokenizer(Vocab vocab) : vocab_(std::move(vocab)) {
  clsId_ = specialId(vocab_, "[CLS]");
  sepId_ = specialId(vocab_, "[SEP]");
  padId_ = specialId(vocab_, "[PAD]");
  unkId_ = specialId(vocab_, "[UNK]");
}

// Example: "a\r\n\nb" gives a → 0, the empty token → 1 and b → 2. The id counts every line,
// skipped and duplicate ones included, so it always equals the line number.
MandarinBertTokenizer::Vocab MandarinBertTokenizer::parse(std::string_view text) {
  Vocab vocab;
  std::int64_t id = 0;
  std::size_t start = 0;
  // The piece after a final LF is no line; every other piece is, empty ones included.
  while (start < text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    auto line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // A later line of the same token wins. Ids beyond the id type cannot be fed to the model.
    if (id <= std::numeric_limits<std::int32_t>::max()) vocab.insert_or_assign(std::string(line), static_cast<std::int32_t>(id));
    ++id;
    start = end + 1;
  }
  return vocab;
}

MandarinBertTokenizer MandarinBertTokenizer::load(const std::filesystem::path& vocabURL) {
  const auto text = platform::FileContents::readOrThrow(vocabURL, maxVocabFileBytes);
  // A file with no bytes fails as emptyVocab before the UTF-8 check. A file of only line breaks
  // passes here and fails later on a missing special token.
  if (text.empty()) throw LoadError::emptyVocab(vocabURL);
  if (platform::UnicodeText::sanitized(text) != text) {
    throw platform::FileError("read as UTF-8 text", vocabURL, std::make_error_code(std::errc::illegal_byte_sequence));
  }
  return MandarinBertTokenizer(parse(text));
}

MandarinBertTokenizer::Encoded MandarinBertTokenizer::encode(const std::vector<std::string_view>& chars,
                                                             std::int64_t maxLength) const {
  // Example: three characters with maxLength 6 give ids [CLS] a b c [SEP] [PAD], mask 1 1 1 1 1 0
  // and positions 1 2 3. With maxLength 4, only the first two characters are kept. A maxLength
  // below 2 is raised to 2, giving just [CLS] [SEP].
  maxLength = std::max<std::int64_t>(maxLength, 2);
  const auto kept = std::min<std::int64_t>(static_cast<std::int64_t>(chars.size()), maxLength - 2);
  Encoded encoded;
  encoded.inputIds.reserve(static_cast<std::size_t>(maxLength));
  encoded.inputIds.push_back(clsId_);
  for (std::int64_t index = 0; index < kept; ++index) {
    const auto found = vocab_.find(std::string(chars[static_cast<std::size_t>(index)]));
    // A character missing from the vocab becomes [UNK]; each kept character's position is its
    // index plus one, because [CLS] comes first.
    encoded.inputIds.push_back(found == vocab_.end() ? unkId_ : found->second);
    encoded.tokenPositionForChar.push_back(index + 1);
  }
  encoded.inputIds.push_back(sepId_);
  encoded.attentionMask.assign(encoded.inputIds.size(), 1);
  encoded.inputIds.resize(static_cast<std::size_t>(maxLength), padId_);
  encoded.attentionMask.resize(static_cast<std::size_t>(maxLength), 0);
  encoded.tokenTypeIds.assign(static_cast<std::size_t>(maxLength), 0);
  return encoded;
}

}  // namespace quenvox
