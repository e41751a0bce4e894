#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "DorvikCore/EngineKind.hpp"
#include "DorvikCore/ModelFile.hpp"
#include "DorvikCore/RewriteModelSpec.hpp"

namespace dorvik {

// A model the application knows by name: what runs it, how it is shown, where its files come
// from (a pinned revision) and what each file must be.
struct CatalogModel {
  std::string id;  // identity in lists; Parakeet and rewrite models are chosen by it
  EngineKind kind = EngineKind::whisper;
  std::string displayName;
  std::string languages;
  std::string licence;
  std::string baseURL;  // ends in "/"; a file's address is this followed by its path
  std::string folder;   // folder in the application's model store
  std::vector<ModelFile> files;  // in download and verification order
  std::optional<RewriteModelSpec> rewrite;  // rewrite models only

  std::int64_t totalBytes() const;
  // Decimal megabytes rounded to a whole number below 1000 MB ("574 MB"), else "%.1f GB".
  std::string sizeDescription() const;
  // `baseURL` followed by the file's path, joined as plain text.
  std::string url(const ModelFile& file) const { return baseURL + file.path; }
  // Whether this build can run the files as listed: every compiled bundle among them (the
  // folder "<name>.mlmodelc") lists the manifest that this build's neural runtime reads.
  // Bundles compiled for another runtime come without one.
  bool runsHere() const;

  bool operator==(const CatalogModel&) const = default;
};

}  // namespace dorvik
