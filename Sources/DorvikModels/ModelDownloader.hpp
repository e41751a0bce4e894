#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "DorvikCore/CatalogModel.hpp"
#include "DorvikModels/ModelStore.hpp"
#include "Platform/Concurrency/CancellationToken.hpp"

namespace dorvik {

// Fetches every file of one catalogue entry from its pinned download addresses into the store's
// staging folder, one file at a time, then has the installer check and move it into place. Only
// https is accepted, redirections included; only status 200 counts; a request gives up after
// 60 s without data; nothing is retried or resumed.
class ModelDownloader {
 public:
  // Cumulative bytes of the whole entry: the catalogue sizes of the files already fetched plus
  // the bytes of the current file so far. Never above the entry's total.
  using Progress = std::function<void(std::int64_t bytes)>;

  // `allowingInsecureLocalhost` also accepts plain http to 127.0.0.1 and localhost, for tests
  // against a local server; the application passes false.
  explicit ModelDownloader(bool allowingInsecureLocalhost);

  // Downloads and installs the entry; blocks until it is installed. Throws ModelDownloadError,
  // platform::CancellationError when `token` is cancelled, or a file-system failure. Staging is
  // deleted first (nothing is resumed) and again after any failure; an installed copy of the
  // entry is touched only once every new file has passed its checks. An install of the same
  // entry already running in this process is waited for; when it installed the entry, this
  // one is done.
  void install(const CatalogModel& entry, const ModelStore& store, const Progress& progress,
               const platform::CancellationToken& token = {}) const;

  // Whether an address may be fetched: https, or with the switch on http to the local machine.
  bool isAllowed(std::string_view address) const;

 private:
  bool allowInsecureLocalhost_;
};

}  // namespace dorvik
