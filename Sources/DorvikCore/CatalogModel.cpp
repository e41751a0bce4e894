#include "DorvikCore/CatalogModel.hpp"

#include <cmath>
#include <cstdio>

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

}  // namespace dorvik
