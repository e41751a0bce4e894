#pragma once

// A per-token bonus toward custom vocabulary terms during transducer decoding. Each term (its
// text and aliases) is written in piece form, lower-cased and composed, with "▁" before every
// word (no markers when it starts with a CJK character): "New York" is "▁new▁york". The tail of
// the text emitted so far is matched against the terms through a trie, and every vocabulary
// piece that would start a term, or continue one whose beginning was just emitted, becomes a
// candidate with the term's boost:
//
//   bias.observe(id);                        // every emitted token
//   for (auto [token, boost] : bias.candidates()) ...   // at every decode step
//
// Candidates are computed at most once per emitted token and reused by the blank steps in
// between, into storage kept from one computation to the next: neither a blank step nor a
// refresh allocates once the first refreshes have sized it. Not safe for concurrent use.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyTerm.hpp"

namespace quenvox {

class NemotronVocabularyBias {
 public:
  struct Entry {
    std::u32string pieceForm;
    float boost = 0;
    bool operator==(const Entry&) const = default;
  };

  struct Candidate {
    std::int64_t tokenId = 0;
    float boost = 0;
    bool operator==(const Candidate&) const = default;
  };

  // Nothing when no term has a usable surface. `pieces` maps token ids to their raw pieces;
  // special and language-tag pieces ("<...>") are left out.
  static std::unique_ptr<NemotronVocabularyBias> make(const std::vector<CustomVocabularyTerm>& terms,
                                                      const std::map<std::int64_t, std::string>& pieces,
                                                      float defaultBoost);

  // The tokens that start a term, and those that continue a term whose beginning ends the
  // observed tail, each once with the largest boost offered for it; ordered by token id. The
  // list stays valid until the next observe() or resetMatchState().
  const std::vector<Candidate>& candidates();
  // Appends an emitted token's piece to the tail (kept to the longest piece form). An id
  // without a piece (the blank, special and language-tag tokens, ids outside the vocabulary)
  // changes nothing, the cached candidates included.
  void observe(std::int64_t tokenId);
  // Forgets the tail and the cached candidates.
  void resetMatchState();
  // Puts back a tail taken earlier with tail(), as if the tokens since were never observed.
  void restoreMatchState(std::u32string tail);

  // The token to emit among `count` scores whose plain choice (the best score) is `plain`:
  // each candidate below `count`, in order, takes over when its score plus its boost is
  // strictly above the best so far, which starts at the plain choice's own score, unboosted.
  // So earlier candidates win ties, and no candidate wins by merely equalling the plain one.
  template <class Score>
  std::int64_t pick(std::int64_t plain, std::int64_t count, const Score& score) {
    std::int64_t best = plain;
    float bestScore = score(plain);
    for (const auto& [tokenId, boost] : candidates()) {
      if (tokenId < 0 || tokenId >= count) continue;
      const float boosted = score(tokenId) + boost;
      if (boosted > bestScore) {
        best = tokenId;
        bestScore = boosted;
      }
    }
    return best;
  }

  const std::vector<Entry>& entries() const { return entries_; }
  // The candidates of an empty tail, computed once.
  const std::vector<Candidate>& freshStartCandidates() const { return freshStartCandidates_; }
  std::size_t tailCap() const { return tailCap_; }
  const std::u32string& tail() const { return tail_; }

  // The surfaces of a term that are long enough (3 non-white-space characters, 2 when one of
  // its scalars is CJK), text first, then aliases; none when its boost is not above 0. The
  // boost is the weight when present and not above 6.0, else `defaultBoost`.
  static std::vector<std::string> usableSurfaces(const CustomVocabularyTerm& term, float defaultBoost);
  static float boost(const CustomVocabularyTerm& term, float defaultBoost);
  static std::u32string pieceForm(std::string_view surface);
  // A vocabulary piece as the trie compares it: lower-cased, then composed (NFC).
  static std::u32string normalizedPiece(std::string_view piece);
  // Hiragana, Katakana, CJK ideographs (with extension A and compatibility) and Hangul.
  static bool isCJK(char32_t scalar);

 private:
  // Where candidates are gathered: one slot per token id that any term can propose.
  struct Offer {
    std::uint32_t slot;
    float boost;
  };
  struct TrieNode {
    std::vector<std::pair<char32_t, std::uint32_t>> children;  // sorted by scalar: node indices
    std::vector<std::uint32_t> entryIndices;                   // every entry passing through
  };

  NemotronVocabularyBias() = default;
  // The tokens whose normalised piece equals a prefix of the entry's piece form from `offset`
  // on, with the entry's boost (at offset 0 a marker and one letter never start a term).
  std::vector<Offer> accumulate(const Entry& entry, std::size_t offset,
                                const std::unordered_map<std::u32string, std::vector<std::int64_t>>& idsByPiece);
  std::uint32_t slotOf(std::int64_t tokenId);
  void offer(const std::vector<Offer>& offers);
  const TrieNode* child(const TrieNode& node, char32_t scalar) const;

  std::vector<Entry> entries_;
  std::vector<TrieNode> trie_;  // node 0 is the root
  std::vector<Candidate> freshStartCandidates_;
  std::unordered_map<std::int64_t, std::u32string> pieceById_;
  std::size_t tailCap_ = 0;
  std::u32string tail_;

  // continuationOffers_[entry][offset]: what accumulate() gives for an entry matched that far.
  std::vector<std::vector<std::vector<Offer>>> continuationOffers_;
  std::vector<Offer> freshStartOffers_;
  std::unordered_map<std::int64_t, std::uint32_t> slotById_;
  std::vector<std::int64_t> idBySlot_;
  std::vector<float> boostBySlot_;  // negative: not offered in this computation
  std::vector<std::uint32_t> offeredSlots_;
  std::vector<Candidate> cached_;
  bool cacheValid_ = false;
};

}  // namespace quenvox
