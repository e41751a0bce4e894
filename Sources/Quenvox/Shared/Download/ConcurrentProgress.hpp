#pragma once

// Aggregates files that download at the same time into one bytes-weighted progress fraction
// that never goes backwards. Records are made, and the handler called, under one lock, so they
// never interleave; the handler must return quickly and not call back in.

#include <cstdint>
#include <map>
#include <mutex>

#include "Quenvox/Shared/Download/ProgressReporter.hpp"

namespace quenvox {

class ConcurrentProgress {
 public:
  // `totalBytes` sums the listed sizes (negative ones as 0).
  ConcurrentProgress(ProgressReporter reporter, std::int64_t totalBytes, int totalFiles);

  // The byte callback of the file at that index in the download's list; none without a handler.
  FileDownloader::OnBytes liveBytesCallback(int fileIndex);
  // Records a finished file, whatever its outcome; returns the number finished so far.
  int fileCompleted(int fileIndex, std::int64_t size);

 private:
  struct Counters {
    std::map<int, std::int64_t> inFlightBytes;
    std::int64_t completedBytes = 0;
    int completedFiles = 0;
    double maxFraction = 0.0;
  };

  void emitLocked(int phaseFiles);

  std::mutex lock_;
  Counters state_;
  const ProgressReporter reporter_;
  const std::int64_t totalBytes_;
  const int totalFiles_;
};

}  // namespace quenvox
