/*
 * Encodes SentencePiece fixture pieces in the protocol-buffer wire format and appends each to one
 * growing byte string, as a length-delimited top-level field 1 that wraps the piece's own message;
 * raw adds bytes unchanged.
 */
#include "Support/SentencePieceModelBuilder.hpp"

#include <cstdio>
#include <cstring>

namespace testsupport {

// Writes seven bits per byte, lowest group first, and sets the high bit while more follow: 300
// gives 0xAC then 0x02. Zero still yields one 0x00 byte because the loop body runs once.
std::string SentencePieceModelBuilder::varint(std::uint64_t value) {
  std::string out;
  do {
    std::uint8_t byte = value & 0x7F;
    value >>= 7;
    if (value != 0) byte |= 0x80;
    out.push_back(static_cast<char>(byte));
  } while (value != 0);
  return out;
}

// The field number is shifted left three bits and the wire type added: field 1 with type 2 gives
// the single byte 10.
std::string SentencePieceModelBuilder::tag(std::uint64_t field, std::uint64_t wireType) {
  return varint(field * 8 + wireType);
}

std::string SentencePieceModelBuilder::lengthDelimited(std::uint64_t field, std::string_view bytes) {
  return tag(field, 2) + varint(bytes.size()) + std::string(bytes);
}

// Copies the float's bit pattern and emits it least significant byte first after a wire-type 5
// tag.
std::string SentencePieceModelBuilder::fixed32(std::uint64_t field, float value) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  std::string out = tag(field, 5);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
  return out;
}

// Text and type are written only when present, but the score is always written.
std::string SentencePieceModelBuilder::pieceMessage(const SentencePieceFixturePiece& piece) {
  std::string message;
  if (piece.text) message += lengthDelimited(1, *piece.text);
  message += fixed32(2, piece.score);
  if (piece.type) message += tag(3, 0) + varint(static_cast<std::uint64_t>(*piece.type));
  return message;
}

SentencePieceModelBuilder& SentencePieceModelBuilder::piece(std::string text, float score, std::optional<int> type) {
  return piece(SentencePieceFixturePiece{std::move(text), score, type});
}

SentencePieceModelBuilder& SentencePieceModelBuilder::piece(const SentencePieceFixturePiece& piece) {
  bytes_ += lengthDelimited(1, pieceMessage(piece));
  return *this;
}

// Each of the 256 pieces gets type 6 and the same score.
SentencePieceModelBuilder& SentencePieceModelBuilder::bytePieces(float score) {
  for (unsigned byte = 0; byte < 256; ++byte) {
    char text[8];
    std::snprintf(text, sizeof text, "<0x%02X>", byte);
    piece(text, score, 6);
  }
  return *this;
}

SentencePieceModelBuilder& SentencePieceModelBuilder::raw(std::string_view bytes) {
  bytes_.append(bytes);
  return *this;
}

}  // namespace testsupport
