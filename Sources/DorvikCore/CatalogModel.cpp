#include "DorvikCore/CatalogModel.hpp"

#include <cmath>
#include <cstdio>
#include <set>
#include <string_view>

namespace dorvik {

std::int64_t CatalogModel::totalBytes() const {
  std::int64_t total = 0;
  for (const auto& file : files) total += file.bytes;
  return total;
}

std::string CatalogModel::sizeDescription() const {
  const double megabytes = static_cast<double>(totalBytes()) / 1'000'000.0;
  // The unit is chosen on the unrounded value: 999.6 MB reads "1000 MB", not "1.0 GB".
  if (megabytes < 1000) return std::to_string(std::llround(megabytes)) + " MB";
  char text[64];
  std::snprintf(text, sizeof text, "%.1f GB", megabytes / 1000);
  return text;
}

bool CatalogModel::runsHere() const {
  // The file the runtime's bundles describe themselves with (their backend, inputs, outputs).
  constexpr std::string_view manifest = "manifest.json";
  constexpr std::string_view bundleSuffix = ".mlmodelc";
  std::set<std::string> bundles, described;
  for (const auto& file : files) {
    const auto slash = file.path.find('/');
    if (slash == std::string::npos) continue;
    std::string bundle = file.path.substr(0, slash);
    if (!bundle.ends_with(bundleSuffix)) continue;
    if (std::string_view(file.path).substr(slash + 1) == manifest) described.insert(bundle);
    bundles.insert(std::move(bundle));
  }
  return bundles == described;
}

}  // namespace dorvik
