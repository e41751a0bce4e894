// The word rules of SpanishG2P: spelling to phones, syllables, stress and the stress mark.

#include <algorithm>
#include <array>

#include "Platform/Text/UnicodeText.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/RomanceText.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/Spanish/SpanishG2P.hpp"

namespace quenvox::SpanishG2P {

namespace {

namespace UT = platform::UnicodeText;
using namespace RomanceText;

// foldForeign keeps a character as it is when it is one of these scalars. Any other character must
// reduce to these once its diacritics are removed.
constexpr std::u32string_view spanishLetters = U"abcdefghijklmnopqrstuvwxyzáéíóúüñ";
constexpr std::u32string_view vowelLetters = U"aeiouáéíóúü";
constexpr std::u32string_view frontVowelLetters = U"eiéí";  // c and g soften before them

// Compared against the two phones joined, so the pairs use the tap ɾ, not the trill. A pair is
// kept as an onset only when it ends the consonant run between two nuclei.
constexpr std::array<std::string_view, 13> onsetClusters{"pɾ", "bɾ", "tɾ", "dɾ", "kɾ", "ɡɾ", "fɾ",
                                                         "pl", "bl", "kl", "ɡl", "fl", "tl"};
struct Diphthong {
  std::string_view phones;
  std::string_view written;
};
// A vowel followed by a glide that matches `phones` is written as `written`. Example: the nucleus
// of "aire" becomes "I".
constexpr std::array<Diphthong, 7> fallingDiphthongs{
    {{"ai", "I"}, {"au", "W"}, {"ei", "A"}, {"oi", "oɪ"}, {"eu", "eʊ"}, {"ui", "uj"}, {"ou", "oʊ"}}};

constexpr std::string_view primaryMark = "ˈ";
constexpr std::string_view secondaryMark = "ˌ";
constexpr std::string_view adverbSuffix = "mente";
// Appended whole after the stem of an -mente adverb, so the adverb carries two primary marks.
constexpr std::string_view stressedAdverbSuffix = "mˈente";


std::string utf8(char32_t scalar) {
  std::string out;
  UT::appendScalar(out, scalar);
  return out;
}

bool isConsonant(const Segment& s) { return s.kind == SegmentKind::consonant; }

// A glide's phone is "i" or "u" (ü is already stripped), written as j or w. Consonants and vowels
// keep their phone.
std::string writtenPhone(const Segment& s) {
  if (s.kind != SegmentKind::glide) return s.phone;
  return s.phone == "i" ? "j" : "w";
}

}  // namespace

bool isVowelLetter(char32_t letter) { return contains(vowelLetters, letter); }

// ü also folds to u. segment relies on this for both the phone and the accented flag.
char32_t stripAccent(char32_t letter) {
  switch (letter) {
    case U'á': return U'a';
    case U'é': return U'e';
    case U'í': return U'i';
    case U'ó': return U'o';
    case U'ú':
    case U'ü': return U'u';
    default: return letter;
  }
}

// Input is already lower-cased. Other characters are decomposed and their diacritics dropped. The
// remainder is kept only if every scalar is a Spanish letter. Otherwise the whole character is
// dropped, as happens to digits and apostrophes.
std::string foldForeign(std::string_view word) {
  std::string out;
  for (const std::string_view character : UT::characters(word)) {
    const std::u32string letters = scalars(character);
    if (letters.size() == 1 && contains(spanishLetters, letters[0])) {
      out += character;
      continue;
    }
    std::u32string rest;
    for (const char32_t c : scalars(UT::nfd(character)))
      if (!UT::isDiacritic(c)) rest.push_back(c);
    if (rest.empty() || !std::all_of(rest.begin(), rest.end(), [](char32_t c) { return contains(spanishLetters, c); }))
      continue;
    for (const char32_t c : rest) UT::appendScalar(out, c);
  }
  return out;
}

// Runs in a single pass. `i` is advanced again to consume the second letter of ch, ll, rr, qu and
// gu before e or i. `previousPhone` is read before the current letter adds anything.
std::vector<Segment> segment(const std::u32string& letters) {
  std::vector<Segment> segments;
  const std::size_t n = letters.size();
  const auto consonant = [&](std::string phone) { segments.push_back({std::move(phone), SegmentKind::consonant, false}); };
  for (std::size_t i = 0; i < n; ++i) {
    const char32_t c = letters[i];
    const char32_t next = i + 1 < n ? letters[i + 1] : U'\0';
    const bool last = i + 1 == n;
    const std::string previousPhone = segments.empty() ? std::string() : segments.back().phone;
    switch (c) {
      case U'a': case U'e': case U'o': case U'á': case U'é': case U'ó':
        // The accented flag is what later forces stress and hiatus, since stressedSyllable looks
        // only at this flag.
        segments.push_back({utf8(stripAccent(c)), SegmentKind::vowel, c != stripAccent(c)});
        break;
      // The plain high vowels start as glides, and syllabify later turns any that cannot lean on a
      // vowel into vowels. An ü yields glide u, so in "pingüino" the u is heard after ɡ.
      case U'i': case U'u': case U'ü':
        segments.push_back({utf8(stripAccent(c)), SegmentKind::glide, false});
        break;
      case U'í': case U'ú':
        segments.push_back({utf8(stripAccent(c)), SegmentKind::vowel, true});
        break;
      // Before a vowel letter, y gives ʝ. At word end after u, as in "muy", the u becomes the
      // vowel and y becomes the consonant j. Elsewhere, as in "hay", y gives glide i.
      case U'y':
        if (next != U'\0' && isVowelLetter(next)) {
          consonant("ʝ");
        } else if (last && previousPhone == "u") {
          segments.back().kind = SegmentKind::vowel;
          consonant("j");
        } else {
          segments.push_back({"i", SegmentKind::glide, false});
        }
        break;
      case U'c':
        if (next == U'h') {
          consonant("ʧ");
          ++i;
        } else if (next != U'\0' && contains(frontVowelLetters, next)) {
          consonant("θ");
        } else {
          consonant("k");
        }
        break;
      case U'q':
        consonant("k");
        if (next == U'u') ++i;
        break;
      // Word-final after n, the n becomes ŋ and the g is silent. In gu before e or i, as in
      // "guerra", the u is skipped. The test looks only at 'u', so ü is kept.
      case U'g':
        if (last && previousPhone == "n") {
          segments.back().phone = "ŋ";
        } else if (next != U'\0' && contains(frontVowelLetters, next)) {
          consonant("x");
        } else if (next == U'u' && i + 2 < n && contains(frontVowelLetters, letters[i + 2])) {
          consonant("ɡ");
          ++i;
        } else {
          consonant("ɡ");
        }
        break;
      case U'j': consonant("x"); break;
      // Initial and final h produce nothing. A medial h yields an empty consonant, which syllabify
      // treats like any consonant.
      case U'h':
        if (i != 0 && !last) consonant("");
        break;
      case U'l':
        if (next == U'l') {
          consonant("ʎ");
          ++i;
        } else {
          consonant("l");
        }
        break;
      // Word-initial r, and r after n, l or s, is a trill; elsewhere it is a tap. The test uses
      // the phone, so after ll (ʎ) an r is a tap.
      case U'r':
        if (next == U'r') {
          consonant("r");
          ++i;
        } else if (i == 0 || previousPhone == "n" || previousPhone == "l" || previousPhone == "s") {
          consonant("r");
        } else {
          consonant("ɾ");
        }
        break;
      case U'ñ': consonant("ɲ"); break;
      case U'v': consonant("b"); break;
      case U'z': consonant("θ"); break;
      // One letter yields two consonant segments.
      case U'x':
        consonant("k");
        consonant("s");
        break;
      // Letters such as b d f k m n p s t w fall through and keep their own scalar.
      default: consonant(utf8(c)); break;
    }
  }
  return segments;
}

std::optional<std::vector<Syllable>> syllabify(std::vector<Segment>& segments) {
  const std::size_t n = segments.size();
  const auto isGlide = [&](std::size_t k) { return segments[k].kind == SegmentKind::glide; };
  const auto consonantAt = [&](std::size_t k) { return isConsonant(segments[k]); };

  // Glides that cannot lean on a vowel are vowels.
  for (std::size_t k = 0; k < n; ++k) {
    if (!isGlide(k)) continue;
    bool alone;
    if (k == 0)
      alone = n == 1 || consonantAt(1);
    else if (k + 1 == n)
      alone = consonantAt(k - 1);
    else
      alone = consonantAt(k - 1) && consonantAt(k + 1);
    if (alone) segments[k].kind = SegmentKind::vowel;
  }
  // Hiatus after a liquid.
  for (std::size_t k = 1; k + 1 < n; ++k) {
    const std::string& before = segments[k - 1].phone;
    if (isGlide(k) && segments[k + 1].kind == SegmentKind::vowel && (before == "l" || before == "r" || before == "ɾ") &&
        (k == 1 || consonantAt(k - 2) || before == "r"))
      segments[k].kind = SegmentKind::vowel;
  }
  // Of two glides in a row the second is a vowel.
  for (std::size_t k = 1; k < n; ++k)
    if (isGlide(k - 1) && isGlide(k)) segments[k].kind = SegmentKind::vowel;

  // A nucleus is a run of non-consonants. A new nucleus starts after a consonant, or when a second
  // vowel would join a nucleus that already has one. So "bueno" groups u and e, while "caer"
  // splits a from e.
  std::vector<std::vector<std::size_t>> nuclei;
  bool inNucleus = false, nucleusHasVowel = false;
  for (std::size_t k = 0; k < n; ++k) {
    if (consonantAt(k)) {
      inNucleus = false;
      continue;
    }
    const bool vowel = segments[k].kind == SegmentKind::vowel;
    if (!inNucleus || (vowel && nucleusHasVowel)) {
      nuclei.emplace_back();
      inNucleus = true;
      nucleusHasVowel = false;
    }
    nuclei.back().push_back(k);
    nucleusHasVowel = nucleusHasVowel || vowel;
  }
  // A word made only of consonants has no syllables, and phonemizeWord then writes its phones with
  // no mark.
  if (nuclei.empty()) return std::nullopt;

  std::vector<Syllable> syllables(nuclei.size());
  for (std::size_t s = 0; s < nuclei.size(); ++s) syllables[s].nucleus = nuclei[s];
  for (std::size_t k = 0; k < nuclei.front().front(); ++k) syllables.front().onset.push_back(k);
  // Zero or one consonant between nuclei goes to the next onset. With two or more, the last one
  // moves to the onset, or the last two if they form a cluster. Examples: "aɾ|te", "o|tɾo", and
  // "ins|tan|te".
  for (std::size_t s = 0; s + 1 < nuclei.size(); ++s) {
    const std::size_t first = nuclei[s].back() + 1, end = nuclei[s + 1].front();
    const std::size_t m = end - first;
    std::size_t onsetStart = end - std::min<std::size_t>(m, 1);
    if (m < 2) {
      onsetStart = first;
    } else {
      const std::string lastTwo = segments[end - 2].phone + segments[end - 1].phone;
      if (std::find(onsetClusters.begin(), onsetClusters.end(), lastTwo) != onsetClusters.end()) onsetStart = end - 2;
    }
    for (std::size_t k = first; k < onsetStart; ++k) syllables[s].coda.push_back(k);
    for (std::size_t k = onsetStart; k < end; ++k) syllables[s + 1].onset.push_back(k);
  }
  for (std::size_t k = nuclei.back().back() + 1; k < n; ++k) syllables.back().coda.push_back(k);
  return syllables;
}

// A written accent wins. Otherwise a word whose last letter is a vowel, n or s is stressed on the
// second-to-last syllable, and any other word on its last syllable. Examples: "casa" gives
// syllable 0 of 2, "papel" gives syllable 1 of 2, and "estoy" gives its last syllable.
std::size_t stressedSyllable(std::string_view word, const std::vector<Segment>& segments,
                             const std::vector<Syllable>& syllables) {
  for (std::size_t s = 0; s < syllables.size(); ++s) {
    for (const std::size_t k : syllables[s].nucleus)
      if (segments[k].accented) return s;
  }
  if (syllables.size() <= 1) return 0;
  const char32_t last = UT::lastScalar(word);
  return contains(U"aeiouns", last) ? syllables.size() - 2 : syllables.size() - 1;
}

// Without a falling diphthong, the nucleus splits at its first vowel. Whatever comes before is
// on-glides, and the rest is the vowel part. If the nucleus has no vowel, only its last segment is
// the vowel part. Example: "bueno" gives ("w", "e").
std::pair<std::string, std::string> nucleus(const Syllable& syllable, const std::vector<Segment>& segments) {
  const auto& indices = syllable.nucleus;
  const std::size_t count = indices.size();
  const auto written = [&](std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t j = from; j < to; ++j) out += writtenPhone(segments[indices[j]]);
    return out;
  };
  if (count >= 2 && segments[indices[count - 1]].kind == SegmentKind::glide &&
      segments[indices[count - 2]].kind == SegmentKind::vowel) {
    const std::string phones = segments[indices[count - 2]].phone + segments[indices[count - 1]].phone;
    for (const auto& diphthong : fallingDiphthongs)
      if (diphthong.phones == phones) return {written(0, count - 2), std::string(diphthong.written)};
  }
  std::size_t split = count == 0 ? 0 : count - 1;
  for (std::size_t j = 0; j < count; ++j) {
    if (segments[indices[j]].kind == SegmentKind::vowel) {
      split = j;
      break;
    }
  }
  return {written(0, split), written(split, count)};
}

// For an -mente adverb, the stem is read as its own primary word. Example: "rápidamente" gives
// "rˈapida" + "mˈente".
std::string phonemizeWord(std::string_view word, Stress stress) {
  const std::string w = UT::lowercased(UT::nfc(word));
  // Adverbs in -mente keep the stress of their adjective and their own.
  if (stress == Stress::primary && UT::characterCount(w) >= 7 && w.ends_with(adverbSuffix))
    return phonemizeWord(std::string_view(w).substr(0, w.size() - adverbSuffix.size()), Stress::primary) +
           std::string(stressedAdverbSuffix);

  std::vector<Segment> segments = segment(scalars(foldForeign(w)));
  const auto syllables = syllabify(segments);
  // No vowel and no glide: the phones are concatenated without stress.
  if (!syllables) {
    std::string out;
    for (const auto& s : segments) out += s.phone;
    return out;
  }
  const std::size_t stressed = stressedSyllable(w, segments, *syllables);
  std::string out;
  for (std::size_t k = 0; k < syllables->size(); ++k) {
    const Syllable& syllable = (*syllables)[k];
    for (const std::size_t i : syllable.onset) out += segments[i].phone;
    auto [onGlides, vowelPart] = nucleus(syllable, segments);
    // On-glides come before the mark, so the mark sits on the vowel: "bueno" gives "bwˈeno".
    out += onGlides;
    if (k == stressed) {
      if (stress == Stress::primary) {
        out += primaryMark;
        // An e before a coda n that closes a heavier syllable is open.
        if (vowelPart == "e" && !syllable.coda.empty() && segments[syllable.coda.front()].phone == "n") {
          // Example: "tengo" splits as ten|ɡo, and since ɡ is an onset the result is "tˈɛnɡo".
          // "bien" has a single n coda and no syllable after it, so the vowel stays e.
          const bool nextHasOnset = k + 1 < syllables->size() && !(*syllables)[k + 1].onset.empty();
          if (syllable.coda.size() > 1 || nextHasOnset) vowelPart = "ɛ";
        }
      } else if (stress == Stress::secondary) {
        out += secondaryMark;
      }
    } else if (stress == Stress::primary && k + 1 < stressed && k % 2 == 0) {
      out += secondaryMark;
    }
    out += vowelPart;
    for (const std::size_t i : syllable.coda) out += segments[i].phone;
  }
  return out;
}

}  // namespace quenvox::SpanishG2P
