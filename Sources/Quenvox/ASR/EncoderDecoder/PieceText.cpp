/*
 * Copies text byte by byte, replacing each SentencePiece word mark with one space.
 */
#include "Quenvox/ASR/EncoderDecoder/PieceText.hpp"

#include "Quenvox/Shared/ASRConstants.hpp"

namespace quenvox {

std::string replacingWordMarks(std::string_view text) {
  const std::string_view mark = ASRConstants::sentencePieceWordBoundary;
  std::string spaced;
  spaced.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    // compare shortens the substring at the end of text, so a cut-off mark near the end stays as
    // plain bytes.
    if (text.compare(i, mark.size(), mark) == 0) {
      spaced.push_back(' ');
      i += mark.size();
    } else {
      spaced.push_back(text[i++]);
    }
  }
  return spaced;
}

}  // namespace quenvox
