// Writes the LuxTTS pronunciation data at build time from the CMU-derived American English
// lexicon of festlex-cmu ("cmudict-0.4.out": one entry per line, the word, its part of speech
// and its syllables with stress):
//   luxtts_en_us_lexicon.tsv.zz   the word, its ordinary form and the context forms of a few
//                                 function words, as TSV compressed with raw DEFLATE;
//   luxtts_en_us_g2p_aux.json     the hand-written auxiliary file with the homographs derived
//                                 from noun/verb entry pairs added (hand-written ones win).
// Phones become IPA with the stress mark right before the syllable's vowel ("dˈɑːt").
//
// usage: LuxTtsLexiconBuilder <cmudict-0.4.out> <hand aux json> <output folder>

#include <array>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Quenvox/TTS/LuxTts/G2p/LuxTtsLexicon.hpp"

namespace {

const std::map<std::string, std::string>& phoneMap() {
  static const std::map<std::string, std::string> map{
      {"aa", "ɑː"}, {"ae", "æ"},  {"ah", "ʌ"},  {"ao", "ɔː"}, {"aw", "aʊ"}, {"ax", "ə"},  {"axr", "ɚ"}, {"ay", "aɪ"},
      {"b", "b"},   {"ch", "tʃ"}, {"d", "d"},   {"dh", "ð"},  {"eh", "ɛ"},  {"er", "ɜː"}, {"ey", "eɪ"}, {"f", "f"},
      {"g", "ɡ"},   {"hh", "h"},  {"ih", "ɪ"},  {"iy", "iː"}, {"jh", "dʒ"}, {"k", "k"},   {"l", "l"},   {"m", "m"},
      {"n", "n"},   {"ng", "ŋ"},  {"ow", "oʊ"}, {"oy", "ɔɪ"}, {"p", "p"},   {"r", "ɹ"},   {"s", "s"},   {"sh", "ʃ"},
      {"t", "t"},   {"th", "θ"},  {"uh", "ʊ"},  {"uw", "uː"}, {"v", "v"},   {"w", "w"},   {"y", "j"},   {"z", "z"},
      {"zh", "ʒ"}};
  return map;
}

bool isVowelPhone(const std::string& phone) {
  static const std::array<const char*, 17> vowels{"aa", "ae", "ah", "ao", "aw", "ax", "axr", "ay", "eh",
                                                  "er", "ey", "ih", "iy", "ow", "oy", "uh", "uw"};
  for (const char* vowel : vowels) {
    if (phone == vowel) return true;
  }
  return false;
}

// One syllable's phones with its stress; unknown phones make the whole entry unusable.
bool syllableIPA(const std::string& phones, int stress, std::string& out) {
  std::istringstream stream(phones);
  std::string phone;
  bool marked = false;
  while (stream >> phone) {
    const auto found = phoneMap().find(phone);
    if (found == phoneMap().end()) return false;
    if (isVowelPhone(phone) && !marked) {
      if (stress == 1) out += "ˈ";
      if (stress == 2) out += "ˌ";
      marked = true;
      if (phone == "er" && stress == 0) {
        out += "ɚ";
        continue;
      }
      if (phone == "ah" && stress == 0) {
        out += "ə";
        continue;
      }
    }
    out += found->second;
  }
  return true;
}

struct FunctionForms {
  const char* mid;
  const char *final, *unstr, *vowel, *pause, *start, *rvar;
};

// The other forms of a few function words, by hand; every other word has its ordinary form only.
const std::map<std::string, FunctionForms>& functionWords() {
  static const std::map<std::string, FunctionForms> words{
      {"the", {"ðə", nullptr, nullptr, "ði", nullptr, nullptr, nullptr}},
      {"a", {"ɐ", "ˈeɪ", nullptr, nullptr, nullptr, nullptr, nullptr}},
      {"an", {"ən", "ˈæn", nullptr, nullptr, nullptr, nullptr, nullptr}},
      {"to", {"tə", "tˈuː", nullptr, "tʊ", nullptr, nullptr, nullptr}},
      {"of", {"ʌv", "ˈʌv", "əv", nullptr, nullptr, nullptr, nullptr}},
      {"and", {"ænd", nullptr, "ənd", nullptr, nullptr, nullptr, nullptr}},
      {"for", {"fɔːɹ", nullptr, "fɚ", nullptr, nullptr, nullptr, nullptr}},
      {"or", {"ɔːɹ", nullptr, "ɚ", nullptr, nullptr, nullptr, nullptr}},
      {"at", {"æt", "ˈæt", "ət", nullptr, nullptr, nullptr, nullptr}},
      {"you", {"juː", "jˈuː", "jʊ", nullptr, nullptr, nullptr, nullptr}},
  };
  return words;
}

std::string optional(const char* form) { return form ? form : ""; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: LuxTtsLexiconBuilder <cmudict-0.4.out> <hand aux json> <output folder>\n";
    return 2;
  }
  std::ifstream source(argv[1]);
  if (!source) {
    std::cerr << "LuxTtsLexiconBuilder: cannot read " << argv[1] << "\n";
    return 1;
  }
  const std::regex entryPattern(R"re(^\("([^"]+)" (\S+) \((.*)\)\)\s*$)re");
  const std::regex syllablePattern(R"re(\(\(([a-z ]+)\) ([0-2])\))re");
  std::map<std::string, std::string> lexicon;
  std::map<std::string, std::map<std::string, std::string>> byPartOfSpeech;
  std::string line;
  while (std::getline(source, line)) {
    std::smatch match;
    if (!std::regex_match(line, match, entryPattern)) continue;
    const std::string word = match[1];
    const std::string partOfSpeech = match[2];
    const std::string syllables = match[3];
    std::string ipa;
    bool usable = true;
    for (auto it = std::sregex_iterator(syllables.begin(), syllables.end(), syllablePattern); it != std::sregex_iterator(); ++it) {
      usable = usable && syllableIPA((*it)[1], std::stoi((*it)[2]), ipa);
    }
    if (!usable || ipa.empty()) continue;
    lexicon.emplace(word, ipa);  // the first entry of a word is its ordinary form
    byPartOfSpeech[word].emplace(partOfSpeech, ipa);
  }

  std::ifstream handFile(argv[2]);
  nlohmann::json aux = nlohmann::json::parse(handFile);
  nlohmann::json homographs = nlohmann::json::object();
  for (const auto& [word, forms] : byPartOfSpeech) {
    const auto noun = forms.find("n"), verb = forms.find("v");
    if (noun != forms.end() && verb != forms.end() && noun->second != verb->second) {
      homographs[word] = {{"noun", noun->second}, {"verb", verb->second}};
    }
  }
  for (const auto& [word, forms] : aux["homographs"].items()) homographs[word] = forms;
  aux["homographs"] = homographs;

  std::string tsv;
  for (const auto& [word, mid] : lexicon) {
    const auto special = functionWords().find(word);
    if (special == functionWords().end()) {
      tsv += word + "\t" + mid + "\n";
      continue;
    }
    const FunctionForms& f = special->second;
    tsv += word + "\t" + f.mid + "\t" + optional(f.final) + "\t" + optional(f.unstr) + "\t" + optional(f.vowel) + "\t" +
           optional(f.pause) + "\t" + optional(f.start) + "\t" + optional(f.rvar) + "\n";
  }
  const std::string folder = argv[3];
  std::ofstream(folder + "/" + std::string(quenvox::LuxTtsLexicon::lexiconResource), std::ios::binary)
      << quenvox::LuxTtsLexicon::deflate(tsv);
  std::ofstream(folder + "/" + std::string(quenvox::LuxTtsLexicon::auxResource)) << aux.dump(1) << "\n";
  std::cout << "LuxTtsLexiconBuilder: " << lexicon.size() << " words, " << homographs.size() << " homographs\n";
  return 0;
}
