#pragma once

// A minimal reader of the protocol-buffer wire format that takes only the vocabulary out of a
// SentencePiece model file: each piece's text, score and type. Everything else in the file
// (trainer and normaliser specifications, unknown fields) is skipped by its wire type.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Core/Error.hpp"

namespace quenvox::pockettts::SentencePieceProto {

// The piece types of the model file (field 3 of a piece); a piece without one is normal.
enum class PieceType : std::int32_t { normal = 1, unknown = 2, control = 3, userDefined = 4, unused = 5, byte = 6 };

struct Piece {
  std::string piece;  // empty when the file gives none
  float score = 0;    // log-probability; 0 when the file gives none
  PieceType type = PieceType::normal;

  bool operator==(const Piece&) const = default;
};

class ParseError : public platform::Error {
 public:
  enum class Kind { invalidData, unexpectedEnd, invalidUtf8 };

  explicit ParseError(Kind kind) : kind_(kind) {}
  static ParseError invalidData() { return ParseError(Kind::invalidData); }
  static ParseError unexpectedEnd() { return ParseError(Kind::unexpectedEnd); }
  static ParseError invalidUtf8() { return ParseError(Kind::invalidUtf8); }

  Kind kind() const { return kind_; }
  bool operator==(const ParseError& other) const { return kind_ == other.kind_; }
  std::string localizedDescription() const override;

 private:
  Kind kind_;
};

// The pieces of a model file, in file order. Throws ParseError: unexpectedEnd for a truncated
// varint, length or fixed-size field, invalidData for a varint longer than ten bytes or a wire
// type other than 0, 1, 2 and 5, invalidUtf8 for a piece text that is not UTF-8.
std::vector<Piece> parse(std::string_view data);

}  // namespace quenvox::pockettts::SentencePieceProto
