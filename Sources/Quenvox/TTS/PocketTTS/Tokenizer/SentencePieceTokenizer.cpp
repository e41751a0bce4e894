#include "Quenvox/TTS/PocketTTS/Tokenizer/SentencePieceTokenizer.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "Platform/Text/UnicodeText.hpp"

namespace quenvox::pockettts {

namespace UT = platform::UnicodeText;

namespace {

constexpr std::string_view wordBoundary = "\u2581";  // LOWER ONE EIGHTH BLOCK

std::string bytePieceText(unsigned byte) {
  char text[8];
  std::snprintf(text, sizeof text, "<0x%02X>", byte);
  return text;
}

}  // namespace

SentencePieceTokenizer::SentencePieceTokenizer(std::string_view modelData)
    : pieces_(SentencePieceProto::parse(modelData)) {
  float minimum = 0;
  // Key i of the trie is piece i; a control piece's key is empty, which no text matches.
  std::vector<std::string_view> matchable;
  matchable.reserve(pieces_.size());
  for (std::size_t id = 0; id < pieces_.size(); ++id) {
    const auto& piece = pieces_[id];
    // Control pieces stand for markers the caller inserts by id; text spelling one is text.
    const bool control = piece.type == SentencePieceProto::PieceType::control;
    if (!control) pieceToId_.insert_or_assign(piece.piece, static_cast<int>(id));
    matchable.push_back(control ? std::string_view() : std::string_view(piece.piece));
    std::size_t offset = 0, scalars = 0;
    while (offset < piece.piece.size()) {
      UT::decode(piece.piece, offset);
      ++scalars;
    }
    maxPieceLength_ = std::max(maxPieceLength_, scalars);
    minimum = std::min(minimum, piece.score);
  }
  unknownScore_ = minimum - 10;
  pieceTrie_ = PrefixTrie(matchable);
  for (unsigned byte = 0; byte < 256; ++byte) byteToId_[byte] = pieceId(bytePieceText(byte)).value_or(-1);
}

std::optional<int> SentencePieceTokenizer::pieceId(std::string_view text) const {
  const auto found = pieceToId_.find(text);
  if (found == pieceToId_.end()) return std::nullopt;
  return found->second;
}

std::optional<int> SentencePieceTokenizer::byteId(std::uint8_t byte) const {
  if (byteToId_[byte] < 0) return std::nullopt;
  return byteToId_[byte];
}

std::vector<int> SentencePieceTokenizer::encode(std::string_view text) const {
  if (text.empty()) return {};
  const std::string valid = UT::sanitized(text);
  std::string normalized(wordBoundary);
  for (const char c : valid) {
    if (c == ' ')
      normalized += wordBoundary;
    else
      normalized += c;
  }

  // Byte offsets of the scalars: scalar i spans [starts[i], starts[i + 1]); and back, the
  // scalar starting at each byte offset (noScalar inside one), n at the end.
  constexpr std::size_t noScalar = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> starts;
  std::vector<std::size_t> scalarAt(normalized.size() + 1, noScalar);
  for (std::size_t offset = 0; offset < normalized.size();) {
    scalarAt[offset] = starts.size();
    starts.push_back(offset);
    UT::decode(normalized, offset);
  }
  const std::size_t n = starts.size();
  starts.push_back(normalized.size());
  scalarAt[normalized.size()] = n;
  const std::string_view view(normalized);

  struct Back {
    int id = 0;  // -1: the unknown step over one scalar
    std::size_t start = 0;
  };
  std::vector<float> best(n + 1, -std::numeric_limits<float>::infinity());
  std::vector<Back> back(n + 1);
  best[0] = 0;
  for (std::size_t e = 0; e < n; ++e) {
    bool singleIsPiece = false;
    // Only the pieces the text begins with here are visited, shortest first; a piece counts
    // only where it ends with a scalar.
    pieceTrie_.forEachPrefix(view.substr(starts[e]), [&](std::size_t bytes, std::size_t id) {
      const std::size_t end = scalarAt[starts[e] + bytes];
      if (end == noScalar) return;
      if (end == e + 1) singleIsPiece = true;
      // Strictly better only: of equal paths the one found first, the longest piece, stays.
      const float candidate = best[e] + pieces_[id].score;
      if (candidate > best[end]) {
        best[end] = candidate;
        back[end] = {static_cast<int>(id), e};
      }
    });
    if (!singleIsPiece) {
      const float candidate = best[e] + unknownScore_;
      if (candidate > best[e + 1]) {
        best[e + 1] = candidate;
        back[e + 1] = {-1, e};
      }
    }
  }

  // Back from the end, each step's ids reversed so that the final reversal restores them.
  std::vector<int> ids;
  for (std::size_t position = n; position >= 1;) {
    const Back step = back[position];
    if (step.id >= 0) {
      ids.push_back(step.id);
    } else {
      const std::string_view scalar = view.substr(starts[step.start], starts[step.start + 1] - starts[step.start]);
      std::vector<int> fallback;
      for (const char c : scalar) {
        const int id = byteToId_[static_cast<std::uint8_t>(c)];
        if (id < 0) {
          fallback.clear();
          break;
        }
        fallback.push_back(id);
      }
      ids.insert(ids.end(), fallback.rbegin(), fallback.rend());
    }
    position = step.start;
  }
  std::reverse(ids.begin(), ids.end());
  return ids;
}

}  // namespace quenvox::pockettts
