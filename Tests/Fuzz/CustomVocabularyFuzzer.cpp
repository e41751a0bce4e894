// Any bytes as a custom vocabulary file: loading ends with a list of terms or with an error
// that says what was wrong, and every loaded term tokenizes, normalises, matches and is
// searched in a BK-tree without failing.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "FuzzInputFile.hpp"
#include "Platform/Core/Error.hpp"
#include "Platform/Text/UnicodeText.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/BKTree/BKTree.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/BKTree/CandidateMatching.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyText.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/BpeTokenizer.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quenvox;

// Aborting turns a broken property into a crash the fuzzer reports.
void check(bool condition) {
  if (!condition) std::abort();
}

// True when sanitizing leaves the text unchanged.
bool valid(const std::string& text) { return platform::UnicodeText::sanitized(text) == text; }

// A small tokenizer, written beside the file under test.
const BpeTokenizer& smallTokenizer() {
  // Written and loaded once per process. It lives in the same input folder as the fuzz input but
  // under its own name, so rewriting the input each run leaves it intact.
  static const BpeTokenizer tokenizer = [] {
    std::ofstream(fuzzing::inputFolder() / "tokenizer.json")
        << R"({"model": {"type": "BPE", "vocab": {"<unk>": 0, "\u2581": 1, "a": 2, "b": 3, "ab": 4, "\u2581a": 5},)"
           R"( "merges": ["a b", "\u2581 a"]}})";
    return BpeTokenizer::load(fuzzing::inputFolder());
  }();
  return tokenizer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const BpeTokenizer& tokenizer = smallTokenizer();
  // Each input overwrites the same "vocabulary" file.
  const fs::path file = fuzzing::writeInput(data, size, "vocabulary");
  CustomVocabularyContext context;
  try {
    // A refused file must throw platform::Error carrying a non-empty description, and the input
    // ends there.
    context = CustomVocabularyContext::loadVocabularyFile(file);
  } catch (const platform::Error& error) {
    check(!error.localizedDescription().empty());
    return 0;
  }
  for (const auto& term : context.terms) {
    check(!term.text().empty());
    // minSimilarity is optional; when present it must lie within 0 to 1.
    check(!term.minSimilarity() || (*term.minSimilarity() >= 0 && *term.minSimilarity() <= 1));
    // Every term's text must give at least one token, even with this six-entry vocabulary.
    check(!tokenizer.encode(term.text(), false, true).empty());
    // Similarity to a fixed word stays within 0 to 1 for any term text.
    const float similarity = VocabularyText::stringSimilarity(term.text(), "kubernetes");
    check(similarity >= 0 && similarity <= 1);
    check(valid(VocabularyText::normalizeForSimilarity(term.text())));
  }
  // A fixed query word with two context words and a threshold of 0.3f is matched against all
  // loaded terms. Every match must have a spanLength of 1 to 4.
  for (const auto& match :
       findCandidateTermsForWord({"kubernetes", {"cluster", "nodes"}, 0.3f, std::nullopt}, context.terms)) {
    check(match.spanLength >= 1 && match.spanLength <= 4);
  }
  // The tree is built from whatever terms loaded, including none or duplicates. A search with
  // radius 2 must return only results at distance 2 or less.
  const BKTree tree(context.terms);
  for (const auto& result : tree.search("kubernetes", 2)) check(result.distance <= 2);
  return 0;
}
