#pragma once

// Turns the byte counts of files fetched one after another into download-phase progress,
// scaled into the share of the progress range the download phase occupies.

#include <cstdint>

#include "Quenvox/Shared/Download/DownloadProgress.hpp"
#include "Quenvox/Shared/Download/FileDownloader.hpp"

namespace quenvox {

struct ProgressReporter {
  DownloadProgressHandler handler;  // none: nothing is reported
  double downloadPhaseWeight = 1.0;

  // The byte callback of the file at `fileIndex` (the number of files before it), whose
  // predecessors hold `baseBytes`; none without a handler. Keeps no maximum: a transfer that
  // starts over lowers the fraction.
  FileDownloader::OnBytes liveBytesCallback(std::int64_t baseBytes, std::int64_t totalBytes, int fileIndex,
                                            int totalFiles) const;
};

}  // namespace quenvox
