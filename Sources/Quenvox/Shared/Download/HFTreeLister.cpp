#include "Quenvox/Shared/Download/HFTreeLister.hpp"

#include <nlohmann/json.hpp>

#include <set>

#include "Platform/Http/Url.hpp"
#include "Quenvox/ModelRegistry.hpp"
#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/Shared/Download/DownloadError.hpp"
#include "Quenvox/Shared/Download/HFClient.hpp"

namespace quenvox::HFTreeLister {

namespace {

const AppLogger& logger() {
  static const AppLogger shared("HFTreeLister");
  return shared;
}

struct Listing {
  const std::string& repoRemotePath;
  const std::string& revision;
  const IncludePredicate& include;
  const Transport& fetch;
  std::set<std::string> foldersListed;  // every folder of this listing, nested ones included
  std::vector<RemoteFile> result;

  void listFolder(const std::string& folder) {
    foldersListed.insert(folder);
    std::string suffix = "tree/" + revision;
    if (!folder.empty()) suffix += "/" + folder;
    std::optional<std::string> page = ModelRegistry::apiModels(repoRemotePath, suffix);
    std::set<std::string> requested;
    while (page) {
      if (!requested.insert(*page).second) {
        logger().warning("Pagination cursor for " + (folder.empty() ? std::string("repo root") : folder) +
                         " repeats " + *page + "; stopping after " + std::to_string(requested.size()) + " page(s).");
        return;
      }
      const auto [body, response] = fetch(*page);
      if (response.statusCode == 429 || response.statusCode == 503) {
        throw DownloadError::rateLimited(
            response.statusCode, "Rate limited while " +
                                     (folder.empty() ? std::string("listing files") : "listing files in " + folder) +
                                     " (HTTP " + std::to_string(response.statusCode) + ")");
      }
      HFClient::validateJSONResponse(body, folder);
      const auto entries = nlohmann::json::parse(body);
      if (!entries.is_array()) throw DownloadError::invalidResponse();
      for (const auto& entry : entries) {
        if (!entry.is_object()) throw DownloadError::invalidResponse();
      }
      for (const auto& entry : entries) take(entry);
      page = HFClient::nextPageURL(response);
    }
  }

  void take(const nlohmann::json& entry) {
    const auto path = entry.find("path");
    const auto type = entry.find("type");
    if (path == entry.end() || !path->is_string() || type == entry.end() || !type->is_string()) return;
    const auto& pathText = path->get_ref<const std::string&>();
    const auto& typeText = type->get_ref<const std::string&>();
    if (typeText == "directory") {
      if (include(pathText, true) && !foldersListed.contains(pathText)) listFolder(pathText);
    } else if (typeText == "file") {
      if (!include(pathText, false)) return;
      const auto size = entry.find("size");
      std::int64_t bytes = -1;
      if (size != entry.end() && (size->is_number_integer() || size->is_number_unsigned())) {
        bytes = size->is_number_unsigned() && size->get<std::uint64_t>() > INT64_MAX ? -1 : size->get<std::int64_t>();
      }
      result.push_back(RemoteFile{pathText, bytes});
    }
  }
};

}  // namespace

std::vector<RemoteFile> listTree(const std::string& repoRemotePath, const std::string& revision,
                                 const std::string& startingAt, const IncludePredicate& include,
                                 const Transport& fetch) {
  Listing listing{repoRemotePath, revision, include, fetch, {}, {}};
  listing.listFolder(startingAt);
  return std::move(listing.result);
}

Transport fetch(std::shared_ptr<const platform::HttpSession> session, platform::CancellationToken token) {
  return [session = std::move(session), token = std::move(token)](const std::string& address) {
    if (HFClient::offlineMode()) {
      const auto url = platform::Url::parse(address);
      throw DownloadError::networkDisabled("listTree(" + (url ? url->path : address) + ")");
    }
    platform::HttpRequest request;
    request.url = address;
    request.timeoutInterval = 1800;
    HFClient::authorize(request);
    return session->data(request, token);
  };
}

}  // namespace quenvox::HFTreeLister
