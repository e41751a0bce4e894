/*
 * Checks the fixed model catalogue. This covers each entry's id, folder, engine kind, display
 * name, files and size, and the groups that slice the catalogue. It also covers the pinned https
 * download addresses, the rewrite specs, exact-match lookups, size wording, the rule for running
 * in this build, and EngineKind's raw values.
 */
#include <gtest/gtest.h>

#include <set>

#include "DorvikCore/ModelCatalog.hpp"

using namespace dorvik;
namespace MC = dorvik::ModelCatalog;

namespace {

// Collects ids in group order so a whole group can be compared as one list.
std::vector<std::string> ids(std::span<const CatalogModel> group) {
  std::vector<std::string> result;
  for (const auto& m : group) result.push_back(m.id);
  return result;
}

TEST(ModelCatalog, EntriesGroupsAndSizes) {
  const struct {
    // Holding references lets the lookup check below compare addresses, proving model(id) returns
    // the very entry the accessor returns, not an equal copy.
    const CatalogModel& entry;
    const char* id;
    EngineKind kind;
    const char* displayName;
    std::size_t fileCount;
    std::int64_t totalBytes;
    const char* size;
  } cases[] = {
      {MC::whisperTurbo(), "whisper-large-v3-turbo", EngineKind::whisper, "Whisper large-v3-turbo", 1, 574041195,
       "574 MB"},
      {MC::whisperSmallEn(), "whisper-small.en", EngineKind::whisper, "Whisper small.en", 1, 487614201, "488 MB"},
      {MC::whisperSmall(), "whisper-small", EngineKind::whisper, "Whisper small (multilingual)", 1, 487601967,
       "488 MB"},
      {MC::whisperBaseEn(), "whisper-base.en", EngineKind::whisper, "Whisper base.en", 1, 147964211, "148 MB"},
      {MC::whisperTinyEn(), "whisper-tiny.en", EngineKind::whisper, "Whisper tiny.en", 1, 77704715, "78 MB"},
      {MC::gemma4E2B(), "gemma-4-e2b-it", EngineKind::llama, "Gemma 4 E2B", 1, 3349516256, "3.3 GB"},
      {MC::qwen35_2B(), "qwen3.5-2b", EngineKind::llama, "Qwen3.5 2B", 1, 1280835840, "1.3 GB"},
      {MC::parakeetV2(), "parakeet-tdt-0.6b-v2", EngineKind::parakeet, "Parakeet v2 (English)", 21, 464413247,
       "464 MB"},
      {MC::parakeetV3(), "parakeet-tdt-0.6b-v3", EngineKind::parakeet, "Parakeet v3 (25 languages)", 21, 483105645,
       "483 MB"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.entry.id, c.id);
    EXPECT_EQ(c.entry.folder, c.id);
    EXPECT_EQ(c.entry.kind, c.kind) << c.id;
    EXPECT_EQ(c.entry.displayName, c.displayName);
    EXPECT_EQ(c.entry.files.size(), c.fileCount) << c.id;
    EXPECT_EQ(c.entry.totalBytes(), c.totalBytes) << c.id;
    EXPECT_EQ(c.entry.sizeDescription(), c.size) << c.id;
    // Only llama-kind entries carry a rewrite spec.
    EXPECT_EQ(c.entry.rewrite.has_value(), c.kind == EngineKind::llama) << c.id;
    EXPECT_EQ(MC::model(c.id), &c.entry);
    for (const auto& file : c.entry.files) {
      // Each digest must be exactly 64 lowercase hex characters; an uppercase digit fails the
      // second check.
      EXPECT_EQ(file.sha256.size(), 64u) << file.path;
      EXPECT_EQ(file.sha256.find_first_not_of("0123456789abcdef"), std::string::npos) << file.path;
    }
  }

  using V = std::vector<std::string>;
  EXPECT_EQ(ids(MC::parakeet()), (V{"parakeet-tdt-0.6b-v2", "parakeet-tdt-0.6b-v3"}));
  EXPECT_EQ(ids(MC::whisper()),
            (V{"whisper-large-v3-turbo", "whisper-small.en", "whisper-small", "whisper-base.en", "whisper-tiny.en"}));
  EXPECT_EQ(ids(MC::rewriting()), (V{"gemma-4-e2b-it", "qwen3.5-2b"}));
  // speech() holds the two Parakeet entries followed by the five Whisper ones. all() adds the two
  // rewrite models after them, nine in total.
  EXPECT_EQ(MC::speech().size(), 7u);
  EXPECT_EQ(ids(MC::speech()).front(), "parakeet-tdt-0.6b-v2");
  EXPECT_EQ(MC::all().size(), 9u);
  EXPECT_EQ(ids(MC::all()).back(), "qwen3.5-2b");
}

TEST(ModelCatalog, DownloadAddressesArePinnedHttpsRevisions) {
  EXPECT_EQ(MC::whisperBaseEn().url(MC::whisperBaseEn().files[0]),
            "https://huggingface.co/ggerganov/whisper.cpp/resolve/5359861c739e955e79d9a303bcbc70fb988958b1/"
            "ggml-base.en.bin");
  // A file's address is the entry's pinned base address followed by the file's relative path,
  // nested bundle folders included.
  EXPECT_EQ(MC::parakeetV3().url(MC::parakeetV3().files[14]),
            "https://huggingface.co/Quenworks/parakeet-tdt-0.6b-v3-coreml/resolve/"
            "7dd20fe6b1797d35f5e3307e8b1732d9a178edfe/JointDecisionv3.mlmodelc/weights/weight.bin");
  EXPECT_EQ(MC::qwen35_2B().baseURL,
            "https://huggingface.co/unsloth/Qwen3.5-2B-GGUF/resolve/f6d5376be1edb4d416d56da11e5397a961aca8ae/");
  EXPECT_EQ(MC::gemma4E2B().baseURL,
            "https://huggingface.co/google/gemma-4-E2B-it-qat-q4_0-gguf/resolve/"
            "675cff42a74c774d6cb76f76d8eacb49b48c9b93/");
  EXPECT_EQ(MC::parakeetV2().baseURL,
            "https://huggingface.co/Quenworks/parakeet-tdt-0.6b-v2-coreml/resolve/"
            "ee09c569f73759e6d44c9bd16766f477b2b36d39/");
  for (const auto& m : MC::all()) EXPECT_TRUE(m.baseURL.starts_with("https://") && m.baseURL.ends_with("/")) << m.id;
}

TEST(ModelCatalog, RewriteSpecs) {
  // The memory minimums are 16 × 2^30 and 8 × 2^30 bytes, that is 16 GiB and 8 GiB.
  EXPECT_EQ(MC::gemma4E2B().rewrite, (RewriteModelSpec{LocalPromptFormat::gemma4, 17179869184ull}));
  EXPECT_EQ(MC::qwen35_2B().rewrite, (RewriteModelSpec{LocalPromptFormat::chatMLNoThinking, 8589934592ull}));
  EXPECT_EQ(MC::qwen35_2B().licence, "Apache-2.0 (Qwen; GGUF by Unsloth)");
}

TEST(ModelCatalog, ParakeetFileLists) {
  const auto& v2 = MC::parakeetV2().files;
  const auto& v3 = MC::parakeetV3().files;
  EXPECT_EQ(v2[0], (ModelFile{"Decoder.mlmodelc/analytics/coremldata.bin", 243,
                              "46de1a6fe2e49d19a2125bc91acf020df7f2aea84ba821532aade8427a440b05"}));
  EXPECT_EQ(v2[20], (ModelFile{"parakeet_vocab.json", 18762,
                               "57019fe3c745772ca83a1b048a4bb951cd51329504ea33d4d83316b96e279a97"}));
  EXPECT_EQ(v3[20], (ModelFile{"parakeet_vocab.json", 151122,
                               "7ec60e05f1b24480736ec0eed40900f4626bce1fa9a60fd700ec7e2a59198735"}));
  // Exactly two files are identical in both models; they still belong to separate folders.
  std::vector<std::string> shared;
  // The comparison goes position by position, so it relies on both 21-file lists keeping the same
  // order.
  for (std::size_t i = 0; i < v2.size(); ++i) {
    if (v2[i] == v3[i]) shared.push_back(v2[i].path);
  }
  EXPECT_EQ(shared, (std::vector<std::string>{"Encoder.mlmodelc/analytics/coremldata.bin",
                                              "Encoder.mlmodelc/model.mil"}));
  std::set<std::string> paths;
  for (const auto& f : v3) paths.insert(f.path);
  // Every v3 path is distinct.
  EXPECT_EQ(paths.size(), 21u);
  EXPECT_TRUE(paths.count("JointDecisionv3.mlmodelc/model.mil"));
}

TEST(ModelCatalog, LookupsCompareExactly) {
  // model() matches ids exactly: a change of case, a leading space or an empty string finds
  // nothing.
  EXPECT_EQ(MC::model("whisper-small"), &MC::whisperSmall());
  EXPECT_EQ(MC::model("Whisper-small"), nullptr);
  EXPECT_EQ(MC::model(" whisper-small"), nullptr);
  EXPECT_EQ(MC::model(""), nullptr);

  // whisperModel() maps a Whisper file name back to its entry and gives nullptr for other engines'
  // files. whisperFile() goes the other way and gives nothing for non-Whisper entries or an entry
  // without files.
  EXPECT_EQ(MC::whisperModel("ggml-small.bin"), &MC::whisperSmall());
  EXPECT_EQ(MC::whisperModel("ggml-small.en.bin"), &MC::whisperSmallEn());
  EXPECT_EQ(MC::whisperModel("Qwen3.5-2B-Q4_K_M.gguf"), nullptr);
  EXPECT_EQ(MC::whisperModel("parakeet_vocab.json"), nullptr);

  EXPECT_EQ(MC::whisperFile(MC::whisperTinyEn()), "ggml-tiny.en.bin");
  EXPECT_EQ(MC::whisperFile(MC::parakeetV2()), std::nullopt);
  EXPECT_EQ(MC::whisperFile(MC::gemma4E2B()), std::nullopt);
  CatalogModel empty = MC::whisperTinyEn();
  empty.files.clear();
  EXPECT_EQ(MC::whisperFile(empty), std::nullopt);
}

TEST(CatalogModel, SizeDescriptionChoosesTheUnitOnUnroundedMegabytes) {
  // Megabytes are total bytes divided by a million, not rounded first. Below 1000 the value rounds
  // to a whole number; otherwise it is shown in gigabytes with one decimal. So 999,999,999 bytes
  // is 999.999999 MB, under 1000, and reads "1000 MB". 1,000,000,000 bytes reaches 1000 and reads
  // "1.0 GB". Two 600,000,000-byte files total 1.2 GB.
  const struct {
    std::vector<std::int64_t> bytes;
    const char* expected;
  } cases[] = {
      {{}, "0 MB"},
      {{499'999}, "0 MB"},
      {{500'000}, "1 MB"},  // halves round away from zero
      {{999'600'000}, "1000 MB"},
      {{999'999'999}, "1000 MB"},
      {{1'000'000'000}, "1.0 GB"},
      {{600'000'000, 600'000'000}, "1.2 GB"},
  };
  for (const auto& c : cases) {
    CatalogModel m;
    for (auto b : c.bytes) m.files.push_back({"f", b, ""});
    EXPECT_EQ(m.sizeDescription(), c.expected);
  }
}

TEST(CatalogModel, RunsHereWhenEveryCompiledBundleListsTheRuntimesManifest) {
  // Builds a Parakeet-kind model with one-byte files at the given paths, so only the path layout
  // decides runsHere().
  const auto listing = [](std::vector<std::string> paths) {
    CatalogModel m;
    m.kind = EngineKind::parakeet;
    for (auto& path : paths) m.files.push_back({std::move(path), 1, ""});
    return m;
  };
  // For Parakeet-kind models, each top-level .mlmodelc folder needs a manifest.json directly
  // inside it. Files outside any bundle, such as vocab.json, don't matter. A manifest deeper in a
  // bundle or beside the bundles does not stand in for one. The catalogue's two Parakeet entries
  // fail this rule, while the Whisper and rewrite entries run.
  const struct {
    const char* name;
    CatalogModel model;
    bool runs;
  } cases[] = {
      {"Parakeet v2 of the catalogue", ModelCatalog::parakeetV2(), false},
      {"Parakeet v3 of the catalogue", ModelCatalog::parakeetV3(), false},
      {"a Whisper file", ModelCatalog::whisperBaseEn(), true},
      {"a rewrite model", ModelCatalog::gemma4E2B(), true},
      {"every bundle described", listing({"A.mlmodelc/manifest.json", "A.mlmodelc/w.bin", "B.mlmodelc/manifest.json",
                                          "vocab.json"}),
       true},
      {"one bundle without", listing({"A.mlmodelc/manifest.json", "B.mlmodelc/w.bin"}), false},
      {"a manifest deeper in the bundle", listing({"A.mlmodelc/sub/manifest.json"}), false},
      {"a manifest beside the bundles", listing({"manifest.json", "A.mlmodelc/w.bin"}), false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.model.runsHere(), c.runs) << c.name;
}

TEST(EngineKind, RawValues) {
  // Raw values are case-sensitive, and an empty string maps to no kind.
  EXPECT_EQ(fromRawValue<EngineKind>("llama"), EngineKind::llama);
  EXPECT_EQ(fromRawValue<EngineKind>("Llama"), std::nullopt);
  EXPECT_EQ(fromRawValue<EngineKind>(""), std::nullopt);
  const auto all = allCases<EngineKind>();
  EXPECT_EQ(std::vector(all.begin(), all.end()),
            (std::vector{EngineKind::apple, EngineKind::parakeet, EngineKind::whisper, EngineKind::llama}));
}

}  // namespace
