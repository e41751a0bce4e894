#pragma once

// Where the package fetches its models from: the hub's base address (a mirror or private
// registry with the same address scheme may stand in), per-repository path and revision
// overrides, the hub addresses the downloads use, and the proxies of the environment.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Core/Error.hpp"
#include "Platform/Http/HttpSessionConfiguration.hpp"

namespace quenvox::ModelRegistry {

// An address text that does not parse.
class Error : public platform::Error {
 public:
  explicit Error(std::string text) : text_(std::move(text)) {}
  const std::string& text() const { return text_; }
  // "Invalid URL construction: <text>".
  std::string localizedDescription() const override { return "Invalid URL construction: " + text_; }

 private:
  std::string text_;
};

// The public hub, used when neither a custom value nor a variable names another.
inline constexpr std::string_view defaultBaseURL = "https://huggingface.co";

// The custom value once set; else REGISTRY_URL when present (even empty), else
// MODEL_REGISTRY_URL when present, else the public hub. Read anew each time.
std::string baseURL();
// From now on wins over the environment; cannot be cleared.
void setBaseURL(std::string address);

// Repository path (or path prefix) to the path, or the revision, to use instead.
std::map<std::string, std::string> repoOverrides();
void setRepoOverrides(std::map<std::string, std::string> overrides);
std::map<std::string, std::string> revisionOverrides();
void setRevisionOverrides(std::map<std::string, std::string> overrides);

// The path with its longest matching override key (the whole path, or a prefix followed by
// "/") replaced.
std::string mapRepoPath(std::string_view path);
// The value of the longest matching key, or `defaultRevision`.
std::string mapRevision(std::string_view path, std::string_view defaultRevision);

// "<base>/<mapped repo>/resolve/<revision>/<path>"; the revision is used as given.
std::string resolveModel(std::string_view repo, std::string_view path, std::string_view revision);
// "<base>/api/models/<mapped repo>/<suffix>".
std::string apiModels(std::string_view repo, std::string_view suffix);
// "<base>/api/datasets/<dataset>/<suffix>".
std::string apiDatasets(std::string_view dataset, std::string_view suffix);
// "<base>/datasets/<dataset>/resolve/main/<path>".
std::string resolveDataset(std::string_view dataset, std::string_view path);
// "<base>/datasets/<dataset>/resolve/main", unchecked.
std::string resolveDatasetBase(std::string_view dataset);
// Throws Error unless the text parses as an absolute address; returns it unchanged.
std::string checkedAddress(std::string text);

// The proxies named by "https_proxy" and "http_proxy" (lower case only); none when neither
// gives a usable address.
std::optional<platform::ProxySettings> configureProxySettings();
// One proxy address with host and explicit port, for the type "HTTPS" or "HTTP"; its scheme,
// whatever it is, is ignored. A bad address is logged as a warning.
std::optional<platform::ProxySettings> parseProxyURL(std::string_view text, std::string_view type);

}  // namespace quenvox::ModelRegistry
