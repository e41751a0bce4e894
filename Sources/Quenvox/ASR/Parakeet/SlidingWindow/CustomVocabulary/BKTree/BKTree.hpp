#pragma once

// A Burkhard-Keller tree over the lower-cased texts of vocabulary terms, with the character
// edit distance as its metric: a search visits only the children whose distance key lies
// within the search radius of the query's distance to the node (triangle inequality).
// Built once, never changed; copies share the nodes.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyTerm.hpp"

namespace quenvox {

class BKTree {
 public:
  struct SearchResult {
    CustomVocabularyTerm term;
    std::string normalizedText;  // the node's lower-cased text
    std::int64_t distance = 0;   // edit distance between the lower-cased query and that text
    bool operator==(const SearchResult&) const = default;
  };

  explicit BKTree(const std::vector<CustomVocabularyTerm>& terms);

  // Every term within `maxDistance` edits of the lower-cased query, in visiting order (which
  // carries no meaning). Nothing for an empty tree or a negative distance.
  std::vector<SearchResult> search(std::string_view query, std::int64_t maxDistance) const;

  bool isEmpty() const { return root_ == nullptr; }
  std::int64_t count() const { return termCount_; }

 private:
  struct Node {
    CustomVocabularyTerm term;
    std::string normalizedText;
    std::map<std::int64_t, std::unique_ptr<Node>> children;  // distance -> subtree
  };
  using Entry = std::pair<const CustomVocabularyTerm*, std::string>;

  static std::unique_ptr<Node> buildTree(std::vector<Entry> entries);

  std::shared_ptr<const Node> root_;
  std::int64_t termCount_ = 0;
};

}  // namespace quenvox
