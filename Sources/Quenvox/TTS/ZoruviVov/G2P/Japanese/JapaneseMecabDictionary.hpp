#pragma once

// A compiled MeCab dictionary in its published binary layout: the system and unknown-word
// lexicons ("sys.dic", "unk.dic"), the character categories ("char.bin") and the connection
// costs ("matrix.bin"). Each file is checked against its header once when opened and then read
// in place by offset; all integers are little-endian and keys and features UTF-8. Immutable
// after construction, so lookups may run on any thread. Every check failure is
// ZoruviVovError::modelNotLoaded with the reason as its text; read failures pass unchanged.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Quenvox/TTS/ZoruviVov/G2P/Japanese/JapaneseMappedFile.hpp"

namespace quenvox {

class JapaneseMecabDictionary {
 public:
  struct Entry {
    std::int64_t byteLength = 0;  // UTF-8 bytes of the matched surface
    std::int64_t leftID = 0;
    std::int64_t rightID = 0;
    std::int64_t cost = 0;
    std::int64_t featureOffset = 0;
    friend bool operator==(const Entry&, const Entry&) = default;
  };

  struct CharInfo {
    std::uint32_t type = 0;         // bit k: member of category k
    std::uint32_t defaultType = 0;  // the category of an unknown word starting here
    std::uint32_t length = 0;       // unknown-word lengths 1..length to propose
    bool group = false;             // propose the whole run of the default category
    bool invoke = false;            // propose unknown words even after a lexicon match
    friend bool operator==(const CharInfo&, const CharInfo&) = default;
  };

  // The first three fields of a feature text; "*" and missing fields read as empty.
  struct Feature {
    std::string first;
    std::string second;  // pronunciation
    std::string third;   // kana reading
    friend bool operator==(const Feature&, const Feature&) = default;
  };

  struct Token {
    std::int64_t leftID = 0;
    std::int64_t rightID = 0;
    std::int64_t cost = 0;
    std::int64_t featureOffset = 0;
  };

  class Lexicon {
   public:
    static constexpr std::size_t headerSize = 72;
    // Reads and checks the file; its name in messages is the file name.
    explicit Lexicon(const std::filesystem::path& url);
    // The same over bytes already read; `name` stands for the file name in messages.
    Lexicon(std::string data, std::string_view name);
    Lexicon(std::shared_ptr<const JapaneseMappedFile> file, std::string_view name);

    // Unit `index` of the trie: signed base, unsigned check. The index must be below dartsUnits.
    std::pair<std::int32_t, std::uint32_t> unit(std::size_t index) const;
    // (value, byte length) of every key that is a prefix of bytes[start...], shortest first.
    std::vector<std::pair<std::int32_t, std::size_t>> commonPrefixSearch(std::string_view bytes,
                                                                         std::size_t start) const;
    Token token(std::size_t index) const;
    std::vector<Entry> entries(std::string_view bytes, std::size_t start) const;
    std::vector<Entry> entries(std::string_view exactKey) const;
    Feature feature(std::int64_t offset) const;

    std::size_t dartsUnits() const { return dartsUnits_; }
    std::size_t tokenCount() const { return tokenCount_; }
    std::size_t leftSize() const { return leftSize_; }
    std::size_t rightSize() const { return rightSize_; }

   private:
    std::shared_ptr<const JapaneseMappedFile> file_;
    std::string_view data_;
    std::size_t dartsOffset_ = headerSize;
    std::size_t dartsUnits_ = 0;
    std::size_t tokensOffset_ = 0;
    std::size_t tokenCount_ = 0;
    std::size_t featuresOffset_ = 0;
    std::size_t featuresLength_ = 0;
    std::size_t leftSize_ = 0;
    std::size_t rightSize_ = 0;
  };

  // Opens "sys.dic", "unk.dic", "char.bin" and "matrix.bin" of `directory`, in this order, and
  // checks that both lexicons have the matrix's context sizes.
  explicit JapaneseMecabDictionary(const std::filesystem::path& directory);

  // Checks one cached file by its name; any other name only fails when the file is empty.
  static void validateAsset(std::string_view name, const std::filesystem::path& url);
  static void validateLexicon(std::string_view data, std::string_view name);
  static void validateCharCategories(std::string_view data);
  static void validateConnectionMatrix(std::string_view data);

  // U+FFFF and everything above it read the categories of U+0000.
  CharInfo charInfo(char32_t scalar) const;
  // The cost from a node of right context `rightID` to one of left context `leftID`; both must
  // be below the matrix's sizes.
  std::int64_t connectionCost(std::size_t rightID, std::size_t leftID) const;

  const Lexicon& system() const { return system_; }
  const Lexicon& unknown() const { return unknown_; }
  const std::vector<std::string>& categoryNames() const { return categoryNames_; }
  std::size_t leftSize() const { return leftSize_; }
  std::size_t rightSize() const { return rightSize_; }
  std::string_view matrix() const { return matrix_; }

 private:
  Lexicon system_;
  Lexicon unknown_;
  std::shared_ptr<const JapaneseMappedFile> charFile_;
  std::string_view charData_;
  std::vector<std::string> categoryNames_;
  std::size_t charMapOffset_ = 0;
  std::shared_ptr<const JapaneseMappedFile> matrixFile_;
  std::string_view matrix_;
  std::size_t leftSize_ = 0;
  std::size_t rightSize_ = 0;
};

}  // namespace quenvox
