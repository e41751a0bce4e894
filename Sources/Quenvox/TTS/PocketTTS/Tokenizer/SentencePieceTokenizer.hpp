#pragma once

// Text to the token ids of a unigram SentencePiece model: Viterbi segmentation over the model's
// pieces, with a byte-piece fallback for characters the vocabulary lacks. Immutable once built,
// so any number of threads may encode with one tokenizer.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Quenvox/Shared/PrefixTrie.hpp"
#include "Quenvox/TTS/PocketTTS/Tokenizer/SentencePieceProto.hpp"

namespace quenvox::pockettts {

class SentencePieceTokenizer {
 public:
  // Reads the model file's bytes; throws SentencePieceProto::ParseError unchanged.
  explicit SentencePieceTokenizer(std::string_view modelData);

  // The ids of `text`, from its start to its end. Spaces become U+2581 and one U+2581 goes in
  // front; a character no piece covers takes the ids of its UTF-8 byte pieces, or is dropped
  // when one of them is missing. Never fails.
  std::vector<int> encode(std::string_view text) const;

  const std::vector<SentencePieceProto::Piece>& pieces() const { return pieces_; }
  // The id a text matches as; control pieces (such as "<s>") are never matched from text.
  std::optional<int> pieceId(std::string_view text) const;
  std::optional<int> byteId(std::uint8_t byte) const;
  // Longest piece, in Unicode scalars.
  std::size_t maxPieceLength() const { return maxPieceLength_; }
  // The score of one unknown character: min(0, smallest piece score) - 10.
  float unknownScore() const { return unknownScore_; }

 private:
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };

  std::vector<SentencePieceProto::Piece> pieces_;
  std::unordered_map<std::string, int, TextHash, std::equal_to<>> pieceToId_;
  PrefixTrie pieceTrie_;  // the pieces pieceToId_ holds, key i being piece id i
  std::array<int, 256> byteToId_{};  // -1 where the byte piece is missing
  std::size_t maxPieceLength_ = 0;
  float unknownScore_ = -10;
};

}  // namespace quenvox::pockettts
