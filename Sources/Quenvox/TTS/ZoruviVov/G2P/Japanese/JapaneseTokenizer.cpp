#include "Quenvox/TTS/ZoruviVov/G2P/Japanese/JapaneseTokenizer.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "Platform/Text/UnicodeText.hpp"

namespace quenvox {

namespace {

namespace Text = platform::UnicodeText;
using MecabEntry = JapaneseMecabDictionary::Entry;

struct LatticeCharacter {
  std::size_t offset = 0;  // UTF-8 bytes before it
  std::size_t length = 0;  // its UTF-8 bytes
  char32_t scalar = 0;
};

struct LatticeCandidate {
  MecabEntry entry;
  bool isUnknown = false;
};

struct LatticeNode {
  std::size_t start = 0;
  std::size_t end = 0;
  std::int64_t cost = 0;  // the whole path up to and including this word
  std::int64_t rightID = 0;
  std::int64_t featureOffset = -1;
  bool isUnknown = false;
  std::uint32_t charType = 0;
  std::int64_t previous = -1;
};

// The cheapest path through one text: nodes in the order they are made, and for every byte
// offset the nodes that end there, in the order they were added there.
class Lattice {
 public:
  Lattice(const JapaneseMecabDictionary& dictionary, std::string_view text)
      : dictionary_(dictionary), text_(text), endingAt_(text.size() + 1) {
    nodes_.push_back({});
    endingAt_[0].push_back(0);
    for (std::size_t offset = 0; offset < text.size();) {
      const std::size_t start = offset;
      const char32_t scalar = Text::decode(text, offset);
      characters_.push_back({start, offset - start, scalar});
    }
  }

  void build(const std::vector<std::vector<MecabEntry>>& unknownByCategory) {
    std::vector<LatticeCandidate> candidates;
    for (std::size_t index = 0; index < characters_.size(); ++index) {
      const auto& character = characters_[index];
      if (endingAt_[character.offset].empty()) continue;  // no path reaches this character
      if (Text::isWhitespace(character.scalar)) {
        // A space joins the words on either side directly: no node, no cost, no surface.
        auto& after = endingAt_[character.offset + character.length];
        const auto& before = endingAt_[character.offset];
        after.insert(after.end(), before.begin(), before.end());
        continue;
      }
      candidates.clear();
      for (const auto& entry : dictionary_.system().entries(text_, character.offset)) candidates.push_back({entry, false});
      const auto info = dictionary_.charInfo(character.scalar);
      if (candidates.empty() || info.invoke) addUnknownCandidates(index, info, unknownByCategory, candidates);
      for (const auto& candidate : candidates) connect(character.offset, info.defaultType, candidate);
    }
  }

  // The words of the cheapest complete path, in text order; none when no path spans the text.
  std::vector<std::size_t> bestPath() const {
    std::int64_t best = -1;
    std::int64_t bestScore = std::numeric_limits<std::int64_t>::max();
    for (const auto index : endingAt_[text_.size()]) {
      if (index == 0) continue;  // the start node, there when the text is all white space
      const auto& node = nodes_[index];
      std::int64_t score = node.cost;
      if (static_cast<std::uint64_t>(node.rightID) < dictionary_.leftSize() && dictionary_.rightSize() >= 1) {
        score += dictionary_.connectionCost(static_cast<std::size_t>(node.rightID), 0);  // to the end of the text
      }
      if (best < 0 || score < bestScore) {
        best = static_cast<std::int64_t>(index);
        bestScore = score;
      }
    }
    std::vector<std::size_t> path;
    for (std::int64_t index = best; index >= 1; index = nodes_[static_cast<std::size_t>(index)].previous) {
      path.push_back(static_cast<std::size_t>(index));
    }
    std::reverse(path.begin(), path.end());
    return path;
  }

  const LatticeNode& node(std::size_t index) const { return nodes_[index]; }

 private:
  // Unknown words starting at character `index`: the whole run of its default category when
  // the category groups, the first 1..length characters of that run, or the character alone.
  void addUnknownCandidates(std::size_t index, const JapaneseMecabDictionary::CharInfo& info,
                            const std::vector<std::vector<MecabEntry>>& unknownByCategory,
                            std::vector<LatticeCandidate>& candidates) {
    const std::uint32_t category = info.defaultType;
    const std::uint32_t mask = category <= 31 ? 1u << category : 0u;
    const auto inCategory = [&](std::size_t at) { return (dictionary_.charInfo(characters_[at].scalar).type & mask) != 0; };
    lengths_.clear();
    const std::size_t start = characters_[index].offset;
    if (info.group) {
      // The run is not capped. Inside a run already measured from an earlier character the
      // end is the same, so a long run is walked once rather than once per character.
      if (mask != runMask_ || index >= runEnd_ || index < runStart_) {
        std::size_t end = index;
        while (end < characters_.size() && inCategory(end)) ++end;
        runMask_ = mask;
        runStart_ = index;
        runEnd_ = end;
      }
      if (runEnd_ > index) lengths_.push_back(endOffset(runEnd_) - start);
    }
    for (std::size_t step = 0; step < info.length; ++step) {
      const std::size_t at = index + step;
      if (at >= characters_.size() || !inCategory(at)) break;
      lengths_.push_back(endOffset(at + 1) - start);
    }
    if (lengths_.empty()) lengths_.push_back(characters_[index].length);
    std::sort(lengths_.begin(), lengths_.end());
    lengths_.erase(std::unique(lengths_.begin(), lengths_.end()), lengths_.end());
    const std::size_t slot = std::min<std::size_t>(category, unknownByCategory.size() - 1);
    for (const auto& entry : unknownByCategory[slot]) {
      for (const auto length : lengths_) {
        MecabEntry sized = entry;
        sized.byteLength = static_cast<std::int64_t>(length);
        candidates.push_back({sized, true});
      }
    }
  }

  std::size_t endOffset(std::size_t characterEnd) const {
    return characterEnd < characters_.size() ? characters_[characterEnd].offset : text_.size();
  }

  void connect(std::size_t start, std::uint32_t charType, const LatticeCandidate& candidate) {
    std::int64_t best = -1;
    std::int64_t bestTotal = 0;
    const bool connects = static_cast<std::uint64_t>(candidate.entry.leftID) < dictionary_.rightSize();
    for (const auto index : endingAt_[start]) {
      const auto& previous = nodes_[index];
      std::int64_t total = previous.cost + candidate.entry.cost;
      if (connects && static_cast<std::uint64_t>(previous.rightID) < dictionary_.leftSize()) {
        total += dictionary_.connectionCost(static_cast<std::size_t>(previous.rightID),
                                            static_cast<std::size_t>(candidate.entry.leftID));
      }
      if (best < 0 || total < bestTotal) {  // a later equal total keeps the first
        best = static_cast<std::int64_t>(index);
        bestTotal = total;
      }
    }
    const std::size_t end = start + static_cast<std::size_t>(candidate.entry.byteLength);
    nodes_.push_back({start, end, bestTotal, candidate.entry.rightID, candidate.entry.featureOffset, candidate.isUnknown,
                      charType, best});
    endingAt_[end].push_back(nodes_.size() - 1);
  }

  const JapaneseMecabDictionary& dictionary_;
  std::string_view text_;
  std::vector<LatticeCharacter> characters_;
  std::vector<LatticeNode> nodes_;
  std::vector<std::vector<std::size_t>> endingAt_;
  std::vector<std::size_t> lengths_;
  std::uint32_t runMask_ = 0;
  std::size_t runStart_ = 0;
  std::size_t runEnd_ = 0;
};

}  // namespace

JapaneseTokenizer::JapaneseTokenizer(std::shared_ptr<const JapaneseMecabDictionary> dictionary)
    : dictionary_(std::move(dictionary)) {
  // The unknown-word entries of every category, and last those of "DEFAULT" for a category
  // number beyond the list.
  for (const auto& name : dictionary_->categoryNames()) unknownByCategory_.push_back(dictionary_->unknown().entries(name));
  unknownByCategory_.push_back(dictionary_->unknown().entries(std::string_view("DEFAULT")));
}

std::vector<JapaneseTokenizer::Word> JapaneseTokenizer::tokenize(std::string_view text) const {
  if (text.empty()) return {};
  Lattice lattice(*dictionary_, text);
  lattice.build(unknownByCategory_);
  std::vector<Word> words;
  for (const auto index : lattice.bestPath()) {
    const auto& node = lattice.node(index);
    Word word{.surface = Text::sanitized(text.substr(node.start, node.end - node.start)),
              .pron = {},
              .kana = {},
              .charType = static_cast<int>(node.charType),
              .isUnknown = node.isUnknown};
    if (!node.isUnknown) {
      auto feature = dictionary_->system().feature(node.featureOffset);
      word.pron = std::move(feature.second);
      word.kana = std::move(feature.third);
    }
    words.push_back(std::move(word));
  }
  return words;
}

}  // namespace quenvox
