#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/BKTree/BKTree.hpp"

#include <algorithm>
#include <cstdint>

#include "Platform/Text/UnicodeText.hpp"
#include "Quenvox/Shared/StringUtils.hpp"

namespace quenvox {

BKTree::BKTree(const std::vector<CustomVocabularyTerm>& terms) : termCount_(static_cast<std::int64_t>(terms.size())) {
  std::vector<Entry> entries;
  entries.reserve(terms.size());
  for (const auto& term : terms) entries.emplace_back(&term, term.textLowercased());
  root_ = buildTree(std::move(entries));
}

// The first entry becomes the node; the others go, in input order, into the bucket of their
// distance to it, and each bucket is built the same way. So the tree does not depend on the
// order in which buckets are visited.
std::unique_ptr<BKTree::Node> BKTree::buildTree(std::vector<Entry> entries) {
  if (entries.empty()) return nullptr;
  auto node = std::make_unique<Node>(Node{*entries.front().first, std::move(entries.front().second), {}});
  std::map<std::int64_t, std::vector<Entry>> buckets;
  for (std::size_t i = 1; i < entries.size(); ++i) {
    const auto distance =
        static_cast<std::int64_t>(StringUtils::levenshteinDistance(entries[i].second, node->normalizedText));
    buckets[distance].push_back(std::move(entries[i]));
  }
  for (auto& [distance, bucket] : buckets) node->children.emplace(distance, buildTree(std::move(bucket)));
  return node;
}

std::vector<BKTree::SearchResult> BKTree::search(std::string_view query, std::int64_t maxDistance) const {
  std::vector<SearchResult> results;
  if (!root_ || maxDistance < 0) return results;
  const std::string lowered = platform::UnicodeText::lowercased(query);
  std::vector<const Node*> stack{root_.get()};
  while (!stack.empty()) {
    const Node* node = stack.back();
    stack.pop_back();
    const auto d = static_cast<std::int64_t>(StringUtils::levenshteinDistance(lowered, node->normalizedText));
    if (d <= maxDistance) results.push_back({node->term, node->normalizedText, d});
    const std::int64_t low = std::max<std::int64_t>(d - maxDistance, 0);
    const std::int64_t high = maxDistance > INT64_MAX - d ? INT64_MAX : d + maxDistance;
    for (auto child = node->children.lower_bound(low); child != node->children.end() && child->first <= high; ++child) {
      stack.push_back(child->second.get());
    }
  }
  return results;
}

}  // namespace quenvox
