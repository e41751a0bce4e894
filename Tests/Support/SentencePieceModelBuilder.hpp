#pragma once

// Tiny SentencePiece model files in the protocol-buffer wire format: pieces with text, score
// and type, plus the raw pieces (varints, tags, fields) for building damaged files.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

struct SentencePieceFixturePiece {
  std::optional<std::string> text;  // field 1; absent leaves the field out
  float score = 0;                  // field 2
  std::optional<int> type;          // field 3 (3 is a control piece); absent leaves it out
};

class SentencePieceModelBuilder {
 public:
  static std::string varint(std::uint64_t value);
  static std::string tag(std::uint64_t field, std::uint64_t wireType);
  static std::string lengthDelimited(std::uint64_t field, std::string_view bytes);
  static std::string fixed32(std::uint64_t field, float value);
  static std::string pieceMessage(const SentencePieceFixturePiece& piece);

  SentencePieceModelBuilder& piece(std::string text, float score, std::optional<int> type = std::nullopt);
  SentencePieceModelBuilder& piece(const SentencePieceFixturePiece& piece);
  // The 256 byte pieces "<0x00>" ... "<0xFF>", each with `score`.
  SentencePieceModelBuilder& bytePieces(float score);
  // Any bytes at the top level (other fields, damage).
  SentencePieceModelBuilder& raw(std::string_view bytes);

  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

}  // namespace testsupport
