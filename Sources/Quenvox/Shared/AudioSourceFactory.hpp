#pragma once

// Builds disk-backed sample sources by streaming an audio file through decoding, channel
// averaging and rate conversion block by block into a temporary file, so the decoded input
// is never held whole in memory. The temporary file is removed on every failure.

#include <filesystem>

#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/Shared/DiskBackedAudioSampleSource.hpp"

namespace quenvox {

class AudioSourceFactory {
 public:
  struct DiskBackedSource {
    DiskBackedAudioSampleSource source;
    double loadDuration;  // seconds from the call to the finished mapping
  };

  AudioSourceFactory();

  // Throws AudioSourceError::processingFailed with the reason.
  DiskBackedSource makeDiskBackedSource(const std::filesystem::path& from, int targetSampleRate) const;

 private:
  AppLogger logger_;
};

}  // namespace quenvox
