/*
 * Lists the files of a hub folder by walking its paged tree listings with an explicit stack of
 * Folder records instead of recursion. Each loop turn does one of three things for the innermost
 * folder: takes the next entry of its current page, fetches its next page through the transport,
 * or pops it when no page remains. Taking an entry keeps accepted files and enters accepted
 * folders not yet listed. Page, entry and body-byte counters are shared by the whole walk and
 * checked against Limits, and depth and folder count are checked whenever a folder is entered.
 * fetch builds the default transport over a session.
 */
#include "Quenvox/Shared/Download/HFTreeLister.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <utility>

#include "Platform/Core/DomainError.hpp"
#include "Platform/Files/SafePath.hpp"
#include "Platform/Http/Url.hpp"
#include "Quenvox/ModelRegistry.hpp"
#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/Shared/Download/DownloadError.hpp"
#include "Quenvox/Shared/Download/HFClient.hpp"
#include "Quenvox/Shared/Download/HFTreePage.hpp"

namespace quenvox::HFTreeLister {

namespace {

const AppLogger& logger() {
  static const AppLogger shared("HFTreeLister");
  return shared;
}

// The root is the empty path and is shown as "repo root" in messages.
std::string label(const std::string& folder) { return folder.empty() ? std::string("repo root") : folder; }

// A status the listing cannot use: a rate limit, or any other answer but success.
void requireListing(int status, const std::string& folder) {
  // 503 is grouped with 429 as rateLimited, not reported as a failed listing.
  if (status == 429 || status == 503) {
    throw DownloadError::rateLimited(status, "Rate limited while " +
                                                 (folder.empty() ? std::string("listing files")
                                                                 : "listing files in " + folder) +
                                                 " (HTTP " + std::to_string(status) + ")");
  }
  if (status >= 200 && status <= 299) return;
  const std::string code = "(HTTP " + std::to_string(status) + ")";
  const std::string reason = status == 401 || status == 403 ? "access to the listing was refused " + code
                             : status == 404                ? "the listing was not found " + code
                                                            : "the listing failed " + code;
  // Every other status outside 2xx is wrapped as an HTTP-domain error inside downloadFailed, named
  // after the folder.
  throw DownloadError::downloadFailed(
      label(folder), std::make_exception_ptr(platform::DomainError(std::string(platform::ErrorDomain::http), status,
                                                                   reason)));
}

// One folder on its way through the walk: the page whose entries are being taken, and the
// address of the next.
struct Folder {
  // Repository path of the folder, "" for the root.
  std::string path;
  int depth = 0;
  // Address of the page to fetch next; empty once this folder's last page has been read.
  std::optional<std::string> nextPage;
  // Page addresses already fetched for this folder, used to notice a cursor that loops.
  std::set<std::string> requested;
  // Entries of the current page only, replaced by each fetch.
  std::vector<HFTreePage::Entry> entries;
  // Index of the next entry of `entries` to take.
  std::size_t taken = 0;
};

}  // namespace

std::vector<RemoteFile> listTree(const std::string& repoRemotePath, const std::string& revision,
                                 const std::string& startingAt, const IncludePredicate& include,
                                 const Transport& fetch, const Limits& limits) {
  std::vector<RemoteFile> result;
  std::set<std::string> foldersListed;  // every folder of this listing, nested ones included
  // What the whole listing has taken so far, against `limits`.
  int pages = 0;
  std::int64_t entries = 0;
  std::int64_t bodyBytes = 0;
  const auto passed = [&startingAt](const std::string& bound) {
    return DownloadError::invalidResponse("the listing of " + label(startingAt) + " goes past " + bound);
  };
  // The folders being walked, innermost last: a depth-first walk in listing order without
  // recursion, so that no hub can exhaust the stack.
  std::vector<Folder> walk;
  // Checks depth and folder count before anything is requested, then records the folder in
  // foldersListed at once, so a later entry naming it is skipped. With maxFolders 10,000, the
  // entry after the 10,000th throws because the set already holds 10,000.
  const auto enter = [&](std::string folder, int depth) {
    if (depth > limits.maxFolderDepth) {
      throw DownloadError::invalidResponse("the listing of " + folder + " lies more than " +
                                           std::to_string(limits.maxFolderDepth) + " folders deep");
    }
    // Clamping at 0 keeps a negative limit from turning into a huge size_t.
    if (foldersListed.size() >= static_cast<std::size_t>(std::max(limits.maxFolders, 0))) {
      throw passed(std::to_string(limits.maxFolders) + " folders");
    }
    std::string suffix = "tree/" + revision;
    if (!folder.empty()) suffix += "/" + folder;
    // The first page address comes from the registry, which throws when the address cannot be
    // formed.
    auto first = ModelRegistry::apiModels(repoRemotePath, suffix);
    foldersListed.insert(folder);
    // push_back may reallocate `walk` and invalidate every reference into it, so no reference
    // taken earlier is used after enter.
    walk.push_back(Folder{std::move(folder), depth, std::move(first), {}, {}, 0});
  };
  enter(startingAt, 0);

  while (!walk.empty()) {
    // Taken afresh each turn because enter may have moved the vector.
    Folder& folder = walk.back();
    if (folder.taken < folder.entries.size()) {
      // taken advances before the entry is used; the entry is moved from, as it is never read
      // again.
      HFTreePage::Entry& entry = folder.entries[folder.taken++];
      if (!entry.isFolder) {
        if (include(entry.path, false)) result.push_back(RemoteFile{std::move(entry.path), entry.size});
      } else if (include(entry.path, true) && !foldersListed.contains(entry.path)) {
        // A folder is requested in this repository only.
        if (!platform::SafePath::isSafeRelativePath(entry.path)) {
          throw DownloadError::invalidResponse("listed folder \"" + entry.path + "\" leads outside the repository");
        }
        enter(std::move(entry.path), folder.depth + 1);  // `folder` is not used after this
      }
      continue;
    }
    if (!folder.nextPage) {
      walk.pop_back();
      continue;
    }
    // Takes the address and clears it; it is set again from this page's Link header below.
    const std::string page = *std::exchange(folder.nextPage, std::nullopt);
    // A repeated cursor ends this folder with a warning instead of an error, keeping the entries
    // already taken.
    if (!folder.requested.insert(page).second) {
      logger().warning("Pagination cursor for " + label(folder.path) + " repeats " + page + "; stopping after " +
                       std::to_string(folder.requested.size()) + " page(s).");
      walk.pop_back();
      continue;
    }
    // Checked after the insert, so a limit of 1000 allows exactly 1000 pages and throws on the
    // next.
    if (folder.requested.size() > static_cast<std::size_t>(std::max(limits.maxPagesPerFolder, 0))) {
      throw DownloadError::invalidResponse("the listing of " + label(folder.path) + " goes on past " +
                                           std::to_string(limits.maxPagesPerFolder) + " pages");
    }
    // Counted before the request, so passing the limit costs no further fetch.
    if (++pages > limits.maxPages) throw passed(std::to_string(limits.maxPages) + " pages in all");
    const auto [body, response] = fetch(page);
    // The status is checked before the body is counted or parsed.
    requireListing(response.statusCode, folder.path);
    bodyBytes += static_cast<std::int64_t>(body.size());
    if (bodyBytes > limits.maxBodyBytes) throw passed(std::to_string(limits.maxBodyBytes) + " bytes of listing pages");
    HFClient::validateJSONResponse(body, folder.path);
    // The callback runs once for each entry while the page is read, so passing the entry limit
    // stops in the middle of a page.
    folder.entries = HFTreePage::entries(body, label(folder.path), [&] {
      if (++entries > limits.maxEntries) throw passed(std::to_string(limits.maxEntries) + " entries");
    });
    // Starts the new page at its first entry.
    folder.taken = 0;
    // A next page that cannot be followed would end the listing early, as if it were whole.
    folder.nextPage = HFClient::nextPageLink(response);
    if (folder.nextPage && !platform::Url::parse(*folder.nextPage)) {
      throw DownloadError::invalidResponse("the listing of " + label(folder.path) + " links its next page to \"" +
                                           *folder.nextPage + "\", which is no http or https address");
    }
  }
  return result;
}

Transport fetch(std::shared_ptr<const platform::HttpSession> session, platform::CancellationToken token) {
  return [session = std::move(session), token = std::move(token)](const std::string& address) {
    // Messages name the address's path; an address that cannot be parsed is named whole.
    const auto url = platform::Url::parse(address);
    const std::string path = url ? url->path : address;
    if (HFClient::offlineMode()) throw DownloadError::networkDisabled("listTree(" + path + ")");
    platform::HttpRequest request;
    request.url = address;
    // Each page request is allowed 1800 seconds.
    request.timeoutInterval = 1800;
    HFClient::authorize(request);
    return HFClient::boundedData(*session, request, token, "the listing " + path);
  };
}

}  // namespace quenvox::HFTreeLister
