/*
 * Builds the Mandarin test fixtures: pinyin dictionary records in their length-prefixed byte
 * layout, a fixed small dictionary, Jieba tables, a vocabulary JSON and the g2pW double whose
 * scripted model function is written as a runtime bundle. G2pwDouble keeps its characters,
 * readings, favoured labels, prediction count and asked characters in one shared State behind a
 * single mutex. The bundle's model function captures that same State, so predictions made through
 * a loaded model show up in predictions() and askedCharacters(). A model can only be loaded after
 * write() has put the files in a folder, and model() does both in a temporary directory that
 * folders_ keeps alive. serveMandarinFrontEnd adds the dictionary and tables to the hub, writes
 * the g2pW files and vocabulary into the served folder, and publishes last.
 */
#include "Support/Kokoro/MandarinFixtures.hpp"

#include <set>

#include <nlohmann/json.hpp>

#include "Platform/NeuralRuntime/MLModel.hpp"
#include "Platform/NeuralRuntime/MLMultiArray.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/Mandarin/MandarinBertTokenizer.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/Mandarin/MandarinBopomofoMap.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/Mandarin/MandarinG2pwModel.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/Mandarin/MandarinJiebaHmmTables.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/Mandarin/MandarinPinyinDict.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/Mandarin/MandarinPolyphoneCatalog.hpp"
#include "Support/BundleBuilder.hpp"
#include "Support/Kokoro/KokoroFrontEndFixtures.hpp"

namespace kokorotests {

namespace {

// A reading is one length byte and then its UTF-8 bytes: "nǐ" is three bytes, so it becomes the
// byte 3 followed by them. The cast keeps only the low eight bits of the size.
std::string pinyinReading(const std::string& text) { return std::string(1, static_cast<char>(text.size())) + text; }

// vocabText writes these four before the characters, so token id 4 is the first character 你 and
// ids 0 to 3 stand for no character.
constexpr std::int64_t g2pwSpecialTokens = 4;  // [PAD] [UNK] [CLS] [SEP]

}  // namespace

// A single record is the scalar as four little-endian bytes, a count byte, then each
// length-prefixed reading; 好 gives le32(0x597D), the byte 2, then "hǎo" and "hào".
std::string pinyinSingle(std::uint32_t scalar, const std::vector<std::string>& readings) {
  std::string record = le32(scalar) + std::string(1, static_cast<char>(readings.size()));
  for (const auto& reading : readings) record += pinyinReading(reading);
  return record;
}

// A phrase record starts with the phrase's UTF-8 byte length as two little-endian bytes; 银行 is six
// bytes, so it starts with le16(6), then the phrase, a count byte and the readings.
std::string pinyinPhrase(const std::string& phrase, const std::vector<std::string>& readings) {
  std::string record =
      le16(static_cast<std::uint16_t>(phrase.size())) + phrase + std::string(1, static_cast<char>(readings.size()));
  for (const auto& reading : readings) record += pinyinReading(reading);
  return record;
}

// Records follow the map's order, so singles come out by ascending scalar and phrases by ascending
// byte order.
std::string MandarinDictionaryData::singlesBytes() const {
  std::string bytes;
  for (const auto& [scalar, readings] : singles) bytes += pinyinSingle(scalar, readings);
  return bytes;
}

std::string MandarinDictionaryData::phrasesBytes() const {
  std::string bytes;
  for (const auto& [phrase, readings] : phrases) bytes += pinyinPhrase(phrase, readings);
  return bytes;
}

// Runs the real parsers over the same bytes that writeMandarinDictionary puts in the files, so a
// dictionary from here matches the one a front end loads from disk.
std::shared_ptr<const quenvox::MandarinPinyinDict> MandarinDictionaryData::dictionary() const {
  return std::make_shared<const quenvox::MandarinPinyinDict>(
      quenvox::MandarinPinyinDict::parsePhrases(phrasesBytes()), quenvox::MandarinPinyinDict::parseSingles(singlesBytes()));
}

// Eleven singles and three phrases; 中国 and 中国人 share the prefix 中国.
MandarinDictionaryData mandarinDictionaryData() {
  MandarinDictionaryData data;
  data.singles = {
      {0x4F60, {"n\u01D0"}},                      // 你
      {0x597D, {"h\u01CEo", "h\u00E0o"}},         // 好
      {0x884C, {"x\u00EDng", "h\u00E1ng"}},       // 行
      {0x5F88, {"h\u011Bn"}},                     // 很
      {0x4E2D, {"zh\u014Dng", "zh\u00F2ng"}},     // 中
      {0x54EA, {"n\u01CE", "na"}},                // 哪
      {0x513F, {"\u00E9r"}},                      // 儿
      {0x4EBA, {"r\u00E9n"}},                     // 人
      {0x94F6, {"y\u00EDn"}},                     // 银
      {0x56FD, {"gu\u00F3"}},                     // 国
      {0x4E09, {"s\u0101n"}},                     // 三
  };
  data.phrases = {
      {"\u94F6\u884C", {"y\u00EDn", "h\u00E1ng"}},                       // 银行
      {"\u4E2D\u56FD", {"zh\u014Dng", "gu\u00F3"}},                      // 中国
      {"\u4E2D\u56FD\u4EBA", {"zh\u014Dng", "gu\u00F3", "r\u00E9n"}},    // 中国人
  };
  return data;
}

// The file names are the ones serveMandarinFrontEnd publishes below "ANE-zh/assets".
void writeMandarinDictionary(const std::filesystem::path& folder, const MandarinDictionaryData& data) {
  testsupport::writeFile(folder / "pinyin_single.bin", data.singlesBytes());
  testsupport::writeFile(folder / "pinyin_phrases.bin", data.phrasesBytes());
}

// The order of characters fixes their token ids, 你 4 through 银 12. The readings are written to the
// catalogue in this order.
G2pwDouble::G2pwDouble() {
  state_->characters = {"\u4F60", "\u597D", "\u884C", "\u5F88", "\u4E2D", "\u54EA", "\u513F", "\u4EBA", "\u94F6"};
  state_->readings = {
      {"\u884C", "\u3112\u3127\u3125\u02CA"}, {"\u884C", "\u310F\u3124\u02CA"},
      {"\u597D", "\u310F\u3120\u02C7"},       {"\u597D", "\u310F\u3120\u02CB"},
      {"\u4E2D", "\u3113\u3128\u3125"},       {"\u4E2D", "\u3113\u3128\u3125\u02CB"},
      {"\u54EA", "\u310B\u311A\u02C7"},       {"\u54EA", "\u310B\u311A\u02D9"},
  };
}

// A later call for the same character replaces its label. The model function reads this map under
// the lock on each prediction, so it changes answers of models that are already loaded.
void G2pwDouble::favour(const std::string& character, const std::string& label) {
  std::lock_guard guard(state_->lock);
  state_->favoured[character] = label;
}

std::string G2pwDouble::vocabText() const {
  std::lock_guard guard(state_->lock);
  std::string text = "[PAD]\n[UNK]\n[CLS]\n[SEP]\n";
  for (const auto& character : state_->characters) text += character + "\n";
  return text;
}

// The first line is a comment line; each reading follows as character, tab, label.
std::string G2pwDouble::catalogText() const {
  std::lock_guard guard(state_->lock);
  std::string text = "# character, then its reading\n";
  for (const auto& [character, label] : state_->readings) text += character + "\t" + label + "\n";
  return text;
}

// The catalogue is parsed from the same text written to disk, so the width of "logits" equals the
// real label count. withoutLogits and failing fall through to float32.
void G2pwDouble::write(const std::filesystem::path& folder, Answer answer) const {
  testsupport::writeFile(folder / "vocab.txt", vocabText());
  testsupport::writeFile(folder / "POLYPHONIC_CHARS.txt", catalogText());
  const quenvox::MandarinPolyphoneCatalog catalog(catalogText());
  const auto labelCount = static_cast<std::int64_t>(catalog.labels().size());
  const auto dataType = answer == Answer::float16   ? platform::MLMultiArrayDataType::float16
                        : answer == Answer::float64 ? platform::MLMultiArrayDataType::float64
                        : answer == Answer::int32   ? platform::MLMultiArrayDataType::int32
                                                    : platform::MLMultiArrayDataType::float32;
  // Without logits the bundle declares no output, and each prediction returns an empty result.
  const bool withLogits = answer != Answer::withoutLogits;
  std::vector<platform::MLFeatureDescription> inputs{
      testsupport::arrayFeature("input_ids", {1, -1}, platform::MLMultiArrayDataType::int32),
      testsupport::arrayFeature("attention_mask", {1, -1}, platform::MLMultiArrayDataType::int32),
      testsupport::arrayFeature("token_type_ids", {1, -1}, platform::MLMultiArrayDataType::int32),
      testsupport::arrayFeature("target_position", {1}, platform::MLMultiArrayDataType::int32)};
  std::vector<platform::MLFeatureDescription> outputs;
  if (withLogits) outputs.push_back(testsupport::arrayFeature("logits", {1, labelCount}, dataType));
  // The function holds its own reference to the State, so it keeps working, and keeps recording,
  // after this call returns.
  auto state = state_;
  platform::ModelFunction function = [state, catalog, labelCount, dataType,
                                      withLogits](const platform::FunctionModelCall& call) {
    const auto ids = call.input("input_ids");
    // "target_position" indexes into "input_ids"; the token there decides which character is being
    // asked about.
    const auto position = static_cast<std::int64_t>(call.input("target_position")->value(0));
    const auto id = static_cast<std::int64_t>(ids->value(position));
    std::lock_guard guard(state->lock);
    ++state->predictions;
    // An id below 4 records an empty character. .at throws for an id past the last character.
    const std::string character = id >= g2pwSpecialTokens ? state->characters.at(static_cast<std::size_t>(id - g2pwSpecialTokens)) : "";
    state->asked.push_back(character);
    std::map<std::string, platform::MLFeatureValue> result;
    // The prediction has already been counted and its character recorded before this early return.
    if (!withLogits) return result;
    const auto* candidates = catalog.candidates(character);
    const auto favoured = state->favoured.find(character);
    auto logits = platform::MLMultiArray::make({1, labelCount}, dataType);
    // Example for 行 favoured as ㄏㄤˊ: that label scores 5, ㄒㄧㄥˊ (its other candidate) 0, and every
    // label of other characters 9. A plain argmax would therefore pick a 9, and only a choice
    // among 行's candidates yields ㄏㄤˊ. A favoured label that is no candidate also gets 5.
    for (std::int64_t label = 0; label < labelCount; ++label) {
      const bool isCandidate = candidates && std::find(candidates->begin(), candidates->end(), label) != candidates->end();
      double score = isCandidate ? 0 : 9;
      if (favoured != state->favoured.end() && catalog.labels()[static_cast<std::size_t>(label)] == favoured->second) score = 5;
      logits->setValue(label, score);
    }
    result.emplace("logits", platform::MLFeatureValue(logits));
    return result;
  };
  // The failing bundle has the same features and function but reports a prediction failure with
  // this message.
  if (answer == Answer::failing) {
    testsupport::writeFaultyBundle(folder, "g2pw.mlmodelc", inputs, outputs, function,
                                   {.predictionFailure = std::string("g2pW double told to fail")});
  } else {
    testsupport::writeBundle(folder, "g2pw.mlmodelc", inputs, outputs, function);
  }
}

// Each call writes into a new temporary directory. folders_ is a shared pointer, so copies of the
// double share the folders and keep them alive.
std::shared_ptr<const quenvox::MandarinG2pwModel> G2pwDouble::model(Answer answer) const {
  auto& folder = folders_->emplace_back(std::make_unique<testsupport::TemporaryDirectory>());
  write(folder->path(), answer);
  return std::make_shared<const quenvox::MandarinG2pwModel>(
      platform::MLModel::load(folder->path() / "g2pw.mlmodelc"),
      quenvox::MandarinBertTokenizer::load(folder->path() / "vocab.txt"),
      quenvox::MandarinPolyphoneCatalog::load(folder->path() / "POLYPHONIC_CHARS.txt"),
      quenvox::MandarinBertTokenizer::defaultMaxLength);
}

int G2pwDouble::predictions() const {
  std::lock_guard guard(state_->lock);
  return state_->predictions;
}

std::vector<std::string> G2pwDouble::askedCharacters() const {
  std::lock_guard guard(state_->lock);
  return state_->asked;
}

// Only symbols missing from vocabJSON() are added, each with id size + 1 at the time it is added:
// with 60 entries the first new symbol gets 61. Symbols repeated across the maps are added once.
std::string mandarinVocabJSON() {
  auto vocab = nlohmann::json::parse(vocabJSON());
  auto add = [&](const std::string& symbol) {
    if (!vocab.contains(symbol)) vocab[symbol] = static_cast<int>(vocab.size()) + 1;
  };
  for (const auto& [initial, symbol] : quenvox::MandarinBopomofoMap::initialMap()) add(symbol);
  for (const auto& [final, symbol] : quenvox::MandarinBopomofoMap::finalMap()) add(symbol);
  for (const auto& mark : quenvox::MandarinBopomofoMap::allowedPunctuation()) add(mark);
  for (const char* digit : {"1", "2", "3", "4", "5"}) add(digit);
  return vocab.dump();
}

// The tables go through the real MandarinJiebaHmmTables encoder, so the bytes follow its layout.
// The -100 entries score far below all the others.
JiebaTableBytes jiebaTableBytes() {
  using Row = quenvox::MandarinJiebaHmmTables::Row;
  // Every character is most likely a word of its own.
  const Row start{-3.0, -100.0, -100.0, -0.1};
  const std::array<Row, 4> trans{Row{-100.0, -2.0, -0.2, -100.0}, Row{-100.0, -1.0, -0.5, -100.0},
                                 Row{-1.0, -100.0, -100.0, -0.5}, Row{-1.0, -100.0, -100.0, -0.5}};
  quenvox::MandarinJiebaHmmTables::Emission emit;
  for (const char* character : {"\u4F60", "\u597D", "\u5F88"}) emit[character] = Row{-5.0, -5.0, -5.0, -1.0};
  const auto encoded = quenvox::MandarinJiebaHmmTables(start, trans, emit).encoded();
  return {encoded.start, encoded.trans, encoded.emit};
}

// Every file is in place before publish runs at the end; the g2pW double writes straight into the
// served folder's "g2pw" subfolder.
void serveMandarinFrontEnd(KokoroHub& hub, const G2pwDouble& g2pw) {
  const auto data = mandarinDictionaryData();
  hub.hub.addFile(KokoroHub::repository, "ANE-zh/assets/pinyin_single.bin", data.singlesBytes());
  hub.hub.addFile(KokoroHub::repository, "ANE-zh/assets/pinyin_phrases.bin", data.phrasesBytes());
  const auto tables = jiebaTableBytes();
  hub.hub.addFile(KokoroHub::repository, "ANE-zh/assets/jieba_hmm_start.bin", tables.start);
  hub.hub.addFile(KokoroHub::repository, "ANE-zh/assets/jieba_hmm_trans.bin", tables.trans);
  hub.hub.addFile(KokoroHub::repository, "ANE-zh/assets/jieba_hmm_emit.bin", tables.emit);
  const auto repository = hub.served.path() / "ANE-zh";
  g2pw.write(repository / "g2pw");
  testsupport::writeFile(repository / "vocab.json", mandarinVocabJSON());
  hub.publish(repository, "ANE-zh");
}

}  // namespace kokorotests
