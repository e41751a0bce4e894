#pragma once

// The 100-band natural-log mel frames of a 24 kHz prompt that condition the flow decoder:
// window 1024 (periodic Hann), hop 256, reflection padding of 512 on each side, magnitude
// spectrum, HTK bands over 0 to 12 kHz without area normalisation, floor 1e-7, ln. The window
// and filterbank are computed once per process and shared by every extractor; one extractor
// serves one call at a time (it owns its transform and buffers).

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace quenvox {

class LuxTtsMelExtractor {
 public:
  struct Tables {
    std::vector<float> hannWindow;          // nFFT values
    std::vector<float> melFilterbankFlat;   // nMels x (nFFT / 2 + 1), band major
  };

  LuxTtsMelExtractor();
  ~LuxTtsMelExtractor();
  LuxTtsMelExtractor(const LuxTtsMelExtractor&) = delete;
  LuxTtsMelExtractor& operator=(const LuxTtsMelExtractor&) = delete;

  // The sample count over the hop, halves rounded up; 0 for a negative count.
  static std::int64_t frameCount(std::int64_t sampleCount);

  // One list of nMels values per frame; none for fewer than 128 samples. Never throws for
  // the audio (only for memory).
  std::vector<std::vector<float>> extract(std::span<const float> audio);

  static const Tables& sharedTables();

 private:
  struct Transform;
  const Tables& tables_;
  std::unique_ptr<Transform> transform_;
};

}  // namespace quenvox
