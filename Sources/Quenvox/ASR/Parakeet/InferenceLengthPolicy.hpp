#pragma once

// How one model pass over a window declares the length of its audio. The empty set is the
// normal pass ("actual"); the members are the alternatives an empty decode is retried with.

#include <cstdint>
#include <initializer_list>
#include <string>

namespace quenvox {

struct InferenceLengthPolicy {
  std::int64_t rawValue = 0;

  constexpr InferenceLengthPolicy() = default;
  constexpr explicit InferenceLengthPolicy(std::int64_t raw) : rawValue(raw) {}
  constexpr InferenceLengthPolicy(std::initializer_list<InferenceLengthPolicy> members) {
    for (const auto member : members) rawValue |= member.rawValue;
  }

  // The encoder input declares every mel frame of the buffer valid.
  static const InferenceLengthPolicy encoderFull;
  // The preprocessor is told the whole sample buffer is valid audio.
  static const InferenceLengthPolicy preprocessorFull;
  // The last 3200 samples (0.2 s) of the actual audio are zeroed and the length shrinks.
  static const InferenceLengthPolicy trimmedTail;

  constexpr bool contains(InferenceLengthPolicy member) const {
    return (rawValue & member.rawValue) == member.rawValue;
  }
  constexpr bool isSubset(InferenceLengthPolicy of) const { return (rawValue & ~of.rawValue) == 0; }
  constexpr bool isDisjoint(InferenceLengthPolicy with) const { return (rawValue & with.rawValue) == 0; }
  constexpr bool isEmpty() const { return rawValue == 0; }
  constexpr void insert(InferenceLengthPolicy member) { rawValue |= member.rawValue; }
  constexpr void remove(InferenceLengthPolicy member) { rawValue &= ~member.rawValue; }

  friend constexpr InferenceLengthPolicy operator|(InferenceLengthPolicy a, InferenceLengthPolicy b) {
    return InferenceLengthPolicy(a.rawValue | b.rawValue);
  }
  friend constexpr InferenceLengthPolicy operator&(InferenceLengthPolicy a, InferenceLengthPolicy b) {
    return InferenceLengthPolicy(a.rawValue & b.rawValue);
  }
  friend constexpr InferenceLengthPolicy operator^(InferenceLengthPolicy a, InferenceLengthPolicy b) {
    return InferenceLengthPolicy(a.rawValue ^ b.rawValue);
  }
  constexpr bool operator==(const InferenceLengthPolicy&) const = default;

  // The members' names in the order encoderFull, preprocessorFull, trimmedTail joined by "+",
  // or "actual" when none is set (bits beyond the three are ignored).
  std::string description() const;
};

inline constexpr InferenceLengthPolicy InferenceLengthPolicy::encoderFull{1};
inline constexpr InferenceLengthPolicy InferenceLengthPolicy::preprocessorFull{2};
inline constexpr InferenceLengthPolicy InferenceLengthPolicy::trimmedTail{4};

}  // namespace quenvox
