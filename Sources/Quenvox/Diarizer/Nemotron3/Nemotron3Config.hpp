#pragma once

// The geometry and cache constants of one Nemotron 3 diarizer export. Counts are encoder
// frames (8 mel frames, 80 ms) unless named otherwise; output frames are 10 ms.
//
//   auto config = Nemotron3Config::preset("fast32-split");   // or Nemotron3Config::fast()

#include <optional>
#include <string>
#include <string_view>

namespace quenvox::nemotron3 {

struct Nemotron3Config {
  // Fixed by the network.
  int numSpeakers = 8;         // speaker columns of every prediction array
  int preEncoderDims = 512;    // width of one pre-encoder embedding
  int subsamplingFactor = 8;   // mel frames per encoder frame
  int melFeatures = 128;       // width of one mel frame
  int sampleRate = 16000;      // Hz
  int upsampleFactor = 8;      // output frames per encoder frame

  int chunkLen = 0;             // core encoder frames per chunk
  int chunkLeftContext = 0;     // left-context encoder frames
  int chunkRightContext = 0;    // right-context encoder frames
  int fifoLen = 0;              // FIFO capacity
  int spkcacheLen = 0;          // speaker-cache capacity
  int spkcacheUpdatePeriod = 0; // fewest frames moved from the FIFO into the cache at once
  float silenceThreshold = 0.2f;  // carried, not read
  float predScoreThreshold = 0.25f;
  float scoresBoostLatest = 0.05f;
  float strongBoostRate = 0.75f;
  float weakBoostRate = 1.5f;
  float minPosScoresRate = 0.5f;
  int spkcacheSilFramesPerSpk = 1;
  int maxIndex = 99999;         // marks an empty slot of the cache selection
  bool debugMode = false;       // carried, not read
  std::string modelFileName;    // the compiled bundle
  bool splitGraph = false;      // projection outside the model, packed input

  bool operator==(const Nemotron3Config&) const = default;

  int chunkEncFrames() const { return chunkLen + chunkLeftContext + chunkRightContext; }
  int chunkMelFrames() const { return chunkEncFrames() * subsamplingFactor; }
  int packedFrames() const { return spkcacheLen + fifoLen + chunkEncFrames(); }
  static constexpr float outputFrameSeconds = 0.01f;
  double chunkSeconds() const { return chunkLen * subsamplingFactor * 0.01; }
  double latencySeconds() const { return (chunkLen + chunkRightContext) * subsamplingFactor * 0.01; }
  // Folder of the bundle in the model repository: "split" or "monolithic/v2".
  std::string hubSubdirectory() const { return splitGraph ? "split" : "monolithic/v2"; }

  static const Nemotron3Config& offline();
  static const Nemotron3Config& low();
  static const Nemotron3Config& veryLow();
  static const Nemotron3Config& ultraLow();
  static const Nemotron3Config& fast();
  static const Nemotron3Config& efficient();
  static const Nemotron3Config& fast24();
  static const Nemotron3Config& fast32();
  static const Nemotron3Config& fast128();

  // A preset by its lookup name ("offline", "low", "verylow", "ultra", "fast", "fast24",
  // "fast32", "fast128", "efficient" and the split-graph names such as "fast32-split"), each
  // also with "-int8" appended for its 8-bit bundle; nothing for any other name.
  static std::optional<Nemotron3Config> preset(std::string_view name);
};

}  // namespace quenvox::nemotron3
