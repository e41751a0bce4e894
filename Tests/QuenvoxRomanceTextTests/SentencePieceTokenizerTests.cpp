/*
 * Checks SentencePieceTokenizer, built from serialized model bytes that a builder assembles piece
 * by piece, in the order of piece ids. Encoding prefixes the text with ▁ and turns each space into
 * ▁. It then picks the segmentation with the highest summed score, preferring on ties the longer
 * piece found first. Characters no piece covers fall back to byte pieces when the model has them
 * and are dropped otherwise, and control pieces are never matched from text. The protobuf reader
 * underneath skips unknown fields, keeps the last value of a repeated one, and reports damage as a
 * ParseError kind.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Quenvox/TTS/PocketTTS/Tokenizer/SentencePieceProto.hpp"
#include "Quenvox/TTS/PocketTTS/Tokenizer/SentencePieceTokenizer.hpp"
#include "Support/ExpectError.hpp"
#include "Support/LongKeyFixtures.hpp"
#include "Support/SentencePieceModelBuilder.hpp"

namespace {

using quenvox::pockettts::SentencePieceTokenizer;
using quenvox::pockettts::SentencePieceProto::ParseError;
using quenvox::pockettts::SentencePieceProto::PieceType;
using testsupport::SentencePieceModelBuilder;
namespace Proto = quenvox::pockettts::SentencePieceProto;

// Type codes passed as the builder's third argument. A piece built without one reads back as
// normal.
constexpr int spControl = 3;
constexpr int spUserDefined = 4;

// ids: 0 <unk>, 1 <s>, 2 </s>, 3 ▁, 4 ▁a, 5 ▁b, 6 a, 7 b, 8 ▁ab, 9 ▁▁
SentencePieceModelBuilder sentencePieceSmallModel() {
  // Each call appends a piece, so the order here fixes the ids listed above.
  SentencePieceModelBuilder model;
  model.piece("<unk>", 0, 2).piece("<s>", 0, spControl).piece("</s>", 0, spControl);
  model.piece("\u2581", -3).piece("\u2581a", -1).piece("\u2581b", -1).piece("a", -2).piece("b", -2);
  model.piece("\u2581ab", -1.5f).piece("\u2581\u2581", -0.5f);
  return model;
}

// "a b" becomes ▁a▁b and scores -1 + -1 = -2. Empty text yields no ids at all, not even a lone ▁.
TEST(SentencePieceTokenizer, EncodesByViterbiOverPieces) {
  const SentencePieceTokenizer tokenizer(sentencePieceSmallModel().bytes());
  struct Case {
    const char* text;
    std::vector<int> ids;
  };
  const Case cases[] = {
      {"", {}},
      {"a b", {4, 5}},        // ▁a▁b
      {"ab", {8}},            // ▁ab (-1.5) beats ▁a b (-3)
      {"ba", {5, 6}},         // ▁b a (-3) beats ▁ b a (-7)
      {"a  b", {4, 9, 7}},    // two spaces stay two U+2581: ▁a ▁▁ b
  };
  for (const auto& c : cases) EXPECT_EQ(tokenizer.encode(c.text), c.ids) << c.text;
}

// bytePieces(-5) adds pieces named <0xHH>. € is the three UTF-8 bytes E2 82 AC, and each is
// emitted as its byte piece in order.
TEST(SentencePieceTokenizer, FallsBackToBytePiecesOrDropsTheCharacter) {
  SentencePieceModelBuilder withBytes = sentencePieceSmallModel();
  withBytes.bytePieces(-5);
  const SentencePieceTokenizer tokenizer(withBytes.bytes());
  const int e2 = *tokenizer.byteId(0xE2), x82 = *tokenizer.byteId(0x82), xac = *tokenizer.byteId(0xAC);
  EXPECT_EQ(tokenizer.pieces()[static_cast<std::size_t>(e2)].piece, "<0xE2>");
  EXPECT_EQ(tokenizer.encode("a€"), (std::vector<int>{4, e2, x82, xac}));

  // Without byte pieces the unknown character leaves nothing behind.
  const SentencePieceTokenizer bare(sentencePieceSmallModel().bytes());
  // The b after € has no space before it, so it matches the plain b (7) rather than ▁b.
  EXPECT_EQ(bare.encode("a€b"), (std::vector<int>{4, 7}));
  EXPECT_FALSE(bare.byteId(0xE2));
}

// Here the ids are 0 ▁a, 1 b, 2 ▁ab.
TEST(SentencePieceTokenizer, TiesKeepTheLongestPieceFoundFirst) {
  // ▁ab (-2) and ▁a + b (-1 + -1) score alike: the piece starting earliest wins.
  SentencePieceModelBuilder model;
  model.piece("\u2581a", -1).piece("b", -1).piece("\u2581ab", -2);
  const SentencePieceTokenizer tokenizer(model.bytes());
  EXPECT_EQ(tokenizer.encode("ab"), (std::vector<int>{2}));
}

// Piece 11 is ▁ followed by 300 letters, far longer than the other pieces.
TEST(SentencePieceTokenizer, PiecesMatchOnlyWhereTheTextSpellsThemWhole) {
  // ids: 0 ▁, 1 a, 2 b, 3 c, 4 ab, 5 bc, 6 ▁a, 7 中, 8 国, 9 中国, 10 é, 11 ▁ and 150 times ab
  SentencePieceModelBuilder model;
  model.piece("\u2581", -3).piece("a", -2).piece("b", -2).piece("c", -2).piece("ab", -1).piece("bc", -1);
  model.piece("\u2581a", -1).piece("\u4E2D", -1).piece("\u56FD", -1).piece("\u4E2D\u56FD", -2).piece("\u00E9", -2);
  std::string pairs;
  for (int pair = 0; pair < 150; ++pair) pairs += "ab";
  model.piece("\u2581" + pairs, -1);
  const SentencePieceTokenizer tokenizer(model.bytes());

  // 299 letters are 149 pairs plus an a. ▁a and b cover the first pair, 148 ab pieces cover the
  // rest, and a ends it.
  std::vector<int> oneShort{6, 2};
  oneShort.insert(oneShort.end(), 148, 4);
  oneShort.push_back(1);
  const struct {
    const char* name;
    std::string text;
    std::vector<int> ids;
  } cases[] = {
      {"the long piece whole", pairs, {11}},
      // The walk follows the long piece to its last letter, then takes ▁a (its prefix) instead.
      {"one letter short of the long piece", pairs.substr(0, 299), oneShort},
      {"the long piece, then more", pairs + "c", {11, 3}},
      {"overlapping pieces ab and bc", "abc", {6, 5}},
      // 中国 (-2) and 中 国 (-1 -1) score alike: the piece found first, the longer, stays.
      {"a tie of multi-byte pieces", "\u4E2D\u56FD", {0, 9}},
      {"the tie inside a text", "a\u4E2D\u56FDb", {6, 9, 2}},
      {"a multi-byte piece that starts a longer one", "\u4E2D", {0, 7}},
      // é as e and a combining accent is two scalars no piece has: both dropped.
      {"a precomposed and a decomposed letter", "\u00E9 e\u0301", {0, 10, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(tokenizer.encode(c.text), c.ids) << c.name;
}

// The expectations show 8000 a's read as ▁ plus the last piece, while 7999 a's fall back to ▁a and
// 7998 single a's. The comparison on ordinary text guards against the long piece changing ordinary
// segmentations.
TEST(SentencePieceTokenizer, TheLongPieceOfAnOrdinaryModelMatchesOnlyWhole) {
  const SentencePieceTokenizer tokenizer(testsupport::longPieceSentencePieceModel(8000));
  const int boundary = *tokenizer.pieceId("\u2581"), boundaryA = *tokenizer.pieceId("\u2581a");
  const int a = *tokenizer.pieceId("a"), longPiece = static_cast<int>(tokenizer.pieces().size()) - 1;
  EXPECT_EQ(tokenizer.maxPieceLength(), 8000u);
  EXPECT_EQ(tokenizer.encode(std::string(8000, 'a')), (std::vector<int>{boundary, longPiece}));
  std::vector<int> oneShort{boundaryA};
  oneShort.insert(oneShort.end(), 7998, a);
  EXPECT_EQ(tokenizer.encode(std::string(7999, 'a')), oneShort);
  // Ordinary text reads as with the ordinary model.
  const SentencePieceTokenizer ordinary(testsupport::ordinarySentencePieceModel().bytes());
  const std::string text = testsupport::ordinaryEnglishText(2000);
  EXPECT_EQ(tokenizer.encode(text), ordinary.encode(text));
}

// pieceId does not find the control piece. So "<s>" is read as ▁ (4), <, s and >, while the
// user-defined <user> (5) and normal <t> (6) match whole.
TEST(SentencePieceTokenizer, ControlPiecesAreNeverMatchedFromText) {
  SentencePieceModelBuilder model;
  model.piece("<s>", 0, spControl).piece("<", -1).piece("s", -1).piece(">", -1).piece("\u2581", -1);
  model.piece("<user>", -0.1f, spUserDefined).piece("<t>", -0.1f);
  const SentencePieceTokenizer tokenizer(model.bytes());
  EXPECT_EQ(tokenizer.pieces()[0].type, PieceType::control);
  EXPECT_FALSE(tokenizer.pieceId("<s>"));
  // The text "<s>" is read as ordinary characters; user-defined and normal pieces still match.
  EXPECT_EQ(tokenizer.encode("<s>"), (std::vector<int>{4, 1, 2, 3}));
  EXPECT_EQ(tokenizer.encode("<user>"), (std::vector<int>{4, 5}));
  EXPECT_EQ(tokenizer.encode("<t>"), (std::vector<int>{4, 6}));
}

// ▁xyz is four code points but six bytes, and the maximum length is 4, so lengths count code
// points. The unknown scores fit the lowest piece score, capped at zero, minus 10: -4 gives -14,
// and 3 gives -10. An empty model has no pieces and encodes to nothing.
TEST(SentencePieceTokenizer, DerivesTablesFromThePieces) {
  SentencePieceModelBuilder model;
  model.piece("x", -4).piece("\u2581xyz", -2).piece("x", -1);
  const SentencePieceTokenizer tokenizer(model.bytes());
  EXPECT_EQ(tokenizer.pieceId("x"), 2);  // the later duplicate wins
  EXPECT_EQ(tokenizer.maxPieceLength(), 4u);
  EXPECT_FLOAT_EQ(tokenizer.unknownScore(), -14);

  SentencePieceModelBuilder positive;
  positive.piece("x", 3);
  EXPECT_FLOAT_EQ(SentencePieceTokenizer(positive.bytes()).unknownScore(), -10);

  const SentencePieceTokenizer empty("");
  EXPECT_EQ(empty.maxPieceLength(), 0u);
  EXPECT_TRUE(empty.encode("hello").empty());
}

// At top level, fields 2 and 3 and the varint, fixed64 and fixed32 fields 7 to 9 are skipped.
// Inside a piece, text is field 1 and score is field 2, and for both the last occurrence wins ("é"
// then "hé", -1 then -7.5). A piece with no text reads as "", and one with no type reads as
// normal.
TEST(SentencePieceProto, ReadsPiecesAndSkipsOtherFields) {
  using B = SentencePieceModelBuilder;
  std::string model;
  model += B::lengthDelimited(2, "trainer spec") + B::lengthDelimited(3, "normalizer");
  model += B::tag(7, 0) + B::varint(300) + B::tag(8, 1) + std::string(8, '\x01') + B::tag(9, 5) + "abcd";
  // A piece without text, with an unknown varint field and a repeated score.
  model += B::lengthDelimited(1, B::fixed32(2, -1) + B::tag(9, 0) + B::varint(5) + B::fixed32(2, -7.5f));
  model += B::lengthDelimited(1, B::lengthDelimited(1, "é") + B::lengthDelimited(1, "hé") + B::fixed32(2, 0.25f));
  const auto pieces = Proto::parse(model);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0], (Proto::Piece{"", -7.5f, PieceType::normal}));
  EXPECT_EQ(pieces[1], (Proto::Piece{"hé", 0.25f, PieceType::normal}));
  EXPECT_TRUE(Proto::parse("").empty());
}

// Truncation of any kind, including a length larger than what remains, gives unexpectedEnd. Wire
// types 3 and 4, and varints longer than ten bytes or still continuing at the tenth, give
// invalidData. Undecodable piece text gives invalidUtf8.
TEST(SentencePieceProto, RefusesDamagedFiles) {
  using B = SentencePieceModelBuilder;
  const std::string good = B::lengthDelimited(1, B::pieceMessage({"abc", -1, std::nullopt}));
  // Nine bytes carry 63 bits, so the tenth byte 0x01 adds only bit 63.
  const std::string tenByteVarint = std::string(9, '\xFF') + '\x01';
  struct Case {
    std::string name;
    std::string bytes;
    ParseError::Kind kind;
  };
  const std::vector<Case> cases = {
      {"cut inside a piece", good.substr(0, good.size() - 2), ParseError::Kind::unexpectedEnd},
      {"wire type 3", "\x0B", ParseError::Kind::invalidData},
      {"wire type 4 inside a piece", B::lengthDelimited(1, "\x0C"), ParseError::Kind::invalidData},
      {"tag cut in its varint", "\x80", ParseError::Kind::unexpectedEnd},
      {"eleven-byte varint", B::tag(7, 0) + std::string(10, '\x80') + '\x01', ParseError::Kind::invalidData},
      {"tenth byte continues", B::tag(7, 0) + std::string(10, '\xFF'), ParseError::Kind::invalidData},
      {"huge length", B::tag(1, 2) + tenByteVarint, ParseError::Kind::unexpectedEnd},
      {"fixed64 cut", B::tag(4, 1) + "1234567", ParseError::Kind::unexpectedEnd},
      {"fixed32 cut in a piece", B::lengthDelimited(1, B::tag(2, 5) + "12"), ParseError::Kind::unexpectedEnd},
      {"piece text not UTF-8", B::lengthDelimited(1, B::lengthDelimited(1, "\xC3(")), ParseError::Kind::invalidUtf8},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(testsupport::expectError<ParseError>([&] { Proto::parse(c.bytes); }, &ParseError::kind), c.kind)
        << c.name;
  }
  // A ten-byte varint whose last byte only sets bit 63 is fine.
  EXPECT_NO_THROW(Proto::parse(B::tag(7, 0) + tenByteVarint));
  // The tokenizer constructor lets the parser's error through.
  EXPECT_EQ(testsupport::expectError<ParseError>([&] { SentencePieceTokenizer tokenizer("\x0B"); },
                                                 &ParseError::kind),
            ParseError::Kind::invalidData);
}

}  // namespace
