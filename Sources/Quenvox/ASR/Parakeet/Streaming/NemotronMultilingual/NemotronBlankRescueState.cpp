/*
 * Follows one stream's loudness window by window to find speech the streaming decoder may have
 * answered only with blanks. trackChunk cuts a chunk into whole windows numbered from the stream's
 * start and hands each to trackWindow. trackWindow moves the tracker between idle and an open
 * span, and returns the span once enough quiet windows follow its last loud one. NemotronBlankSpan
 * then judges a closed span (rescuable, transcribed) and pads its audio for a second pass.
 */
#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronBlankRescueState.hpp"

#include <algorithm>

#include "Platform/Text/UnicodeText.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronMultilingualKernels.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronMultilingualTable.hpp"

namespace quenvox {

namespace table = NemotronMultilingualTable;

namespace {

// Window indices to seconds the way token timings are made, so equal frames compare equal.
double seconds(std::int64_t frame) { return static_cast<double>(frame) * table::secondsPerEncoderFrame; }

}  // namespace

bool NemotronBlankSpan::rescuable() const { return !overflowed && speechWindows >= table::rescueMinSpeechWindows; }

bool NemotronBlankSpan::transcribed(const std::vector<TokenTiming>& timings) const {
  const double from = seconds(startFrame - table::rescueLeadWindows);
  const double to = seconds(lastSpeechFrame + table::rescueTrailWindows);
  return std::any_of(timings.begin(), timings.end(), [&](const TokenTiming& timing) {
    return timing.startTime >= from && timing.startTime <= to && containsLexicalContent(timing.token);
  });
}

// Rounds up to whole chunks and then adds one more chunk of zeros. For example, 5000 samples with
// 2000-sample chunks rounds up to 3 chunks and is resized to 8000. Empty audio becomes one chunk
// of silence, and a chunk size below 1 returns the audio unpadded.
std::vector<float> NemotronBlankSpan::paddedAudio(std::int64_t chunkSamples) const {
  std::vector<float> padded = audio;
  if (chunkSamples < 1) return padded;
  const auto chunk = static_cast<std::size_t>(chunkSamples);
  const std::size_t wholeChunks = (padded.size() + chunk - 1) / chunk;
  padded.resize((wholeChunks + 1) * chunk, 0.0f);
  return padded;
}

std::vector<NemotronBlankSpan> NemotronBlankRescueState::trackChunk(std::span<const float> chunk,
                                                                    std::int64_t chunkStartFrame, float rmsThreshold) {
  std::vector<NemotronBlankSpan> closed;
  const auto window = static_cast<std::size_t>(table::samplesPerEncoderFrame);
  // A window is taken only if it fits whole. With 1280-sample windows, a 3000-sample chunk yields
  // windows 0 and 1, and its last 440 samples go untracked.
  for (std::size_t w = 0; (w + 1) * window <= chunk.size(); ++w) {
    if (auto span = trackWindow(chunk.subspan(w * window, window), chunkStartFrame + static_cast<std::int64_t>(w),
                                rmsThreshold)) {
      closed.push_back(std::move(*span));
    }
  }
  return closed;
}

std::optional<NemotronBlankSpan> NemotronBlankRescueState::trackWindow(std::span<const float> window,
                                                                       std::int64_t frame, float rmsThreshold) {
  // A window exactly at the threshold counts as loud.
  const bool quiet = NemotronMultilingualKernels::rootMeanSquare(window) < rmsThreshold;
  if (rescueSpanOpen) {
    if (quiet) {
      ++rescueSilentWindowRun;
    } else {
      rescueSilentWindowRun = 0;
      rescueSpanLastSpeechFrame = frame;
      ++rescueSpanSpeechWindows;
    }
  } else if (!quiet) {
    rescueSpanOpen = true;
    rescueSpanStartFrame = frame;
    rescueSpanLastSpeechFrame = frame;
    rescueSpanSpeechWindows = 1;
    rescueSilentWindowRun = 0;
    rescueSpanAudio = rescuePreRollTail;
    // The pre-roll is copied in front of the span, and preRollFrames counts its whole windows:
    // 3840 samples over 1280-sample windows gives 3.
    rescueSpanPreRollFrames = static_cast<std::int64_t>(rescuePreRollTail.size()) / table::samplesPerEncoderFrame;
    rescueSpanOverflowed = false;
  }

  // Still idle here means the window was quiet. It joins the pre-roll, which is trimmed from the
  // front to its last rescuePreRollSamples samples.
  if (!rescueSpanOpen) {
    rescuePreRollTail.insert(rescuePreRollTail.end(), window.begin(), window.end());
    const auto keep = static_cast<std::size_t>(table::rescuePreRollSamples);
    if (rescuePreRollTail.size() > keep) {
      rescuePreRollTail.erase(rescuePreRollTail.begin(),
                              rescuePreRollTail.end() - static_cast<std::ptrdiff_t>(keep));
    }
    return std::nullopt;
  }
  if (!rescueSpanOverflowed) {
    rescueSpanAudio.insert(rescueSpanAudio.end(), window.begin(), window.end());
    if (rescueSpanAudio.size() > static_cast<std::size_t>(table::rescueSpanCapSamples)) {
      // Too long to decode again: the rest of the span is only counted.
      rescueSpanOverflowed = true;
      rescueSpanAudio = {};
    }
  }
  // The closing quiet windows were appended above, so a kept span's audio ends with them.
  if (rescueSilentWindowRun >= table::rescueClosingQuietWindows) return closeSpan();
  return std::nullopt;
}

NemotronBlankSpan NemotronBlankRescueState::closeSpan() {
  NemotronBlankSpan span{.audio = std::move(rescueSpanAudio),
                         .startFrame = rescueSpanStartFrame,
                         .lastSpeechFrame = rescueSpanLastSpeechFrame,
                         .speechWindows = rescueSpanSpeechWindows,
                         .preRollFrames = rescueSpanPreRollFrames,
                         .overflowed = rescueSpanOverflowed};
  rescueSpanOpen = false;
  rescueSpanAudio = {};
  rescueSpanSpeechWindows = 0;
  rescueSilentWindowRun = 0;
  rescueSpanOverflowed = false;
  // With the pre-roll cleared, the next span starts with only the quiet windows seen after this
  // close.
  rescuePreRollTail = {};
  return span;
}

// Decodes the text one character at a time and returns at the first alphanumeric one; empty text
// gives false.
bool containsLexicalContent(std::string_view text) {
  std::size_t offset = 0;
  while (offset < text.size()) {
    if (platform::UnicodeText::isAlphanumeric(platform::UnicodeText::decode(text, offset))) return true;
  }
  return false;
}

}  // namespace quenvox
