#include "Quenvox/Shared/PrefixTrie.hpp"

#include <algorithm>
#include <numeric>
#include <stdexcept>

namespace quenvox {

PrefixTrie::PrefixTrie() : nodes_(1) {}

PrefixTrie::PrefixTrie(std::span<const std::string_view> keys) : nodes_(1) {
  if (keys.size() >= none) throw std::length_error("PrefixTrie: 2^32 - 1 keys or more");
  std::size_t totalBytes = 0;
  for (const auto key : keys) totalBytes += key.size();
  if (totalBytes >= std::numeric_limits<std::uint32_t>::max()) {
    throw std::length_error("PrefixTrie: keys of 4 GiB or more");
  }

  // Sorted by bytes, equal texts in index order, and of those only the last kept: the keys
  // below any node then form one run, and each child's keys a run within it.
  std::vector<std::uint32_t> order(keys.size());
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return keys[a] < keys[b]; });
  std::vector<std::uint32_t> unique;
  unique.reserve(order.size());
  for (std::size_t index = 0; index < order.size(); ++index) {
    if (index + 1 < order.size() && keys[order[index + 1]] == keys[order[index]]) continue;
    unique.push_back(order[index]);
  }
  const auto text = [&](std::size_t rank) { return keys[unique[rank]]; };

  // Breadth first, so that the children of a node are made one after another. Every key in
  // [begin, end) starts with the node's `depth` bytes.
  struct Pending {
    std::uint32_t node;
    std::size_t begin, end, depth;
  };
  std::vector<Pending> pending{{0, 0, unique.size(), 0}};
  for (std::size_t next = 0; next < pending.size(); ++next) {
    const std::uint32_t node = pending[next].node;
    const std::size_t end = pending[next].end, depth = pending[next].depth;
    std::size_t begin = pending[next].begin;
    if (begin < end && text(begin).size() == depth) nodes_[node].key = unique[begin++];
    nodes_[node].firstChild = static_cast<std::uint32_t>(nodes_.size());
    while (begin < end) {
      const char byte = text(begin)[depth];
      const auto groupEnd = static_cast<std::size_t>(
          std::partition_point(unique.begin() + static_cast<std::ptrdiff_t>(begin + 1),
                               unique.begin() + static_cast<std::ptrdiff_t>(end),
                               [&](std::uint32_t key) { return keys[key][depth] == byte; }) -
          unique.begin());
      // The group's common prefix is that of its first and last key.
      const std::string_view first = text(begin), last = text(groupEnd - 1);
      std::size_t shared = depth + 1;
      while (shared < first.size() && shared < last.size() && first[shared] == last[shared]) ++shared;

      Node child;
      child.labelStart = static_cast<std::uint32_t>(labels_.size());
      child.labelLength = static_cast<std::uint32_t>(shared - depth);
      child.first = static_cast<unsigned char>(byte);
      labels_.append(first.substr(depth, shared - depth));
      pending.push_back({static_cast<std::uint32_t>(nodes_.size()), begin, groupEnd, shared});
      nodes_.push_back(child);
      begin = groupEnd;
    }
    nodes_[node].childCount = static_cast<std::uint32_t>(nodes_.size()) - nodes_[node].firstChild;
  }
}

std::optional<PrefixTrie::Match> PrefixTrie::longestMatch(std::span<const std::string_view> characters,
                                                          std::size_t start, std::size_t maxCharacters) const {
  if (start >= characters.size()) return std::nullopt;
  const std::size_t end = start + std::min(maxCharacters, characters.size() - start);
  std::optional<Match> found;
  // Down the trie character by character: the node reached and the bytes of its label
  // followed, which a character may leave half-way.
  std::uint32_t node = 0;
  std::size_t followed = 0;
  for (std::size_t index = start; index < end; ++index) {
    for (std::string_view bytes = characters[index]; !bytes.empty();) {
      if (followed == nodes_[node].labelLength) {
        node = child(nodes_[node], static_cast<unsigned char>(bytes.front()));
        if (node == none) return found;
        followed = 0;
      }
      const Node& current = nodes_[node];
      const std::size_t take = std::min<std::size_t>(bytes.size(), current.labelLength - followed);
      if (!labelHolds(current, followed, bytes.substr(0, take))) return found;
      followed += take;
      bytes.remove_prefix(take);
    }
    const Node& reached = nodes_[node];
    if (followed == reached.labelLength && reached.key != none) found = Match{index + 1 - start, reached.key};
  }
  return found;
}

}  // namespace quenvox
