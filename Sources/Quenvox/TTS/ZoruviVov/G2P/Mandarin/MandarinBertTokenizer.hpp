#pragma once

// The character-level BERT tokenizer of the g2pW model over "vocab.txt" (one token per LF line,
// one trailing CR dropped, the zero-based line number is the id, a later duplicate wins): a
// sentence becomes [CLS] c1 ... cn [SEP] padded to a fixed length, one token per character.
// Immutable once built.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Platform/Core/Error.hpp"

namespace quenvox {

class MandarinBertTokenizer {
 public:
  class LoadError : public platform::Error {
   public:
    enum class Kind { missingSpecialToken, emptyVocab };
    static LoadError missingSpecialToken(std::string token) { return LoadError(Kind::missingSpecialToken, std::move(token), {}); }
    static LoadError emptyVocab(std::filesystem::path url) { return LoadError(Kind::emptyVocab, {}, std::move(url)); }
    Kind kind() const { return kind_; }
    const std::string& token() const { return token_; }
    const std::filesystem::path& url() const { return url_; }
    std::string localizedDescription() const override;

   private:
    LoadError(Kind kind, std::string token, std::filesystem::path url)
        : kind_(kind), token_(std::move(token)), url_(std::move(url)) {}
    Kind kind_;
    std::string token_;
    std::filesystem::path url_;
  };

  struct Encoded {
    std::vector<std::int32_t> inputIds;       // maxLength ids
    std::vector<std::int32_t> attentionMask;  // 1 for real tokens, 0 for padding
    std::vector<std::int32_t> tokenTypeIds;   // maxLength zeros
    std::vector<std::int64_t> tokenPositionForChar;  // per encoded character, its token index
    friend bool operator==(const Encoded&, const Encoded&) = default;
  };

  using Vocab = std::unordered_map<std::string, std::int32_t>;

  static constexpr std::int64_t defaultMaxLength = 512;
  // The most bytes a vocabulary file may hold; a larger one cannot be read. A BERT vocabulary
  // lists some 21,000 pieces, one a line, about 100 KB.
  static constexpr std::uintmax_t maxVocabFileBytes = std::uintmax_t{4} << 20;

  // Throws missingSpecialToken for the first of [CLS], [SEP], [PAD], [UNK] it lacks.
  explicit MandarinBertTokenizer(Vocab vocab);
  // Throws emptyVocab for an empty file, missingSpecialToken, and platform::FileError when the
  // file cannot be read or is not UTF-8 text.
  static MandarinBertTokenizer load(const std::filesystem::path& vocabURL);
  // The vocabulary of a file's text, as load() reads it.
  static Vocab parse(std::string_view text);

  // The first maxLength - 2 characters; unknown ones become [UNK]. maxLength is at least 2.
  Encoded encode(const std::vector<std::string_view>& chars, std::int64_t maxLength) const;

  const Vocab& vocab() const { return vocab_; }
  std::int32_t clsId() const { return clsId_; }
  std::int32_t sepId() const { return sepId_; }
  std::int32_t padId() const { return padId_; }
  std::int32_t unkId() const { return unkId_; }

 private:
  Vocab vocab_;
  std::int32_t clsId_ = 0;
  std::int32_t sepId_ = 0;
  std::int32_t padId_ = 0;
  std::int32_t unkId_ = 0;
};

}  // namespace quenvox
