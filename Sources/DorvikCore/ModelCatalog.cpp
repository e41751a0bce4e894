/*
 * Holds the fixed table of downloadable models as one static array, and hands out single entries,
 * contiguous groups and lookups over it. entries() builds the table on its first call through a
 * function-local static, which C++ initialises once even under concurrent calls, and every public
 * function reaches the table only through it. The Index enum fixes each entry's position: the
 * named accessors read one index, and the group functions take slices between two indices. This
 * holds only while the table's order matches the enum. Each entry's base address is made from the
 * hub host, a repository and a pinned revision, and its files are relative paths appended to that
 * base.
 */
#include "DorvikCore/ModelCatalog.hpp"

#include <array>

namespace dorvik::ModelCatalog {

namespace {

std::string hubAddress(std::string_view repository, std::string_view revision) {
  std::string address = "https://";
  address.append(hubHost).append("/").append(repository).append("/resolve/").append(revision).append("/");
  return address;
}

// Every entry built by whisperEntry uses this one repository and revision, so all of them share
// the same base address and differ only in their single file.
constexpr std::string_view whisperRepository = "ggerganov/whisper.cpp";
constexpr std::string_view whisperRevision = "5359861c739e955e79d9a303bcbc70fb988958b1";

// Fills the fields common to every Whisper entry: engine kind, licence text, the shared base
// address, one file and no rewrite spec. `id` is copied into both the identifier and the field
// after the address, matching the hand-written entries, which pass their id string there too.
CatalogModel whisperEntry(std::string id, std::string displayName, std::string languages, ModelFile file) {
  return {id,
          EngineKind::whisper,
          std::move(displayName),
          std::move(languages),
          "MIT",
          hubAddress(whisperRepository, whisperRevision),
          id,
          {std::move(file)},
          std::nullopt};
}

// The four compiled bundles (five files each) and the vocabulary of a Parakeet model.
std::vector<ModelFile> parakeetV2Files() {
  // Each record is a path, a size in bytes and a SHA-256 digest. The vector is rebuilt on every
  // call, but entries() calls this only once, while the static table is built.
  return {
      {"Decoder.mlmodelc/analytics/coremldata.bin", 243,
       "46de1a6fe2e49d19a2125bc91acf020df7f2aea84ba821532aade8427a440b05"},
      {"Decoder.mlmodelc/coremldata.bin", 554, "d200ca07694a347f6d02a3886a062ae839831e094e443222f2e48a14945966a8"},
      {"Decoder.mlmodelc/metadata.json", 3427, "90a279b822496316458febc0ce761ab05954fadd9d66aa97bea077a35fc8f2b2"},
      {"Decoder.mlmodelc/model.mil", 13106, "7b95a5a6b672c652000348a67b6d4d92bb8e176b978c6666fe73c28a4d7ec579"},
      {"Decoder.mlmodelc/weights/weight.bin", 14429952,
       "27d26890221d82322c1092fd99d7b40578e435d5cf4b83c887c42603caf97aba"},
      {"Encoder.mlmodelc/analytics/coremldata.bin", 243,
       "42e638870d73f26b332918a3496ce36793fbb413a81cbd3d16ba01328637a105"},
      {"Encoder.mlmodelc/coremldata.bin", 485, "4def7aa848599ad0e17a8b9a982edcdbf33cf92e1f4b798de32e2ca0bc74b030"},
      {"Encoder.mlmodelc/metadata.json", 2926, "58222fbc48c13c49d9715567803cd50cb9c23e4360462e0f8ffcea59a2c73c63"},
      {"Encoder.mlmodelc/model.mil", 959769, "ed7b19156ca29fa7dfd6891deb9fda4b0e8893f68597c985d135736546a43808"},
      {"Encoder.mlmodelc/weights/weight.bin", 445187200,
       "4adc7ad44f9d05e1bffeb2b06d3bb02861a5c7602dff63a6b494aed3bf8a6c3e"},
      {"JointDecision.mlmodelc/analytics/coremldata.bin", 243,
       "f1183ba213bb94a918c8d2cad19ab045320618f97f6ca662245b3936d7b090f7"},
      {"JointDecision.mlmodelc/coremldata.bin", 534,
       "e2c6752f1c8cf2d3f6f26ec93195c9bfa759ad59edf9f806696a138154f96f11"},
      {"JointDecision.mlmodelc/metadata.json", 2936,
       "ba8d309417b9acd4a175fdb15687de6a941db2f5b06666a60e7cf3cc8e2d3c3c"},
      {"JointDecision.mlmodelc/model.mil", 9722, "93bf82042235127cb81ab537dcae47a1c2e7e242ce4ffdaf772981b45eedc4f0"},
      {"JointDecision.mlmodelc/weights/weight.bin", 3453388,
       "ca22a65903a05e64137677da608077578a8606090a598abf4875fa6199aaa19d"},
      {"Preprocessor.mlmodelc/analytics/coremldata.bin", 243,
       "03ab3c1327a054c54c07a40325db967ec574f2c91dcc8192bfa44aa561bcf2d8"},
      {"Preprocessor.mlmodelc/coremldata.bin", 494,
       "d88ea1fc349459c9e100d6a96688c5b29a1f0d865f544be103001724b986b6d6"},
      {"Preprocessor.mlmodelc/metadata.json", 2974,
       "fb16c581ff5e1b962e7cb2181ed892cd32f9f84c12b6e80ff3e089f28e35bcbb"},
      {"Preprocessor.mlmodelc/model.mil", 27166, "3e06d16fd061294c8a75be68c43a3b1ed1f593d4a9c35249e9cdbccadc59721e"},
      {"Preprocessor.mlmodelc/weights/weight.bin", 298880,
       "a5f7df6c7f47147ae9486fe18cc7792f9a44d093ec3c6a11e91ef2dc363c48dc"},
      {"parakeet_vocab.json", 18762, "57019fe3c745772ca83a1b048a4bb951cd51329504ea33d4d83316b96e279a97"},
  };
}

std::vector<ModelFile> parakeetV3Files() {
  // Same 21-file layout as parakeetV2Files, four bundles of five plus the vocabulary, except for
  // the joint bundle's folder name. Sizes and digests are separate per file, so replacing one file
  // means updating both its byte count and its digest.
  return {
      {"Decoder.mlmodelc/analytics/coremldata.bin", 243,
       "4238c4e81ecd0dc94bd7dfbb60f7e2cc824107c1ffe0387b8607b72833dba350"},
      {"Decoder.mlmodelc/coremldata.bin", 554, "18647af085d87bd8f3121c8a9b4d4564c1ede038dab63d295b4e745cf2d7fb99"},
      {"Decoder.mlmodelc/metadata.json", 3427, "a39e93cd8371b8ded92635c7804fcd0590f0d1dd9415c6d19a0484be073077d9"},
      {"Decoder.mlmodelc/model.mil", 13110, "ef2a0a281695398a62fde86ac269c68f73d5b578d7ed3b31f2ba91a2d1ea1f35"},
      {"Decoder.mlmodelc/weights/weight.bin", 23604992,
       "48adf0f0d47c406c8253d4f7fef967436a39da14f5a65e66d5a4b407be355d41"},
      {"Encoder.mlmodelc/analytics/coremldata.bin", 243,
       "42e638870d73f26b332918a3496ce36793fbb413a81cbd3d16ba01328637a105"},
      {"Encoder.mlmodelc/coremldata.bin", 485, "d48034a167a82e88fc3df64f60af963ab3983538271175b8319e7d5720a0fb86"},
      {"Encoder.mlmodelc/metadata.json", 2921, "da24da9cca943fb29d7fa8e376d57fca7cb3aa08ca51b956b0b0e56813f087e9"},
      {"Encoder.mlmodelc/model.mil", 959769, "ed7b19156ca29fa7dfd6891deb9fda4b0e8893f68597c985d135736546a43808"},
      {"Encoder.mlmodelc/weights/weight.bin", 445187200,
       "e2020f323703477a5b21d7c2d282c403e371afb5962e79877e3033e73ba6f421"},
      {"JointDecisionv3.mlmodelc/analytics/coremldata.bin", 243,
       "26def4bf73dd56d29dee21c8ef97cb8969e62f6120ed1adc91e46828e2737b6c"},
      {"JointDecisionv3.mlmodelc/coremldata.bin", 521,
       "f5fc08b741400f0088492c9e839418b1e18522f19cba28d361dd030c5f398342"},
      {"JointDecisionv3.mlmodelc/metadata.json", 3453,
       "d9307211b9a37e0f0ac260c7660b1571a3de25841035cfdf9b58fd40425f890f"},
      {"JointDecisionv3.mlmodelc/model.mil", 11775,
       "be60732943389a047175111a83f8839f3eb39d4803adafa828a0871b2f39818d"},
      {"JointDecisionv3.mlmodelc/weights/weight.bin", 12642764,
       "4e0e63d840032f7f07ddb1d64446051166281e5491bf22da8a945c41f6eedb3e"},
      {"Preprocessor.mlmodelc/analytics/coremldata.bin", 243,
       "c9beeb989c8d66f8be11df59bc6df277ec76cee404f6865b46243835ef562f6d"},
      {"Preprocessor.mlmodelc/coremldata.bin", 486,
       "dbde3f2300842c1fd51ef3ff948a0bcffe65ffd2dca10707f2509f32c1d65b1d"},
      {"Preprocessor.mlmodelc/metadata.json", 2841,
       "2a98699e22d279dd37fa1d238aeb1c6db1df0d6fad687775324157689d8f3acf"},
      {"Preprocessor.mlmodelc/model.mil", 28181, "4b8518a956450fec57f06c2a21bdffc26973f7f1fa6842fb38fe917f896b6b93"},
      {"Preprocessor.mlmodelc/weights/weight.bin", 491072,
       "129b76e3aeafa8afa3ea76d995b964b145fe83700d579f6ff42c4c38fa0968ea"},
      {"parakeet_vocab.json", 151122, "7ec60e05f1b24480736ec0eed40900f4626bce1fa9a60fd700ec7e2a59198735"},
  };
}

// Every entry in the order of `all`, so that each group is a slice of it.
enum Index : std::size_t {
  // Positions give the group bounds used below: parakeet is [0, 2), whisper is [2, 7), speech is
  // [0, 7) and rewriting is [7, 9). A new entry must go into the table at the same position as its
  // enumerator, and the slice bounds must be rechecked.
  parakeetV2Index,
  parakeetV3Index,
  whisperTurboIndex,
  whisperSmallEnIndex,
  whisperSmallIndex,
  whisperBaseEnIndex,
  whisperTinyEnIndex,
  gemma4E2BIndex,
  qwen35_2BIndex,
  // Not an entry: it equals the number of entries above and sizes the array, so a table with more
  // initialisers than this fails to compile.
  entryCount,
};

// The static is built on the first call from any accessor and lives until program exit, so the
// references and spans handed out below stay valid for the whole run.
const std::array<CatalogModel, entryCount>& entries() {
  // Speech entries end with std::nullopt; only the two rewriting entries carry a RewriteModelSpec,
  // which holds their prompt format.
  static const std::array<CatalogModel, entryCount> table{
      CatalogModel{"parakeet-tdt-0.6b-v2", EngineKind::parakeet, "Parakeet v2 (English)", "English",
                   "CC-BY-4.0 (NVIDIA)",
                   hubAddress("Quenworks/parakeet-tdt-0.6b-v2-coreml", "ee09c569f73759e6d44c9bd16766f477b2b36d39"),
                   "parakeet-tdt-0.6b-v2", parakeetV2Files(), std::nullopt},
      CatalogModel{"parakeet-tdt-0.6b-v3", EngineKind::parakeet, "Parakeet v3 (25 languages)",
                   "25 European languages", "CC-BY-4.0 (NVIDIA)",
                   hubAddress("Quenworks/parakeet-tdt-0.6b-v3-coreml", "7dd20fe6b1797d35f5e3307e8b1732d9a178edfe"),
                   "parakeet-tdt-0.6b-v3", parakeetV3Files(), std::nullopt},
      whisperEntry("whisper-large-v3-turbo", "Whisper large-v3-turbo", "99 languages",
                   {"ggml-large-v3-turbo-q5_0.bin", 574041195,
                    "394221709cd5ad1f40c46e6031ca61bce88931e6e088c188294c6d5a55ffa7e2"}),
      whisperEntry("whisper-small.en", "Whisper small.en", "English",
                   {"ggml-small.en.bin", 487614201, "c6138d6d58ecc8322097e0f987c32f1be8bb0a18532a3f88f734d1bbf9c41e5d"}),
      whisperEntry("whisper-small", "Whisper small (multilingual)", "99 languages",
                   {"ggml-small.bin", 487601967, "1be3a9b2063867b937e64e2ec7483364a79917e157fa98c5d94b5c1fffea987b"}),
      whisperEntry("whisper-base.en", "Whisper base.en", "English",
                   {"ggml-base.en.bin", 147964211, "a03779c86df3323075f5e796cb2ce5029f00ec8869eee3fdfb897afe36c6d002"}),
      whisperEntry("whisper-tiny.en", "Whisper tiny.en", "English",
                   {"ggml-tiny.en.bin", 77704715, "921e4cf8686fdd993dcd081a5da5b6c365bfde1162e72b08d75ac75289920b1f"}),
      CatalogModel{"gemma-4-e2b-it", EngineKind::llama, "Gemma 4 E2B", "35+ languages", "Apache-2.0 (Google)",
                   hubAddress("google/gemma-4-E2B-it-qat-q4_0-gguf", "675cff42a74c774d6cb76f76d8eacb49b48c9b93"),
                   "gemma-4-e2b-it",
                   {{"gemma-4-E2B_q4_0-it.gguf", 3349516256,
                     "fa401b55b07ee70a54c6dae3903c783a6e65064312529ea57175cb5f8dec6634"}},
                   RewriteModelSpec{LocalPromptFormat::gemma4, 17179869184ull}},
      CatalogModel{"qwen3.5-2b", EngineKind::llama, "Qwen3.5 2B", "200+ languages",
                   "Apache-2.0 (Qwen; GGUF by Unsloth)",
                   hubAddress("unsloth/Qwen3.5-2B-GGUF", "f6d5376be1edb4d416d56da11e5397a961aca8ae"), "qwen3.5-2b",
                   {{"Qwen3.5-2B-Q4_K_M.gguf", 1280835840,
                     "aaf42c8b7c3cab2bf3d69c355048d4a0ee9973d48f16c731c0520ee914699223"}},
                   RewriteModelSpec{LocalPromptFormat::chatMLNoThinking, 8589934592ull}},
  };
  return table;
}

// Returns the half-open range [first, end) as a view without copying; e.g. slice(2, 7) starts at
// index 2 with length 5, the five Whisper entries. subspan needs first <= end <= entryCount, so
// only Index values in ascending order are passed.
std::span<const CatalogModel> slice(std::size_t first, std::size_t end) {
  return std::span<const CatalogModel>(entries()).subspan(first, end - first);
}

}  // namespace

// Each returns a reference into the static table by position, so the enumerator must name the same
// entry that the table lists at that index.
const CatalogModel& whisperTurbo() { return entries()[whisperTurboIndex]; }
const CatalogModel& whisperSmallEn() { return entries()[whisperSmallEnIndex]; }
const CatalogModel& whisperSmall() { return entries()[whisperSmallIndex]; }
const CatalogModel& whisperBaseEn() { return entries()[whisperBaseEnIndex]; }
const CatalogModel& whisperTinyEn() { return entries()[whisperTinyEnIndex]; }
const CatalogModel& gemma4E2B() { return entries()[gemma4E2BIndex]; }
const CatalogModel& qwen35_2B() { return entries()[qwen35_2BIndex]; }
const CatalogModel& parakeetV2() { return entries()[parakeetV2Index]; }
const CatalogModel& parakeetV3() { return entries()[parakeetV3Index]; }

// A group's end bound is the first index of the next group, so speech() is parakeet() followed
// directly by whisper(), and all() is speech() followed by rewriting().
std::span<const CatalogModel> parakeet() { return slice(parakeetV2Index, whisperTurboIndex); }
std::span<const CatalogModel> whisper() { return slice(whisperTurboIndex, gemma4E2BIndex); }
std::span<const CatalogModel> speech() { return slice(parakeetV2Index, gemma4E2BIndex); }
std::span<const CatalogModel> rewriting() { return slice(gemma4E2BIndex, entryCount); }
std::span<const CatalogModel> all() { return slice(0, entryCount); }

// Linear scan in table order over all entries; the ids in the table are all distinct, so at most
// one entry matches, and an unknown id gives nullptr.
const CatalogModel* model(std::string_view id) {
  for (const auto& entry : all()) {
    if (entry.id == id) return &entry;
  }
  return nullptr;
}

// Matches on the first file's name rather than the id; e.g. "ggml-base.en.bin" finds the
// whisper-base.en entry. Only the whisper() slice is searched, so another kind of entry can never
// be returned, even if it had a file with that name.
const CatalogModel* whisperModel(std::string_view file) {
  for (const auto& entry : whisper()) {
    if (whisperFile(entry) == file) return &entry;
  }
  return nullptr;
}

// Checks the kind first, so a non-Whisper entry yields nothing even though it has files, and
// checks for an empty list before front(), which would otherwise be undefined.
std::optional<std::string> whisperFile(const CatalogModel& entry) {
  if (entry.kind != EngineKind::whisper || entry.files.empty()) return std::nullopt;
  return entry.files.front().path;
}

}  // namespace dorvik::ModelCatalog
