#pragma once

// A model hub on 127.0.0.1 for the download tests: repositories of files, listed through the
// paged tree interface and served through the per-file interface with ranges and validators.
// While it lives the registry points at it (so the public hub is never contacted); downloads
// given its config() or clock pause on a manual clock that records the pauses and never waits.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Quenvox/ModelRegistry.hpp"
#include "Quenvox/Shared/Download/DownloadConfig.hpp"
#include "Support/LocalHttpServer.hpp"
#include "Support/ManualClock.hpp"
#include "Support/ScopedSetting.hpp"

namespace quenvoxtests {

class FakeHub {
 public:
  struct File {
    std::string body;
    testsupport::LocalHttpServer::Validators validators;
    // The listed "size": the body's length unless set; nothing to list it without a size.
    std::optional<std::optional<std::int64_t>> listedSize;
  };

  testsupport::LocalHttpServer server;
  // The registry's base address cannot be cleared; the one in place before comes back.
  const testsupport::ScopedSetting<std::string (*)(), void (*)(std::string), std::string> registry{
      quenvox::ModelRegistry::baseURL, quenvox::ModelRegistry::setBaseURL, server.url("")};
  const std::shared_ptr<testsupport::ManualClock> clock =
      std::make_shared<testsupport::ManualClock>(testsupport::ManualClock::Sleeping::advancesTime);

  // The default limits, pausing on the hub's clock.
  quenvox::DownloadConfig config() const;

  // Adds a file of repository `repo` ("Quenworks/<name>") at `revision`, listed and served.
  void addFile(const std::string& repo, const std::string& path, File file, const std::string& revision = "main");
  void addFile(const std::string& repo, const std::string& path, const std::string& body,
               const std::string& revision = "main");
  // Adds every file below the local `folder`, at `prefix` + "/" + its path inside the folder
  // (at that path alone for an empty prefix).
  void addFolder(const std::string& repo, const std::filesystem::path& folder, const std::string& prefix = "");
  // A folder entry the listing shows that leads to another listed folder (for loops).
  void addFolderEntry(const std::string& repo, const std::string& folder, const std::string& entryPath,
                      const std::string& revision = "main");
  // Entries per listing page.
  void setPageSize(std::size_t entries);

  // "/<repo>/resolve/<revision>/<path>" and "/api/models/<repo>/tree/<revision>[/<folder>]".
  static std::string resolvePath(const std::string& repo, const std::string& path, const std::string& revision = "main");
  static std::string treePath(const std::string& repo, const std::string& folder, const std::string& revision = "main");

  // The pauses the retry policy asked for on the hub's clock, in seconds, in order.
  std::vector<double> pauses() const;

 private:
  struct Repository {
    std::map<std::string, File> files;
    std::map<std::string, std::vector<std::string>> extraFolders;  // folder -> directory entries
  };

  void publishFolder(const std::string& repo, const std::string& revision, const std::string& folder);
  testsupport::LocalHttpServer::Response listing(const std::string& key, const std::string& folder,
                                                 const testsupport::LocalHttpServer::Request& request);

  mutable std::mutex lock_;
  std::map<std::string, Repository> repositories_;  // "<repo>@<revision>"
  std::size_t pageSize_ = 1000;
};

}  // namespace quenvoxtests
