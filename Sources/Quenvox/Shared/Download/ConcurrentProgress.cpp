/*
 * Merges the byte callbacks and completions of files that download at the same time into one
 * progress fraction, scaled by the reporter's download phase weight. Each file's live byte count
 * stays in a map keyed by its file index until the file completes. Its count then gives way to the
 * file's size in the completed total. Every change and every emission happens under the lock.
 */
#include "Quenvox/Shared/Download/ConcurrentProgress.hpp"

#include <algorithm>

namespace quenvox {

ConcurrentProgress::ConcurrentProgress(ProgressReporter reporter, std::int64_t totalBytes, int totalFiles)
    : reporter_(std::move(reporter)), totalBytes_(totalBytes), totalFiles_(totalFiles) {}

FileDownloader::OnBytes ConcurrentProgress::liveBytesCallback(int fileIndex) {
  if (!reporter_.handler) return nullptr;
  return [this, fileIndex](std::int64_t bytes, std::int64_t) {
    // Without known sizes only finished files move the progress.
    if (totalBytes_ <= 0) return;
    const std::lock_guard guard(lock_);
    state_.inFlightBytes[fileIndex] = bytes;
    emitLocked(state_.completedFiles);
  };
}

int ConcurrentProgress::fileCompleted(int fileIndex, std::int64_t size) {
  const std::lock_guard guard(lock_);
  // The live count is dropped before the size is added, so a finished file never counts twice.
  state_.inFlightBytes.erase(fileIndex);
  state_.completedBytes += std::max<std::int64_t>(size, 0);
  state_.completedFiles += 1;
  emitLocked(state_.completedFiles);
  return state_.completedFiles;
}

void ConcurrentProgress::emitLocked(int phaseFiles) {
  std::int64_t done = state_.completedBytes;
  for (const auto& [index, bytes] : state_.inFlightBytes) done += bytes;
  double fraction = 1.0;
  if (totalFiles_ >= 1) {
    fraction = totalBytes_ < 1 ? static_cast<double>(phaseFiles) / static_cast<double>(totalFiles_)
                               : static_cast<double>(done) / static_cast<double>(totalBytes_);
    fraction = std::min(fraction, 1.0);
  }
  // Example: with totalBytes 1000, 400 bytes completed plus 100 in flight and a weight of 0.8, the
  // fraction is 0.5 and the candidate is 0.4. When totalBytes is below 1, finished files count
  // instead, so 2 of 4 gives 0.5. A lower candidate, such as one from a file that finished with
  // fewer bytes than it reported live, reports the earlier maximum.
  const double candidate = reporter_.downloadPhaseWeight * fraction;
  if (candidate >= state_.maxFraction) state_.maxFraction = candidate;
  if (reporter_.handler) {
    reporter_.handler(DownloadProgress{state_.maxFraction, DownloadPhase::downloading(phaseFiles, totalFiles_)});
  }
}

}  // namespace quenvox
