/*
 * Turns one chunk of samples into the encoder's mel input. The shared front end computes the frame
 * count, a new [1, nMels, T] float32 array is allocated on each call, and the front end writes its
 * band-major output straight into that array's storage.
 */
#include "Quenvox/ASR/Parakeet/Streaming/Nemotron/NemotronMelExtractor.hpp"

#include "Quenvox/ASR/Parakeet/Streaming/Nemotron/NemotronStreamingTable.hpp"

namespace quenvox {

namespace table = NemotronStreamingTable;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

NemotronMelExtractor::NemotronMelExtractor(std::shared_ptr<AudioMelSpectrogram> mel, std::int64_t nMels,
                                           std::int64_t hopLength)
    : mel_(std::move(mel)), nMels_(nMels), hopLength_(hopLength) {}

// Sizes the front end for the export's band count; the stored hop comes from the family table.
NemotronMelExtractor NemotronMelExtractor::standard(std::int64_t nMels) {
  auto mel = std::make_shared<AudioMelSpectrogram>(table::melConfiguration(static_cast<int>(nMels)));
  return NemotronMelExtractor(std::move(mel), nMels, table::hopLength);
}

std::shared_ptr<MLMultiArray> NemotronMelExtractor::melSpectrogram(std::span<const float> samples) {
  // For a 2240 ms chunk of 35840 samples this gives 1 + (35840 + 112) / 160 = 1 + 224 = 225
  // frames, using integer division.
  const auto frames = mel_->flatFrameCounts(static_cast<std::int64_t>(samples.size())).numFrames;
  auto output = MLMultiArray::make({1, nMels_, frames}, MLMultiArrayDataType::float32);
  // The front end's band-major layout is the model's channel-first one: band m, frame t at
  // m x T + t.
  mel_->computeFlatInto(samples, 0.0f, std::span<float>(static_cast<float*>(output->dataPointer()),
                                                        static_cast<std::size_t>(output->count())));
  return output;
}

}  // namespace quenvox
