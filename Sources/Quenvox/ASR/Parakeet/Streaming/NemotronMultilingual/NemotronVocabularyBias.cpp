/*
 * Builds a logit bias for custom vocabulary terms. Each usable surface becomes a lowercased NFC
 * piece form with "▁" before every word and is stored in a trie. Every vocabulary token that
 * spells a prefix of a form, from any position, is precomputed as an offer carrying the term's
 * boost. observe keeps a bounded tail of emitted pieces. candidates merges the fresh-start offers
 * with the continuations of forms that the tail's suffixes have begun, into a list sorted by token
 * id. That list is cached until observe, a reset or a restore invalidates it. make gives nullptr
 * when no surface is usable.
 */
#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronVocabularyBias.hpp"

#include <algorithm>
#include <cmath>

#include "Platform/Text/UnicodeText.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronMultilingualTable.hpp"

namespace quenvox {

namespace {

namespace text = platform::UnicodeText;

constexpr char32_t wordMarker = U'\u2581';

// Each text::decode call yields one scalar and moves offset past its bytes.
std::u32string scalars(std::string_view utf8) {
  std::u32string result;
  std::size_t offset = 0;
  while (offset < utf8.size()) result.push_back(text::decode(utf8, offset));
  return result;
}

// "<...>": special and language-tag pieces, which never take part in a term.
bool isSpecialPiece(std::string_view piece) {
  // Such pieces get no entry in the piece lookup, so they are never offered and observe ignores
  // them.
  return piece.size() >= 2 && piece.front() == '<' && piece.back() == '>';
}

}  // namespace

// Covers kana, CJK Unified Ideographs and Extension A, Hangul syllables and compatibility
// ideographs. Such text needs fewer visible characters and gets no word markers.
bool NemotronVocabularyBias::isCJK(char32_t scalar) {
  return (scalar >= 0x3040 && scalar <= 0x30FF) || (scalar >= 0x3400 && scalar <= 0x4DBF) ||
         (scalar >= 0x4E00 && scalar <= 0x9FFF) || (scalar >= 0xAC00 && scalar <= 0xD7AF) ||
         (scalar >= 0xF900 && scalar <= 0xFAFF);
}

float NemotronVocabularyBias::boost(const CustomVocabularyTerm& term, float defaultBoost) {
  const auto& weight = term.weight();
  // A weight above the ceiling is a CTC rescoring value, not a logit bonus.
  if (!weight || std::isnan(*weight) || *weight > NemotronMultilingualTable::vocabularyWeightCeiling) {
    return defaultBoost;
  }
  return *weight;
}

std::vector<std::string> NemotronVocabularyBias::usableSurfaces(const CustomVocabularyTerm& term, float defaultBoost) {
  // Written as !(x > 0) so that a NaN boost is refused too. Every entry's boost is therefore
  // positive, which the -1 marker in offer relies on.
  if (!(boost(term, defaultBoost) > 0)) return {};
  std::vector<std::string> surfaces;
  const auto consider = [&](const std::string& surface) {
    std::size_t visible = 0;
    for (const auto character : text::characters(surface)) {
      if (!text::isWhitespace(text::firstScalar(character))) ++visible;
    }
    const auto cjk = scalars(surface);
    const bool hasCJK = std::any_of(cjk.begin(), cjk.end(), isCJK);
    // Whitespace does not count: "GPT" and "東京" are kept, "AI" is not.
    if (visible >= (hasCJK ? 2u : 3u)) surfaces.push_back(surface);
  };
  consider(term.text());
  if (term.aliases()) {
    for (const auto& alias : *term.aliases()) consider(alias);
  }
  return surfaces;
}

std::u32string NemotronVocabularyBias::pieceForm(std::string_view surface) {
  const std::u32string normalized = scalars(text::nfc(text::lowercased(surface)));
  std::u32string form;
  // Only the first scalar decides: "New  York" becomes "▁new▁york", while "東京 駅" becomes "東京駅".
  if (!normalized.empty() && isCJK(normalized.front())) {
    // CJK text has no word markers: the words run together.
    for (const char32_t scalar : normalized) {
      if (!text::isWhitespace(scalar)) form.push_back(scalar);
    }
    return form;
  }
  bool inWord = false;
  for (const char32_t scalar : normalized) {
    if (text::isWhitespace(scalar)) {
      inWord = false;
      continue;
    }
    if (!inWord) form.push_back(wordMarker);
    inWord = true;
    form.push_back(scalar);
  }
  return form;
}

std::u32string NemotronVocabularyBias::normalizedPiece(std::string_view piece) {
  return scalars(text::nfc(text::lowercased(piece)));
}

std::unique_ptr<NemotronVocabularyBias> NemotronVocabularyBias::make(const std::vector<CustomVocabularyTerm>& terms,
                                                                     const std::map<std::int64_t, std::string>& pieces,
                                                                     float defaultBoost) {
  std::unique_ptr<NemotronVocabularyBias> bias(new NemotronVocabularyBias());
  for (const auto& term : terms) {
    const float termBoost = boost(term, defaultBoost);
    for (const auto& surface : usableSurfaces(term, defaultBoost)) {
      auto form = pieceForm(surface);
      if (form.empty()) continue;
      // tailCap_ is the longest form, the most emitted text any match can need.
      bias->tailCap_ = std::max(bias->tailCap_, form.size());
      bias->entries_.push_back({std::move(form), termBoost});
    }
  }
  if (bias->entries_.empty()) return nullptr;

  std::unordered_map<std::u32string, std::vector<std::int64_t>> idsByPiece;
  for (const auto& [id, piece] : pieces) {
    // Several ids may share one normalized piece, such as "▁New" and "▁new", so each piece maps to
    // a list.
    if (isSpecialPiece(piece)) continue;
    auto normalized = normalizedPiece(piece);
    idsByPiece[normalized].push_back(id);
    bias->pieceById_.emplace(id, std::move(normalized));
  }

  // The trie: every node lists each entry whose piece form passes through it (the root none).
  bias->trie_.emplace_back();
  // Children stay sorted by scalar for the binary search in child(). The node reached by a path
  // lists every entry whose form begins with that path.
  for (std::uint32_t index = 0; index < bias->entries_.size(); ++index) {
    std::uint32_t node = 0;
    for (const char32_t scalar : bias->entries_[index].pieceForm) {
      auto& children = bias->trie_[node].children;
      const auto found = std::lower_bound(children.begin(), children.end(), scalar,
                                          [](const auto& child, char32_t key) { return child.first < key; });
      if (found != children.end() && found->first == scalar) {
        node = found->second;
      } else {
        const auto next = static_cast<std::uint32_t>(bias->trie_.size());
        children.insert(found, {scalar, next});
        bias->trie_.emplace_back();  // invalidates `children`
        node = next;
      }
      bias->trie_[node].entryIndices.push_back(index);
    }
  }

  // Every offer an entry can make, precomputed, so that a refresh only walks the trie.
  for (const auto& entry : bias->entries_) {
    for (const auto& offer : bias->accumulate(entry, 0, idsByPiece)) bias->freshStartOffers_.push_back(offer);
    // continuationOffers_[entry][offset] holds the tokens that extend a form already matched up to
    // offset. Index 0 stays empty, since fresh starts cover it.
    auto& byOffset = bias->continuationOffers_.emplace_back(entry.pieceForm.size());
    for (std::size_t offset = 1; offset < entry.pieceForm.size(); ++offset) {
      byOffset[offset] = bias->accumulate(entry, offset, idsByPiece);
    }
  }
  // Sized only now, because accumulate assigned the slots; -1 marks a slot not yet offered in the
  // current refresh.
  bias->boostBySlot_.assign(bias->idBySlot_.size(), -1.0f);
  bias->offeredSlots_.reserve(bias->idBySlot_.size());
  bias->cached_.reserve(bias->idBySlot_.size());
  bias->tail_.reserve(bias->tailCap_);
  // With the tail still empty this yields the fresh-start candidates alone. The cache is then left
  // invalid, so the first real call rebuilds it.
  bias->freshStartCandidates_ = bias->candidates();
  bias->cacheValid_ = false;
  return bias;
}

std::uint32_t NemotronVocabularyBias::slotOf(std::int64_t tokenId) {
  // Slots number token ids densely in first-seen order, so boosts can live in a flat array.
  const auto [found, added] = slotById_.try_emplace(tokenId, static_cast<std::uint32_t>(idBySlot_.size()));
  if (added) idBySlot_.push_back(tokenId);
  return found->second;
}

std::vector<NemotronVocabularyBias::Offer> NemotronVocabularyBias::accumulate(
    const Entry& entry, std::size_t offset,
    const std::unordered_map<std::u32string, std::vector<std::int64_t>>& idsByPiece) {
  const std::u32string& form = entry.pieceForm;
  std::vector<Offer> offers;
  if (offset >= form.size()) return offers;
  // A token of only the marker and one letter never starts a term.
  const bool freshWord = offset == 0 && form.front() == wordMarker;
  std::u32string prefix;
  std::size_t letters = 0;
  // For "▁new▁york" from offset 0, the prefixes "▁ne", "▁new", "▁new▁" and onward are looked up;
  // from offset 4, "▁y" already counts.
  for (std::size_t end = offset; end < form.size(); ++end) {
    prefix.push_back(form[end]);
    if (form[end] != wordMarker) ++letters;
    if (prefix.size() == 1 && prefix.front() == wordMarker) continue;
    if (freshWord && letters < 2) continue;
    const auto found = idsByPiece.find(prefix);
    if (found == idsByPiece.end()) continue;
    for (const auto id : found->second) {
      const auto slot = slotOf(id);
      if (std::none_of(offers.begin(), offers.end(), [slot](const Offer& offer) { return offer.slot == slot; })) {
        offers.push_back({slot, entry.boost});
      }
    }
  }
  return offers;
}

void NemotronVocabularyBias::offer(const std::vector<Offer>& offers) {
  for (const auto& [slot, offered] : offers) {
    float& boost = boostBySlot_[slot];
    // A slot's first offer in a refresh records it for collection in candidates.
    if (boost < 0) offeredSlots_.push_back(slot);
    boost = std::max(boost, offered);  // the larger boost wins
  }
}

const NemotronVocabularyBias::TrieNode* NemotronVocabularyBias::child(const TrieNode& node, char32_t scalar) const {
  const auto found = std::lower_bound(node.children.begin(), node.children.end(), scalar,
                                      [](const auto& child, char32_t key) { return child.first < key; });
  if (found == node.children.end() || found->first != scalar) return nullptr;
  return &trie_[found->second];
}

const std::vector<NemotronVocabularyBias::Candidate>& NemotronVocabularyBias::candidates() {
  if (cacheValid_) return cached_;
  offer(freshStartOffers_);
  const std::size_t n = tail_.size();
  const std::size_t m = std::min(tailCap_, n);
  // Each suffix of the tail, up to tailCap_ long, is walked from the root. With a tail ending in
  // "▁new", that suffix reaches the node of "▁new", so "▁new▁york" offers its tokens from offset
  // 4, such as "▁york" if the vocabulary holds it.
  for (std::size_t start = n - m; start < n; ++start) {
    const TrieNode* node = &trie_[0];
    for (std::size_t i = start; i < n && node; ++i) node = child(*node, tail_[i]);
    if (!node) continue;
    const std::size_t matched = n - start;
    for (const auto index : node->entryIndices) {
      // A form the tail already holds in full offers nothing more.
      if (matched < entries_[index].pieceForm.size()) offer(continuationOffers_[index][matched]);
    }
  }
  cached_.clear();
  for (const auto slot : offeredSlots_) {
    cached_.push_back({idBySlot_[slot], boostBySlot_[slot]});
    boostBySlot_[slot] = -1.0f;
  }
  offeredSlots_.clear();
  std::sort(cached_.begin(), cached_.end(),
            [](const Candidate& a, const Candidate& b) { return a.tokenId < b.tokenId; });
  cacheValid_ = true;
  return cached_;
}

void NemotronVocabularyBias::observe(std::int64_t tokenId) {
  const auto found = pieceById_.find(tokenId);
  // Special pieces and unknown ids leave the tail and the cache as they are.
  if (found == pieceById_.end()) return;
  const std::u32string& piece = found->second;
  // Kept to the last tailCap scalars, without growing past that.
  if (piece.size() >= tailCap_) {
    // With tailCap_ 9, a 7-scalar tail plus a 4-scalar piece loses the tail's first 2 scalars. A
    // piece of 9 or more replaces the tail with its last 9.
    tail_.assign(piece, piece.size() - tailCap_, tailCap_);
  } else {
    const std::size_t excess = tail_.size() + piece.size() > tailCap_ ? tail_.size() + piece.size() - tailCap_ : 0;
    tail_.erase(0, excess);
    tail_.append(piece);
  }
  cacheValid_ = false;
}

void NemotronVocabularyBias::resetMatchState() {
  tail_.clear();
  cacheValid_ = false;
}

void NemotronVocabularyBias::restoreMatchState(std::u32string tail) {
  // The tail is taken as given, not trimmed. candidates reads at most its last tailCap_ scalars,
  // and the next observe trims it.
  tail_ = std::move(tail);
  cacheValid_ = false;
}

}  // namespace quenvox
