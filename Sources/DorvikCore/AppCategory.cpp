/*
 * Sorts a bundle identifier into a formatting category by exact membership in the header's lists.
 * Code is tested before chat, so an identifier in both lists counts as code.
 */
#include "DorvikCore/AppCategory.hpp"

#include <algorithm>

namespace dorvik {

namespace {

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& set, const std::string& bundleID) {
  return std::find(set.begin(), set.end(), bundleID) != set.end();
}

}  // namespace

AppCategory AppCategory::of(const std::optional<std::string>& bundleID) {
  if (!bundleID) return prose;
  // The code prefix is tested only after the exact list misses.
  if (contains(codeBundleIDs, *bundleID) || bundleID->starts_with(codeBundleIDPrefix)) return code;
  if (contains(chatBundleIDs, *bundleID)) return chat;
  return prose;
}

bool AppCategory::isTerminal(const std::optional<std::string>& bundleID) {
  // No identifier is never a terminal.
  return bundleID && contains(terminalBundleIDs, *bundleID);
}

}  // namespace dorvik
