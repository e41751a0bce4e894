#pragma once

// The description an LS-EEND bundle carries of itself: the record under the creator-defined
// metadata entry "config", as JSON text whose keys may be snake case ("chunk_size") or camel
// case ("chunkSize"). It sizes the front end, the model's tensors and the timeline.

#include <cstdint>
#include <string>
#include <string_view>

namespace quenvox {

struct LSEENDMetadata {
  std::int64_t chunkSize = 0;         // output frames per model call
  float frameDurationSeconds = 0;     // one output frame
  std::int64_t maxSpeakers = 0;       // speaker columns of the probabilities
  std::int64_t sampleRate = 0;        // Hz
  std::int64_t maxNspks = 0;          // speaker slots of the decoder state
  std::int64_t hopLength = 0;         // samples between mel frames
  std::int64_t winLength = 0;         // mel window, samples
  std::int64_t nMels = 0;             // mel bands
  std::int64_t contextSize = 0;       // mel frames of left context per chunk
  std::int64_t subsampling = 0;       // mel frames per output frame
  std::int64_t convDelay = 0;         // output frames the model lags behind its input
  std::int64_t nUnits = 0;            // model width
  std::int64_t nHeads = 0;            // heads of the retention memories
  std::int64_t encNLayers = 0;
  std::int64_t decNLayers = 0;
  std::int64_t convKernelSize = 0;

  bool operator==(const LSEENDMetadata&) const = default;

  // Mel frames handed to one model call.
  std::int64_t melFrames() const { return (chunkSize - 1) * subsampling + 2 * contextSize + 1; }
  // The smallest power of two not below the window (0 for a window of 0 or less).
  std::int64_t nFFT() const;
  std::int64_t headDim() const { return nHeads == 0 ? 0 : nUnits / nHeads; }

  // Decodes the JSON text. Every one of the sixteen keys is required (integers for all but
  // frameDurationSeconds); keys matching no field are ignored. Throws platform::JSONError.
  static LSEENDMetadata decode(std::string_view json);
  // The sixteen camel-case keys in field order.
  std::string encode() const;

  // Refuses values no model has (counts below 1, a negative delay, a non-finite or
  // non-positive frame duration) and tensors beyond what memory should be asked for, with
  // LSEENDError::initializationFailed naming the field: the values size every allocation.
  void validate() const;
};

// "chunk_size" -> "chunkSize"; camel-case keys stay as they are.
std::string convertFromSnakeCase(std::string_view key);

}  // namespace quenvox
