/*
 * Reads the protocol-buffer wire format of a SentencePiece model by hand. parse walks the
 * top-level tags and passes each field-1 length-delimited record to parsePiece. parsePiece reads
 * text, score and type from that record's own byte range and skips everything else. Every reader
 * shares one byte offset, passed by reference, and an end bound, so a nested record never reads
 * past its parent's length. readVarint, fieldEnd and skip check the bound before they advance, and
 * skipField steps over a field by its wire type.
 */
#include "Quenvox/TTS/PocketTTS/Tokenizer/SentencePieceProto.hpp"

#include <cstring>

#include "Platform/Text/UnicodeText.hpp"

namespace quenvox::pockettts::SentencePieceProto {

namespace {

// Field 1 at the top level is the repeated piece record. Inside a piece, 1 is its text, 2 its
// score and 3 its type, so the same number means different things at the two levels.
constexpr std::uint64_t fieldPieces = 1;
constexpr std::uint64_t fieldPieceText = 1;
constexpr std::uint64_t fieldPieceScore = 2;
constexpr std::uint64_t fieldPieceType = 3;

// A tag's wire type is its low three bits. Values 3, 4, 6 and 7 have no entry here, so skipField
// refuses them.
enum WireType : std::uint64_t { varint = 0, fixed64 = 1, lengthDelimited = 2, fixed32 = 5 };

// Base 128, least significant group first, at most ten bytes (the tenth adds only bit 63).
std::uint64_t readVarint(std::string_view bytes, std::size_t end, std::size_t& offset) {
  std::uint64_t value = 0;
  for (int k = 0; k < 10; ++k) {
    // The check is against `end`, not the size of `bytes`, so a varint never runs into the bytes
    // after an enclosing record.
    if (offset >= end) throw ParseError::unexpectedEnd();
    const auto byte = static_cast<std::uint8_t>(bytes[offset++]);
    // Ten groups of seven bits cover all 64 bits. A tenth byte with its continuation bit set would
    // ask for an eleventh byte. Example: bytes 0x96 0x01 give 0x16 | (0x01 << 7) = 150.
    if (k == 9 && (byte & 0x80) != 0) throw ParseError::invalidData();
    value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * k);
    if ((byte & 0x80) == 0) return value;
  }
  return value;  // not reached: the tenth byte either ends the varint or throws
}

void skip(std::size_t count, std::size_t end, std::size_t& offset) {
  // The check compares against the bytes left, end - offset, rather than computing offset + count,
  // so a huge count cannot overflow; offset never exceeds end here.
  if (count > end - offset) throw ParseError::unexpectedEnd();
  offset += count;
}

// The end of a length-delimited field whose length varint starts at `offset`.
std::size_t fieldEnd(std::string_view bytes, std::size_t end, std::size_t& offset) {
  const std::uint64_t length = readVarint(bytes, end, offset);
  // The length is a full 64-bit value, so it too is compared with the bytes left before it is
  // added to offset.
  if (length > end - offset) throw ParseError::unexpectedEnd();
  return offset + static_cast<std::size_t>(length);
}

// Skips a field other than the ones the reader takes; wire types 3, 4, 6 and 7 are refused.
void skipField(std::uint64_t wireType, std::string_view bytes, std::size_t end, std::size_t& offset) {
  switch (wireType) {
    case varint: readVarint(bytes, end, offset); return;
    case fixed64: skip(8, end, offset); return;
    case fixed32: skip(4, end, offset); return;
    case lengthDelimited: offset = fieldEnd(bytes, end, offset); return;
    default: throw ParseError::invalidData();
  }
}

Piece parsePiece(std::string_view bytes, std::size_t start, std::size_t end) {
  Piece piece;
  std::size_t offset = start;
  while (offset < end) {
    const std::uint64_t tag = readVarint(bytes, end, offset);
    // Example: tag 0x0A = 10 gives wire type 2 and field 1. Inside a piece that is the text; at
    // the top level it is a piece record.
    const std::uint64_t wireType = tag % 8, field = tag / 8;
    if (field == fieldPieceText && wireType == lengthDelimited) {
      const std::size_t textEnd = fieldEnd(bytes, end, offset);
      const std::string_view text = bytes.substr(offset, textEnd - offset);
      // The text is refused as invalidUtf8 when sanitizing would change it, so only text the
      // sanitizer leaves as it is becomes a piece.
      if (platform::UnicodeText::sanitized(text) != text) throw ParseError::invalidUtf8();
      piece.piece = std::string(text);
      offset = textEnd;
    } else if (field == fieldPieceScore && wireType == fixed32) {
      // skip runs first so that all four bytes are known to exist. They are then read back from
      // offset - 4, least significant byte first, and their bits are copied into the float.
      // Example: 00 00 80 BF gives 0xBF800000, which is -1.0.
      skip(4, end, offset);
      std::uint32_t bits = 0;
      for (int i = 0; i < 4; ++i) bits |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[offset - 4 + i])) << (8 * i);
      std::memcpy(&piece.score, &bits, sizeof bits);
    } else if (field == fieldPieceType && wireType == varint) {
      // An int32 enumeration on the wire: its low 32 bits.
      piece.type = static_cast<PieceType>(static_cast<std::int32_t>(readVarint(bytes, end, offset)));
    } else {
      // A known field number with an unexpected wire type also lands here and is skipped, so the
      // piece keeps its default for that member.
      skipField(wireType, bytes, end, offset);
    }
  }
  return piece;
}

}  // namespace

// The switch covers every Kind. The trailing return serves a kind_ value outside the enumeration.
std::string ParseError::localizedDescription() const {
  switch (kind_) {
    case Kind::invalidData: return "The SentencePiece model holds invalid data.";
    case Kind::unexpectedEnd: return "The SentencePiece model ends unexpectedly.";
    case Kind::invalidUtf8: return "The SentencePiece model holds a piece that is not UTF-8.";
  }
  return "The SentencePiece model cannot be read.";
}

std::vector<Piece> parse(std::string_view data) {
  std::vector<Piece> pieces;
  std::size_t offset = 0;
  const std::size_t end = data.size();
  while (offset < end) {
    const std::uint64_t tag = readVarint(data, end, offset);
    const std::uint64_t wireType = tag % 8, field = tag / 8;
    // Every length-delimited top-level field is bounded by fieldEnd. Fields other than 1 are
    // stepped over whole, and offset always moves to pieceEnd.
    if (wireType == lengthDelimited) {
      const std::size_t pieceEnd = fieldEnd(data, end, offset);
      // Each occurrence of the repeated field adds one piece, so a piece's index in the vector is
      // its position in the file.
      if (field == fieldPieces) pieces.push_back(parsePiece(data, offset, pieceEnd));
      offset = pieceEnd;
    } else {
      skipField(wireType, data, end, offset);
    }
  }
  return pieces;
}

}  // namespace quenvox::pockettts::SentencePieceProto
