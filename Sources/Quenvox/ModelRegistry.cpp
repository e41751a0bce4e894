/*
 * Keeps the process-wide registry settings and turns repository, dataset and path names into hub
 * addresses. One mutex-guarded State holds the custom base and both override maps. The getters
 * copy the maps out under the lock, so matching runs on a snapshot without holding it. Address
 * builders join baseURL, the mapped repository and the path, then checkedAddress parses the result
 * and throws Error when it does not parse. Proxies come from lower-case environment variables,
 * each parsed on its own.
 */
#include "Quenvox/ModelRegistry.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "Platform/Http/Url.hpp"
#include "Quenvox/Shared/AppLogger.hpp"

namespace quenvox::ModelRegistry {

namespace {

// Process-wide settings; guarded so that a reader never sees a half-written value.
struct State {
  std::mutex lock;
  std::optional<std::string> customBase;
  std::map<std::string, std::string> repoOverrides;
  std::map<std::string, std::string> revisionOverrides;
};

// A function-local static, so it is initialized once on first use, and that initialization is
// thread-safe in C++11.
State& state() {
  static State shared;
  return shared;
}

const AppLogger& logger() {
  static const AppLogger shared("ModelRegistry");
  return shared;
}

// The longest key equal to the path, or a prefix of it followed by "/".
std::optional<std::pair<std::string, std::string>> match(const std::map<std::string, std::string>& overrides,
                                                         std::string_view path) {
  // Sorts pointers by descending key length, and stable_sort keeps the map's alphabetical order
  // among equal lengths. With keys "org" and "org/model", the path "org/model/x" matches
  // "org/model", while "organ" matches neither because the character after "org" is not '/'.
  std::vector<const std::pair<const std::string, std::string>*> entries;
  for (const auto& entry : overrides) entries.push_back(&entry);
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto* a, const auto* b) { return a->first.size() > b->first.size(); });
  for (const auto* entry : entries) {
    const std::string& key = entry->first;
    if (path == key || (path.starts_with(key) && path.size() > key.size() && path[key.size()] == '/')) {
      // Copies the pair out, because the pointers refer into the caller's map, which is a
      // temporary copy in mapRepoPath and mapRevision.
      return *entry;
    }
  }
  return std::nullopt;
}

}  // namespace

// The inner block releases the lock before the environment is read.
std::string baseURL() {
  {
    const std::lock_guard guard(state().lock);
    if (state().customBase) return *state().customBase;
  }
  if (const char* value = std::getenv("REGISTRY_URL")) return value;
  if (const char* value = std::getenv("MODEL_REGISTRY_URL")) return value;
  return std::string(defaultBaseURL);
}

void setBaseURL(std::string address) {
  const std::lock_guard guard(state().lock);
  state().customBase = std::move(address);
}

std::map<std::string, std::string> repoOverrides() {
  const std::lock_guard guard(state().lock);
  return state().repoOverrides;
}

void setRepoOverrides(std::map<std::string, std::string> overrides) {
  const std::lock_guard guard(state().lock);
  state().repoOverrides = std::move(overrides);
}

std::map<std::string, std::string> revisionOverrides() {
  const std::lock_guard guard(state().lock);
  return state().revisionOverrides;
}

void setRevisionOverrides(std::map<std::string, std::string> overrides) {
  const std::lock_guard guard(state().lock);
  state().revisionOverrides = std::move(overrides);
}

std::string mapRepoPath(std::string_view path) {
  const auto found = match(repoOverrides(), path);
  if (!found) return std::string(path);
  // Keeps the unmatched tail, so with key "acme" mapped to "mirror", "acme/tts" becomes
  // "mirror/tts".
  return found->second + std::string(path.substr(found->first.size()));
}

std::string mapRevision(std::string_view path, std::string_view defaultRevision) {
  const auto found = match(revisionOverrides(), path);
  return found ? found->second : std::string(defaultRevision);
}

std::string checkedAddress(std::string text) {
  if (!platform::Url::parse(text)) throw Error(std::move(text));
  return text;
}

std::string resolveModel(std::string_view repo, std::string_view path, std::string_view revision) {
  // Only the repository is mapped; the file path is appended unchanged.
  return checkedAddress(baseURL() + "/" + mapRepoPath(repo) + "/resolve/" + std::string(revision) + "/" +
                        std::string(path));
}

std::string apiModels(std::string_view repo, std::string_view suffix) {
  return checkedAddress(baseURL() + "/api/models/" + mapRepoPath(repo) + "/" + std::string(suffix));
}

std::string apiDatasets(std::string_view dataset, std::string_view suffix) {
  return checkedAddress(baseURL() + "/api/datasets/" + std::string(dataset) + "/" + std::string(suffix));
}

std::string resolveDataset(std::string_view dataset, std::string_view path) {
  // The full address is checked here, while resolveDatasetBase returns its prefix unchecked.
  return checkedAddress(resolveDatasetBase(dataset) + "/" + std::string(path));
}

std::string resolveDatasetBase(std::string_view dataset) {
  return baseURL() + "/datasets/" + std::string(dataset) + "/resolve/main";
}

std::optional<platform::ProxySettings> configureProxySettings() {
  platform::ProxySettings settings;
  // Each variable is parsed on its own, so a bad https_proxy does not stop http_proxy from being
  // used.
  if (const char* value = std::getenv("https_proxy")) {
    if (const auto parsed = parseProxyURL(value, "HTTPS")) settings.https = parsed->https;
  }
  if (const char* value = std::getenv("http_proxy")) {
    if (const auto parsed = parseProxyURL(value, "HTTP")) settings.http = parsed->http;
  }
  if (!settings.https && !settings.http) return std::nullopt;
  return settings;
}

std::optional<platform::ProxySettings> parseProxyURL(std::string_view text, std::string_view type) {
  // Only host and port are used: the scheme (http, https, socks5 or another) and any user name
  // or password are ignored.
  const auto url = platform::Url::parseAnyScheme(text);
  if (!url || url->host.empty() || !url->hasExplicitPort) {
    logger().warning("Invalid " + std::string(type) + " proxy URL: " + std::string(text));
    return std::nullopt;
  }
  // An unknown type is rejected without a log line, and only after the address check has already
  // passed.
  if (type != "HTTPS" && type != "HTTP") return std::nullopt;
  logger().info("Configured " + std::string(type) + " proxy: " + url->host + ":" + std::to_string(url->port));
  platform::ProxySettings settings;
  (type == "HTTPS" ? settings.https : settings.http) = platform::ProxyEndpoint{url->host, url->port};
  return settings;
}

}  // namespace quenvox::ModelRegistry
