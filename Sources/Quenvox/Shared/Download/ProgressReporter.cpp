/*
 * Builds per-file byte callbacks that turn the bytes held so far into a weighted download fraction
 * for the handler.
 */
#include "Quenvox/Shared/Download/ProgressReporter.hpp"

#include <algorithm>

namespace quenvox {

FileDownloader::OnBytes ProgressReporter::liveBytesCallback(std::int64_t baseBytes, std::int64_t totalBytes,
                                                            int fileIndex, int totalFiles) const {
  if (!handler) return nullptr;
  return [handler = handler, weight = downloadPhaseWeight, baseBytes, totalBytes, fileIndex, totalFiles](
             std::int64_t bytes, std::int64_t) {
    const std::int64_t held = baseBytes + bytes;
    // No report without a known total; with totalBytes 200, baseBytes 100 and 50 bytes, the
    // fraction is 0.75, capped at 1.
    if (totalBytes < 1) return;
    const double fraction =
        totalFiles < 1 ? 1.0 : std::min(1.0, static_cast<double>(held) / static_cast<double>(totalBytes));
    handler(DownloadProgress{weight * fraction, DownloadPhase::downloading(fileIndex, totalFiles)});
  };
}

}  // namespace quenvox
