/*
 * Serves a fake model hub from a local HTTP server. addFile records each file per repository and
 * revision and routes its resolve address to a ranged answer. It then publishes a tree listing for
 * the file's folder and for every ancestor up to the root. Each listing is built from the recorded
 * files and extra folder entries at the moment of the request, so files added later appear in
 * folders that were already published. Listings are paged by a cursor in the query, with a Link
 * header to the next page, and a mutex guards the recorded repositories and page size that the
 * adding calls and the listing handler share.
 */
#include "QuenvoxDownloadTests/FakeHub.hpp"

#include <nlohmann/json.hpp>

#include <set>

#include "Support/TemporaryDirectory.hpp"


namespace quenvoxtests {

using testsupport::LocalHttpServer;

namespace {

// Returns everything before the last slash, or an empty string for a top-level path. For example,
// "a/b/c.bin" gives "a/b" and "c.bin" gives "".
std::string parentOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

// Only the clock is set, so every other limit keeps DownloadConfig's default and retry pauses are
// recorded on the manual clock.
quenvox::DownloadConfig FakeHub::config() const { return {.clock = clock}; }

std::string FakeHub::resolvePath(const std::string& repo, const std::string& path, const std::string& revision) {
  return "/" + repo + "/resolve/" + revision + "/" + path;
}

std::string FakeHub::treePath(const std::string& repo, const std::string& folder, const std::string& revision) {
  return "/api/models/" + repo + "/tree/" + revision + (folder.empty() ? "" : "/" + folder);
}

void FakeHub::addFile(const std::string& repo, const std::string& path, const std::string& body,
                      const std::string& revision) {
  addFile(repo, path, File{body, {}, {}}, revision);
}

void FakeHub::addFile(const std::string& repo, const std::string& path, File file, const std::string& revision) {
  {
    const std::lock_guard guard(lock_);
    // Repositories are keyed "repo@revision", so one repo keeps a separate file set per revision.
    // Adding the same path twice replaces its file.
    repositories_[repo + "@" + revision].files[path] = file;
  }
  // The body and validators are copied into the handler, so serving the file reads nothing from
  // the guarded map.
  server.route(resolvePath(repo, path, revision), [body = file.body, validators = file.validators](
                                                       const LocalHttpServer::Request& request) {
    return LocalHttpServer::ranged(request, body, validators);
  });
  // Publishes the file's folder and then each ancestor, ending with the root. For example,
  // "a/b/c.bin" publishes "a/b", then "a", then "".
  for (std::string folder = parentOf(path);; folder = parentOf(folder)) {
    publishFolder(repo, revision, folder);
    if (folder.empty()) break;
  }
}

void FakeHub::addFolder(const std::string& repo, const std::filesystem::path& folder, const std::string& prefix) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    // generic_string gives a relative path with forward slashes on every platform, the same form
    // addFile and the listing compare against.
    const std::string path = std::filesystem::relative(entry.path(), folder).generic_string();
    addFile(repo, prefix.empty() ? path : prefix + "/" + path, testsupport::readFile(entry.path()));
  }
}

void FakeHub::addFolderEntry(const std::string& repo, const std::string& folder, const std::string& entryPath,
                             const std::string& revision) {
  {
    const std::lock_guard guard(lock_);
    // The entry is listed as a directory of `folder` even though no file lies behind it.
    repositories_[repo + "@" + revision].extraFolders[folder].push_back(entryPath);
  }
  publishFolder(repo, revision, folder);
}

void FakeHub::setPageSize(std::size_t entries) {
  const std::lock_guard guard(lock_);
  pageSize_ = entries;
}

std::vector<double> FakeHub::pauses() const {
  std::vector<double> seconds;
  for (const auto pause : clock->pauses()) seconds.push_back(std::chrono::duration<double>(pause).count());
  return seconds;
}

void FakeHub::publishFolder(const std::string& repo, const std::string& revision, const std::string& folder) {
  const std::string key = repo + "@" + revision;
  // The route captures only the key and folder, so each request lists the repository as it stands
  // at that moment.
  server.route(treePath(repo, folder, revision),
               [this, key, folder](const LocalHttpServer::Request& request) { return listing(key, folder, request); });
}

LocalHttpServer::Response FakeHub::listing(const std::string& key, const std::string& folder,
                                           const LocalHttpServer::Request& request) {
  nlohmann::json entries = nlohmann::json::array();
  std::size_t pageSize = 0;
  {
    const std::lock_guard guard(lock_);
    pageSize = pageSize_;
    const auto& repository = repositories_[key];
    std::set<std::string> folders;
    for (const auto& [path, file] : repository.files) {
      if (parentOf(path) == folder) {
        nlohmann::json entry{{"type", "file"}, {"path", path}, {"oid", "x"}};
        // When the outer listedSize is set, it overrides the body length, and an inner nullopt
        // leaves "size" out of the entry.
        const auto size = file.listedSize ? *file.listedSize : std::optional<std::int64_t>(file.body.size());
        if (size) entry["size"] = *size;
        entries.push_back(entry);
        continue;
      }
      // A deeper file makes its first folder below this one a directory entry.
      const std::string prefix = folder.empty() ? "" : folder + "/";
      if (!path.starts_with(prefix)) continue;
      const auto rest = path.substr(prefix.size());
      // Keeps only the next path component below the folder. For folder "a" and file "a/b/c/d.bin"
      // the entry is "a/b". The set removes duplicates and sorts the entries, and directories are
      // appended after all files.
      folders.insert(prefix + rest.substr(0, rest.find('/')));
    }
    if (const auto extra = repository.extraFolders.find(folder); extra != repository.extraFolders.end()) {
      folders.insert(extra->second.begin(), extra->second.end());
    }
    for (const auto& path : folders) entries.push_back({{"type", "directory"}, {"path", path}});
  }
  std::size_t cursor = 0;
  if (const auto at = request.target.find("cursor="); at != std::string::npos) {
    // The cursor is the index of the first entry on the page, read from the digits after
    // "cursor=", which is 7 characters long.
    cursor = std::stoul(request.target.substr(at + 7));
  }
  nlohmann::json page = nlohmann::json::array();
  for (std::size_t i = cursor; i < entries.size() && i < cursor + pageSize; ++i) page.push_back(entries[i]);
  LocalHttpServer::Response response;
  response.contentType = "application/json";
  response.body = page.dump();
  // A Link to the next cursor is added only while entries remain. With 5 entries and a page size
  // of 2, cursor 0 links to 2, cursor 2 links to 4, and cursor 4 has no link.
  if (cursor + pageSize < entries.size()) {
    response.headers.emplace_back("Link", "<" + server.url(request.path) + "?cursor=" +
                                              std::to_string(cursor + pageSize) + ">; rel=\"next\"");
  }
  return response;
}

}  // namespace quenvoxtests
