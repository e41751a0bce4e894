// The Nemotron 3 diarizer over its doubles: whole recordings with and without a speech mask,
// streams in pieces, whole and streamed alike on both model variants, and segments.

#include <gtest/gtest.h>

#include <random>

#include "Nemotron3Doubles.hpp"
#include "Quenvox/Diarizer/Nemotron3/Nemotron3Diarizer.hpp"
#include "Platform/NeuralRuntime/MLModelError.hpp"
#include "Quenvox/Diarizer/Nemotron3/Nemotron3Error.hpp"
#include "Support/ExpectError.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace nemotron3diarizertests {

using quenvox::nemotron3::Nemotron3ChunkResult;
using quenvox::nemotron3::Nemotron3Config;
using quenvox::nemotron3::Nemotron3Diarizer;
using quenvox::nemotron3::Nemotron3Error;
using quenvox::nemotron3::Nemotron3Models;
using quenvox::nemotron3::Nemotron3Segment;

// `options` is built before `diarizer`, and `write` puts the export into the folder before loading
// it; `options.record` is shared with the doubles, so `calls()` counts model predictions.
struct DiarizerBench {
  testsupport::TemporaryDirectory folder;
  nemotron3doubles::ExportOptions options;
  Nemotron3Diarizer diarizer;

  explicit DiarizerBench(const Nemotron3Config& config, nemotron3doubles::ExportOptions exportOptions = {})
      : options(std::move(exportOptions)), diarizer(config, write(folder, config, options)) {}
  static Nemotron3Models write(const testsupport::TemporaryDirectory& folder, const Nemotron3Config& config,
                               const nemotron3doubles::ExportOptions& options) {
    nemotron3doubles::writeExport(folder.path(), config, options);
    return Nemotron3Models::load(config, folder.path());
  }
  int calls() const { return options.record->calls; }

  // The stream's results, the audio appended in the given pieces with processing after each.
  std::vector<float> streamed(const std::vector<float>& audio, const std::vector<std::size_t>& pieces,
                              std::vector<int>* frameCounts = nullptr) {
    // Resetting first means every run starts from a fresh state and an open stream.
    diarizer.reset();
    std::vector<float> probabilities;
    const auto collect = [&](const std::vector<Nemotron3ChunkResult>& results) {
      for (const auto& result : results) {
        probabilities.insert(probabilities.end(), result.probabilities.begin(), result.probabilities.end());
        if (frameCounts) frameCounts->push_back(result.frameCount);
      }
    };
    std::size_t at = 0;
    for (const auto piece : pieces) {
      // The last piece is clamped to the samples that remain, so piece sizes that add up to more
      // than the audio are harmless.
      const auto n = std::min(piece, audio.size() - at);
      diarizer.appendAudio(std::span(audio).subspan(at, n));
      at += n;
      collect(diarizer.processBufferedAudio());
    }
    // Finishing flushes whatever buffered audio has not produced results yet.
    collect(diarizer.finishStream());
    return probabilities;
  }
};

// Fixed-seed piece sizes from 1 to 4000 samples, added until they reach the total; the last piece
// may overshoot, and `streamed` clamps it.
std::vector<std::size_t> randomPieces(std::size_t total, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::size_t> pieces;
  for (std::size_t at = 0; at < total; at += pieces.back()) pieces.push_back(1 + random() % 4000);
  return pieces;
}

TEST(Nemotron3Diarizer, WholeRecordings) {
  DiarizerBench bench(Nemotron3Config::fast());
  auto& diarizer = bench.diarizer;

  // Empty audio yields no frames, no chunks and no model calls.
  const auto empty = diarizer.processComplete({});
  EXPECT_EQ(empty.frameCount, 0);
  EXPECT_TRUE(empty.probabilities.empty());
  EXPECT_EQ(diarizer.lastProfile().chunkCount + diarizer.lastProfile().skippedChunks, 0);
  EXPECT_EQ(bench.calls(), 0);

  // 1 s: 101 frames in two chunks of 72 core frames.
  const auto audio = nemotron3doubles::speechLikeAudio(16000);
  const auto second = diarizer.processComplete(audio);
  EXPECT_EQ(second.frameCount, 101);
  EXPECT_EQ(second.probabilities.size(), 101u * 8);
  EXPECT_EQ(diarizer.lastProfile().chunkCount, 2);
  EXPECT_EQ(bench.calls(), 2);
  EXPECT_GT(diarizer.lastProfile().totalSeconds, 0.0);
  EXPECT_EQ(diarizer.state().fifoLength, 9 + 4);  // the last chunk's core ran into the audio's end

  // A mask of no speech skips every model call: zeros of the full length.
  const auto silent = diarizer.processComplete(audio, std::vector<bool>(101, false));
  EXPECT_EQ(silent.frameCount, 101);
  EXPECT_EQ(silent.probabilities, std::vector<float>(101 * 8, 0.0f));
  EXPECT_EQ(diarizer.lastProfile().chunkCount, 0);
  EXPECT_EQ(diarizer.lastProfile().skippedChunks, 2);
  EXPECT_EQ(bench.calls(), 2);
  EXPECT_EQ(diarizer.state().fifoLength, 0);

  // A mask that ends within the first chunk: the second chunk's core lies beyond it.
  std::vector<bool> shortMask(50, false);
  shortMask[40] = true;
  const auto masked = diarizer.processComplete(audio, shortMask);
  EXPECT_EQ(diarizer.lastProfile().chunkCount, 1);
  EXPECT_EQ(diarizer.lastProfile().skippedChunks, 1);
  // The first chunk's output matches the unmasked run exactly, and everything after it is zero.
  EXPECT_TRUE(std::equal(masked.probabilities.begin(), masked.probabilities.begin() + 72 * 8, second.probabilities.begin()));
  EXPECT_TRUE(std::all_of(masked.probabilities.begin() + 72 * 8, masked.probabilities.end(), [](float p) { return p == 0; }));
}

TEST(Nemotron3Diarizer, StreamsInPiecesAndRefusesAudioAfterTheEnd) {
  DiarizerBench bench(Nemotron3Config::fast());
  auto& diarizer = bench.diarizer;
  const auto audio = nemotron3doubles::speechLikeAudio(32000);
  std::vector<int> frameCounts;
  // Two seconds of audio fed in fixed-seed random pieces gives 201 frames in total.
  const auto probabilities = bench.streamed(audio, randomPieces(audio.size(), 3), &frameCounts);
  int total = 0;
  for (const int count : frameCounts) total += count;
  EXPECT_EQ(total, 201);
  EXPECT_EQ(diarizer.streamedFrameCount(), 201);
  EXPECT_EQ(probabilities.size(), 201u * 8);
  // A second finish has nothing left to return.
  EXPECT_TRUE(diarizer.finishStream().empty());

  // Once the stream is finished, appending throws `invalidState` and processing returns nothing;
  // only `reset()` reopens the stream, and it zeroes the frame count.
  const auto error = testsupport::expectError<Nemotron3Error>([&] { diarizer.appendAudio(audio); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), Nemotron3Error::Kind::invalidState);
  EXPECT_TRUE(diarizer.processBufferedAudio().empty());
  EXPECT_EQ(diarizer.streamedFrameCount(), 201);
  diarizer.reset();
  EXPECT_NO_THROW(diarizer.appendAudio(audio));
  EXPECT_EQ(diarizer.streamedFrameCount(), 0);
}

TEST(Nemotron3Diarizer, WholeAndStreamedGiveTheSameProbabilitiesOnBothVariants) {
  // 10 s through a 24-row cache and a 6-row FIFO: spills and compressions on the way.
  const auto audio = nemotron3doubles::speechLikeAudio(160000);
  for (const bool split : {false, true}) {
    SCOPED_TRACE(split ? "split graph" : "monolithic");
    DiarizerBench bench(nemotron3doubles::smallConfig(split));
    const auto whole = bench.diarizer.processComplete(audio);
    // Ten seconds gives 1001 frames, and the small cache must have been compressed along the way.
    EXPECT_EQ(whole.frameCount, 1001);
    EXPECT_TRUE(bench.diarizer.state().spkcacheCompressed);
    const auto wholeState = bench.diarizer.state();
    // Streaming must match the whole-recording probabilities bit for bit and end in the same
    // state, whether the audio comes in random pieces or as a single piece.
    EXPECT_EQ(bench.streamed(audio, randomPieces(audio.size(), 11)), whole.probabilities);
    EXPECT_EQ(bench.diarizer.state(), wholeState);
    EXPECT_EQ(bench.streamed(audio, {audio.size()}), whole.probabilities);
  }
}

TEST(Nemotron3Diarizer, AFailedRecordingKeepsTheProfileOfTheLastOne) {
  // The faulty bundle allows one prediction and fails after that, so the half-second recording
  // (one chunk, 51 frames) succeeds and the next one throws.
  DiarizerBench bench(Nemotron3Config::fast(), {.failAfterPredictions = 1});
  auto& diarizer = bench.diarizer;
  EXPECT_EQ(diarizer.processComplete(nemotron3doubles::speechLikeAudio(8000)).frameCount, 51);
  EXPECT_EQ(diarizer.lastProfile().chunkCount, 1);
  EXPECT_TRUE(testsupport::expectError<platform::MLModelError>(
      [&] { diarizer.processComplete(nemotron3doubles::speechLikeAudio(16000)); }));
  // The failed recording leaves the previous profile in place.
  EXPECT_EQ(diarizer.lastProfile().chunkCount, 1);

  // A chunk prepared by the caller runs on the current state, outside the stream.
  DiarizerBench healthy(Nemotron3Config::fast());
  // A single step gives 72 frames and leaves 9 rows in the FIFO, without touching the stream's
  // frame count.
  const auto result = healthy.diarizer.step(std::vector<float>(104 * 128, 0.5f), 104, 0, 32);
  EXPECT_EQ(result.frameCount, 72);
  EXPECT_EQ(healthy.diarizer.state().fifoLength, 9);
  EXPECT_EQ(healthy.diarizer.streamedFrameCount(), 0);
}

TEST(Nemotron3Diarizer, Segments) {
  // Probabilities are laid out frame-major, 2 speakers per frame: speaker 0 is active in frames
  // 10–13 and 20–29, and speaker 1 in frames 20–39 except frame 35.
  std::vector<float> probabilities(40 * 2, 0.0f);
  for (int f = 10; f < 14; ++f) probabilities[static_cast<std::size_t>(f) * 2] = 0.9f;
  for (int f = 20; f < 30; ++f) probabilities[static_cast<std::size_t>(f) * 2] = 0.9f;
  for (int f = 20; f < 40; ++f) probabilities[static_cast<std::size_t>(f) * 2 + 1] = 0.6f;
  probabilities[35 * 2 + 1] = 0.5f;  // equal to the threshold: inactive
  // The arguments are a 0.5 threshold that must be exceeded, 0.01 s frames and a 0.05 s minimum
  // length: speaker 0's 0.04 s run from frame 10 is dropped.
  const auto found = Nemotron3Diarizer::segments(probabilities, 40, 2, 0.5f, 0.01f, 0.05f);
  // Seconds are frame length x frame index in 32-bit float.
  const auto at = [](int frame) { return 0.01f * static_cast<float>(frame); };
  const std::vector<Nemotron3Segment> expected{{0, at(20), at(30)}, {1, at(20), at(35)}};
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0], expected[0]);
  EXPECT_EQ(found[1], expected[1]);  // the run 0.36-0.40 is 0.04 s: dropped
  // With no minimum length, all four runs are kept.
  EXPECT_EQ(Nemotron3Diarizer::segments(probabilities, 40, 2, 0.5f, 0.01f, 0.0f).size(), 4u);
  // A frame count past the values reads nothing beyond them.
  EXPECT_EQ(Nemotron3Diarizer::segments(probabilities, 1000, 2, 0.5f, 0.01f, 0.05f), found);
}

}  // namespace nemotron3diarizertests
