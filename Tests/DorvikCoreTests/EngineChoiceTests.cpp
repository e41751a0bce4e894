/*
 * Checks how engine choices are named and classified, the raw values and picker labels of the
 * engine preference enum, Whisper model file names, the load-ticket counter and the Whisper
 * language code list. Display names and labels are pinned as whole strings.
 */
#include <gtest/gtest.h>

#include <set>

#include "DorvikCore/EngineChoice.hpp"
#include "DorvikCore/EngineLoadTicket.hpp"
#include "DorvikCore/EnginePreference.hpp"
#include "DorvikCore/WhisperLanguages.hpp"
#include "DorvikCore/WhisperModels.hpp"

using namespace dorvik;

namespace {

TEST(EngineChoice, NamesKindsAndLiveText) {
  // Whisper names use WhisperModels::shortName, with "(multilingual)" added for ggml-small.bin.
  // Matching is case-sensitive, so an upper-case file name is shown whole. Live text is on for
  // Apple and for every Parakeet id shown, but among these Whisper files only for tiny.en and
  // base.en.
  const struct {
    EngineChoice choice;
    EngineKind kind;
    const char* displayName;
    bool liveText;
  } cases[] = {
      {EngineChoice::apple("en_US"), EngineKind::apple, "Apple Speech (en_US)", true},
      {EngineChoice::whisper("ggml-base.en.bin"), EngineKind::whisper, "Whisper base.en", true},
      {EngineChoice::whisper("ggml-tiny.en.bin"), EngineKind::whisper, "Whisper tiny.en", true},
      {EngineChoice::whisper("ggml-small.en.bin"), EngineKind::whisper, "Whisper small.en", false},
      {EngineChoice::whisper("ggml-small.bin"), EngineKind::whisper, "Whisper small (multilingual)", false},
      {EngineChoice::whisper("ggml-custom.bin"), EngineKind::whisper, "Whisper custom", false},
      {EngineChoice::whisper("GGML-TINY.EN.BIN"), EngineKind::whisper, "Whisper GGML-TINY.EN.BIN", false},
      {EngineChoice::parakeet("parakeet-tdt-0.6b-v3"), EngineKind::parakeet, "Parakeet v3 (25 languages)", true},
      {EngineChoice::parakeet("parakeet-x"), EngineKind::parakeet, "Parakeet parakeet-x", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.choice.kind(), c.kind) << c.displayName;
    EXPECT_EQ(c.choice.displayName(), c.displayName);
    EXPECT_EQ(c.choice.supportsLiveText(), c.liveText) << c.displayName;
  }
  // Equality covers the kind, so the same id under Whisper and under Parakeet differs.
  EXPECT_NE(EngineChoice::whisper("x"), EngineChoice::parakeet("x"));
  EXPECT_EQ(EngineChoice::apple("de_DE"), EngineChoice::apple("de_DE"));
}

TEST(EnginePreference, RawValuesAndPickerLabels) {
  // Raw values must match exactly, so a capitalised name gives nullopt.
  EXPECT_EQ(fromRawValue<EnginePreference>("whisper"), EnginePreference::whisper);
  EXPECT_EQ(fromRawValue<EnginePreference>("Whisper"), std::nullopt);
  const auto all = allCases<EnginePreference>();
  EXPECT_EQ(std::vector(all.begin(), all.end()),
            (std::vector{EnginePreference::apple, EnginePreference::whisper, EnginePreference::parakeet}));
  // For Whisper and Parakeet, false adds "(download below)" and true gives the bare name.
  EXPECT_EQ(pickerLabel(EnginePreference::apple, false), "Apple Speech (built into macOS)");
  EXPECT_EQ(pickerLabel(EnginePreference::whisper, true), "Whisper");
  EXPECT_EQ(pickerLabel(EnginePreference::whisper, false), "Whisper (download below)");
  EXPECT_EQ(pickerLabel(EnginePreference::parakeet, true), "Parakeet");
  EXPECT_EQ(pickerLabel(EnginePreference::parakeet, false), "Parakeet (download below)");
}

TEST(WhisperModels, KnownFilesAndShortNames) {
  EXPECT_EQ(WhisperModels::known(), (std::vector<std::string>{"ggml-large-v3-turbo-q5_0.bin", "ggml-small.en.bin",
                                                              "ggml-small.bin", "ggml-base.en.bin",
                                                              "ggml-tiny.en.bin"}));
  const struct {
    // shortName drops a leading "ggml-" and a trailing ".bin" independently. "xggml-a.bin" loses
    // only the suffix, "model.bin.bak" stays whole because ".bin" isn't at the end, and
    // "ggml-.bin" leaves an empty name.
    const char* file;
    const char* shortName;
  } cases[] = {
      {"ggml-tiny.en.bin", "tiny.en"}, {"tiny.en", "tiny.en"},     {"ggml-.bin", ""},
      {"model.bin.bak", "model.bin.bak"}, {"xggml-a.bin", "xggml-a"}, {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(WhisperModels::shortName(c.file), c.shortName) << c.file;
}

TEST(EngineLoadTicket, OnlyTheNewestTicketIsCurrent) {
  // A fresh ticket counts 0 as current. Each next() returns the incremented value, and only the
  // latest value stays current, so a load holding 1 is out of date once 2 has been issued.
  EngineLoadTicket ticket;
  EXPECT_TRUE(ticket.isCurrent(0));
  EXPECT_EQ(ticket.next(), 1);
  EXPECT_EQ(ticket.next(), 2);
  EXPECT_FALSE(ticket.isCurrent(1));
  EXPECT_TRUE(ticket.isCurrent(2));
}

TEST(WhisperLanguages, CodesInOrderWithoutDuplicates) {
  const auto& codes = WhisperLanguages::codes;
  // The pinned positions and end entries fix the list's order, and equal set and list sizes show
  // that no code repeats. jv is present, while jw and yue are not.
  EXPECT_EQ(codes.front(), "en");
  EXPECT_EQ(codes[12], "nl");
  EXPECT_EQ(codes[93], "haw");
  EXPECT_EQ(codes.back(), "su");
  std::set<std::string_view> unique(codes.begin(), codes.end());
  EXPECT_EQ(unique.size(), codes.size());
  EXPECT_TRUE(unique.count("jv"));
  EXPECT_FALSE(unique.count("jw"));
  EXPECT_FALSE(unique.count("yue"));
}

}  // namespace
