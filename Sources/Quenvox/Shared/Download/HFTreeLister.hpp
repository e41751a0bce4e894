#pragma once

// Lists a repository folder on the hub at a revision: the paged tree listing of one folder,
// walking into the sub-folders the caller's predicate accepts, depth first in listing order.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Concurrency/CancellationToken.hpp"
#include "Platform/Http/HttpResponse.hpp"
#include "Platform/Http/HttpSession.hpp"
#include "Quenvox/Shared/Download/RemoteFile.hpp"

namespace quenvox::HFTreeLister {

// Whether an entry (its repository path; true for a folder) is taken or walked into.
using IncludePredicate = std::function<bool(const std::string& path, bool isFolder)>;
// Fetches one page: the body and the HTTP response.
using Transport = std::function<std::pair<std::string, platform::HttpResponse>(const std::string& address)>;

// How far one listing goes, each bound far beyond any real repository: a hub that passes one
// is not listing a repository, and the listing ends with the error that names it.
struct Limits {
  int maxFolderDepth = 64;                                // folders below the one asked for
  int maxPagesPerFolder = 1000;                           // pages of one folder
  int maxFolders = 10'000;                                // folders listed, the first included
  int maxPages = 100'000;                                 // pages of every folder together
  std::int64_t maxEntries = 1'000'000;                    // entries of every page together, counted
                                                          // while a page is read
  std::int64_t maxBodyBytes = std::int64_t{256} << 20;    // bytes of every page together
};

// The files of `startingAt` ("" for the repository root) and of every folder `include` accepts,
// in listing order. Throws ModelRegistry::Error for an address that cannot be formed,
// DownloadError (rateLimited for 429 and 503; downloadFailed carrying any other status outside
// 2xx as an HTTP error; htmlErrorResponse; invalidResponse for a body that is not a JSON array
// of objects, a file entry without a path, a folder entry that leads outside the repository, a
// next page that is no http or https address, or a listing past one of `limits`), or what the
// transport throws. A folder already listed in this call is not listed again, so listings that
// lead back into themselves end.
std::vector<RemoteFile> listTree(const std::string& repoRemotePath, const std::string& revision,
                                 const std::string& startingAt, const IncludePredicate& include,
                                 const Transport& fetch, const Limits& limits = {});

// The transport over a session: one GET per page, refused in offline mode, with the hub token
// for the hub's own host; a body above HFClient::maxInMemoryBodyBytes is
// DownloadError::invalidResponse.
Transport fetch(std::shared_ptr<const platform::HttpSession> session, platform::CancellationToken token = {});

}  // namespace quenvox::HFTreeLister
