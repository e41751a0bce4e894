#pragma once

// A fixed set of byte-string keys, searched by walking a text from a start position: every key
// that begins there is met on the way, and the walk ends where no key goes on. The walk goes on
// as long as the text spells the beginning of some key, whether or not any key ends there, so
// one position costs up to the length of the longest key and a search from every position of a
// text up to text length times longest key: one key of n + 1 "中" over a text of n "中" matches
// nowhere, yet takes time growing with n squared. A run of bytes that leads to one key sits on
// one edge, compared in one go, so that a very long key costs one node. Immutable once built.

#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quenvox {

class PrefixTrie {
 public:
  struct Match {
    std::size_t length = 0;  // characters spanned
    std::size_t key = 0;
    friend bool operator==(const Match&, const Match&) = default;
  };

  // No keys.
  PrefixTrie();
  // Key i is keys[i]; of a text given more than once the last index counts. Throws
  // std::length_error for 4 GiB of keys or more, or 2^32 - 1 keys or more.
  explicit PrefixTrie(std::span<const std::string_view> keys);

  // Calls found(byteLength, key) for every key of at least one byte that `text` begins with,
  // shortest first.
  template <typename Found>
  void forEachPrefix(std::string_view text, Found&& found) const;

  // The longest key spelled by whole characters from characters[start] on, at most
  // `maxCharacters` of them, with the number of characters it spans; nothing when no key of
  // at least one character is spelled so (or `start` is past the end).
  std::optional<Match> longestMatch(std::span<const std::string_view> characters, std::size_t start,
                                    std::size_t maxCharacters) const;

 private:
  static constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();

  struct Node {
    std::uint32_t labelStart = 0;  // the bytes of the edge into this node, in labels_
    std::uint32_t labelLength = 0;
    std::uint32_t firstChild = 0;  // the children are contiguous, ordered by their first byte
    std::uint32_t childCount = 0;
    std::uint32_t key = none;
    unsigned char first = 0;  // the label's first byte (none for the root)
  };

  // The child whose label starts with `byte`, or none.
  std::uint32_t child(const Node& node, unsigned char byte) const;
  // Whether the node's label holds `bytes` from `offset` on; they must fit in it.
  bool labelHolds(const Node& node, std::size_t offset, std::string_view bytes) const;

  std::string labels_;
  std::vector<Node> nodes_;  // the root first
};

template <typename Found>
void PrefixTrie::forEachPrefix(std::string_view text, Found&& found) const {
  std::uint32_t node = 0;
  std::size_t depth = 0;
  while (depth < text.size()) {
    node = child(nodes_[node], static_cast<unsigned char>(text[depth]));
    if (node == none) return;
    const Node& next = nodes_[node];
    if (text.size() - depth < next.labelLength || !labelHolds(next, 0, text.substr(depth, next.labelLength))) return;
    depth += next.labelLength;
    if (next.key != none) found(depth, static_cast<std::size_t>(next.key));
  }
}

inline std::uint32_t PrefixTrie::child(const Node& node, unsigned char byte) const {
  std::uint32_t low = node.firstChild, high = node.firstChild + node.childCount;
  while (low < high) {
    const std::uint32_t middle = low + (high - low) / 2;
    if (nodes_[middle].first < byte)
      low = middle + 1;
    else
      high = middle;
  }
  return low < node.firstChild + node.childCount && nodes_[low].first == byte ? low : none;
}

inline bool PrefixTrie::labelHolds(const Node& node, std::size_t offset, std::string_view bytes) const {
  return std::memcmp(labels_.data() + node.labelStart + offset, bytes.data(), bytes.size()) == 0;
}

}  // namespace quenvox
