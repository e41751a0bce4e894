#pragma once

// The blank-span rescue's watch over one stream. A cache-aware streaming transducer can answer
// nothing but blanks for a stretch of clearly audible speech; the rescue finds such stretches
// and decodes their audio a second time from fresh state. It follows the stream's loudness in
// windows of one encoder frame (1280 samples, 80 ms, numbered from the start of the stream):
//
//   idle   quiet windows feed the pre-roll (the last 3840 samples)
//   open   a loud window opens a span, which keeps the pre-roll and every window after it, up
//          to 240000 samples (past that the span keeps nothing and is never decoded again)
//   idle   two quiet windows in a row close the span, which is handed back
//
// A closed span is worth a second pass when it held two loud windows or more, kept its audio,
// and no token with letters or digits was timed within it (see transcribed).

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "Quenvox/ASR/Shared/TokenTiming.hpp"

namespace quenvox {

// A span of speech as it closed.
struct NemotronBlankSpan {
  std::vector<float> audio;  // the pre-roll, then every window since the span opened
  std::int64_t startFrame = 0;       // the first loud window
  std::int64_t lastSpeechFrame = 0;  // the last loud window
  std::int64_t speechWindows = 0;    // loud windows
  std::int64_t preRollFrames = 0;    // whole windows of pre-roll at the start of `audio`
  bool overflowed = false;           // grew past the cap: `audio` is empty

  // Kept whole and loud for two windows or more.
  bool rescuable() const;
  // Whether a token with letters or digits starts from one window before the first loud
  // window to five windows after the last one.
  bool transcribed(const std::vector<TokenTiming>& timings) const;
  // The windows the second pass covers: from the pre-roll's first to the one after the last
  // loud window.
  std::int64_t passStartFrame() const { return startFrame - preRollFrames; }
  std::int64_t passEndFrame() const { return lastSpeechFrame + 1; }
  // The audio zero-padded to whole chunks of `chunkSamples`, plus one chunk of silence.
  std::vector<float> paddedAudio(std::int64_t chunkSamples) const;

  bool operator==(const NemotronBlankSpan&) const = default;
};

struct NemotronBlankRescueState {
  std::int64_t rescueFrameCursor = 0;  // the stream's next window; advanced by the caller
  bool rescueSpanOpen = false;
  std::int64_t rescueSpanStartFrame = 0;
  std::int64_t rescueSpanLastSpeechFrame = 0;
  std::int64_t rescueSpanSpeechWindows = 0;
  std::int64_t rescueSpanPreRollFrames = 0;
  std::int64_t rescueSilentWindowRun = 0;  // quiet windows since the span's last loud one
  std::vector<float> rescueSpanAudio;
  bool rescueSpanOverflowed = false;
  std::vector<float> rescuePreRollTail;  // quiet samples while no span is open, at most 3840
  bool inBlankRescue = false;            // a second pass is running
  std::int64_t detectedBlankSpanCount = 0;  // closed spans found without words
  std::int64_t blankRescueCount = 0;        // second passes that found words

  // The whole windows of a chunk whose first window is `chunkStartFrame` (a trailing partial
  // window is not looked at), in order; returns the spans they closed, in order.
  std::vector<NemotronBlankSpan> trackChunk(std::span<const float> chunk, std::int64_t chunkStartFrame,
                                            float rmsThreshold);
  // One window of the stream, numbered `frame`: quiet when its root mean square is below
  // `rmsThreshold`. Returns the span it closed, if any.
  std::optional<NemotronBlankSpan> trackWindow(std::span<const float> window, std::int64_t frame, float rmsThreshold);
  // Closes the open span and returns it; the tracker goes back to idle with an empty pre-roll.
  // The span's start, last loud window and pre-roll stay readable until the next span opens.
  NemotronBlankSpan closeSpan();

  bool operator==(const NemotronBlankRescueState&) const = default;
};

// Whether the text holds a letter, a mark or a digit of any script.
bool containsLexicalContent(std::string_view text);

}  // namespace quenvox
