// The manager's front ends for Mandarin, Japanese, Spanish and French over the local hub:
// which text reaches which front end and what comes back as the normalised text, the two
// phoneme passthroughs, the failure for a phoneme string without letters, the preloads, the
// Mandarin custom lexicon, and a sentence spoken to a WAV file in Mandarin and in Japanese as a
// new user would.

#include <gtest/gtest.h>

#include "Quenvox/TTS/ZoruviVov/ZoruviVovError.hpp"
#include "Quenvox/TTS/ZoruviVov/ZoruviVovManager.hpp"
#include "QuenvoxKokoroTests/KokoroFrontEndHub.hpp"
#include "Support/ExpectError.hpp"

namespace {

using namespace quenvox;
using kokorotests::FrontEndHub;
using kokorotests::KokoroHub;
namespace fs = std::filesystem;
using Result = ZoruviVovManager::FrontendResult;

const std::string routeNi = "\u310B\u3127";     // ㄋㄧ
const std::string routeHao = "\u310F\u3120";    // ㄏㄠ
const std::string routeSan = "\u3119\u3122";    // ㄙㄢ
const std::string routeRen = "\u3116\u3123";    // ㄖㄣ

void expectRoute(ZoruviVovManager& manager, const std::string& text, const std::optional<std::string>& normalized,
                 const std::string& phonemes) {
  const Result result = manager.resolveFrontend(text);
  EXPECT_EQ(result.normalizedText, normalized) << text;
  EXPECT_EQ(result.phonemes, phonemes) << text;
}

std::string routeFault(ZoruviVovManager& manager, const std::string& text) {
  const auto error = testsupport::expectError<ZoruviVovError>([&] { manager.resolveFrontend(text); });
  if (!error) return "(no error)";
  EXPECT_EQ(error->kind(), ZoruviVovError::Kind::inputProcessingFailed);
  return error->text();
}

// The header of a mono 16-bit 24 kHz WAVE file with the sample bytes after it.
void expectSpokenWav(const fs::path& file, const ZoruviVovSynthesisResult& result) {
  const auto bytes = testsupport::readFile(file);
  ASSERT_GT(bytes.size(), 44u);
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(bytes.size() - 44, 2 * result.samples.size());
  EXPECT_GT(result.samples.size(), 0u);
}

TEST(KokoroFrontEndRoutingTest, MandarinTextGoesToThePipelineAndBopomofoPassesThrough) {
  FrontEndHub fixture;
  ZoruviVovManager manager(ZoruviVovVariant::mandarin, std::nullopt, std::nullopt, std::nullopt,
                           fixture.store(ZoruviVovVariant::mandarin));
  // Bopomofo symbols without hanzi or digits: passed through, and the store is loaded all the
  // same.
  expectRoute(manager, routeNi + routeHao + ", " + routeNi, std::nullopt, routeNi + routeHao + ", " + routeNi);
  EXPECT_TRUE(manager.isAvailable());
  // A ready phoneme string, tone digits and the hanzi of a compound final included, passes
  // through unchanged instead of having its tones read as numerals.
  const std::string ready = routeNi + "2" + routeHao + "3, \u3113\u4E2D1\u3112\u5E942.";
  expectRoute(manager, ready, std::nullopt, ready);
  // Hanzi that double as symbols of compound finals are still text.
  EXPECT_EQ(manager.resolveFrontend("\u4E2D\u65871").normalizedText, std::string("\u4E2D\u65871"));
  // Digits alone become hanzi numerals first and are reported as the normalised text.
  expectRoute(manager, "3", std::string("\u4E09"), routeSan + "1");
  // Text with hanzi reaches the pipeline unchanged; its digits are read there.
  expectRoute(manager, "3\u4EBA", std::string("3\u4EBA"), routeSan + "1" + routeRen + "2");
  EXPECT_EQ(manager.phonemes("\u4F60\u597D\uFF0C"), routeNi + "2" + routeHao + "3,");
}

TEST(KokoroFrontEndRoutingTest, AMandarinCustomLexiconSetBeforeTheFirstTextIsRead) {
  FrontEndHub fixture;
  ZoruviVovManager manager(ZoruviVovVariant::mandarin, std::nullopt, std::nullopt, std::nullopt,
                           fixture.store(ZoruviVovVariant::mandarin));
  manager.setMandarinCustomLexicon(MandarinCustomLexicon::parse("\u4F60\u597D ni4 hao4\n"));
  EXPECT_EQ(manager.phonemes("\u4F60\u597D"), routeNi + "4" + routeHao + "4");
  manager.setMandarinCustomLexicon(MandarinCustomLexicon{});
  EXPECT_EQ(manager.phonemes("\u4F60\u597D"), routeNi + "2" + routeHao + "3");
}

TEST(KokoroFrontEndRoutingTest, JapaneseIPAPassesThroughAndEverythingElseIsFoldedAndRead) {
  FrontEndHub fixture;
  fixture.serveJapanese("");
  ZoruviVovManager manager(ZoruviVovVariant::japanese, std::nullopt, std::nullopt, std::nullopt,
                           fixture.store(ZoruviVovVariant::japanese));
  expectRoute(manager, "\u0272i\u0294po\u0274 desu.", std::nullopt, "\u0272i\u0294po\u0274 desu.");
  EXPECT_EQ(fixture.hub.fileRequests(), 0u);  // a passthrough fetches nothing
  expectRoute(manager, "\u65E5\u672C\u306F\u6771\u4EAC\u3067\u3059\u3002", std::string("\u65E5\u672C\u306F\u6771\u4EAC\u3067\u3059\u3002"),
              "\u0272i\u0294po\u0274 \u03B2a to\u02D0k\u02B2o\u02D0 des\u0268.");
  // Half-width katakana are folded before reading; the folded text is reported.
  expectRoute(manager, "\uFF76\uFF9E", std::string("\u30AC"), "\u0261a");
  // A digit or a line feed among IPA letters sends the text to the front end.
  EXPECT_EQ(manager.resolveFrontend("ho\u0274 2").normalizedText, std::string("ho\u0274 2"));
  EXPECT_EQ(manager.resolveFrontend("ho\u0274\n").normalizedText, std::string("ho\u0274\n"));
  // The empty text is never passed through: the front end refuses it.
  EXPECT_NE(routeFault(manager, ""), "(no error)");
  // Japanese needs no loaded stages.
  EXPECT_FALSE(manager.isAvailable());
}

TEST(KokoroFrontEndRoutingTest, SpanishAndFrenchNormaliseNumbersAndRefuseAResultWithoutLetters) {
  FrontEndHub fixture;
  ZoruviVovManager spanish(ZoruviVovVariant::spanish, std::nullopt, std::nullopt, std::nullopt,
                           fixture.store(ZoruviVovVariant::spanish));
  EXPECT_EQ(spanish.resolveFrontend("2").normalizedText, std::string("dos"));
  EXPECT_EQ(spanish.resolveFrontend("hola").phonemes, "\u02C8ola");  // the lexicon's reading
  EXPECT_EQ(routeFault(spanish, "\u00A1!"), "G2P produced no phonemes for '\u00A1!'.");

  ZoruviVovManager french(ZoruviVovVariant::french, std::nullopt, std::nullopt, std::nullopt,
                          fixture.store(ZoruviVovVariant::french));
  const auto bonjour = french.resolveFrontend("bonjour 2");
  EXPECT_EQ(bonjour.normalizedText, std::string("bonjour deux"));
  EXPECT_TRUE(bonjour.phonemes.starts_with("b\u0254\u0303\u0292")) << bonjour.phonemes;
  EXPECT_EQ(routeFault(french, "?!"), "G2P produced no phonemes for '?!'.");
  EXPECT_EQ(routeFault(french, ""), "G2P produced no phonemes for ''.");
}

TEST(KokoroFrontEndRoutingTest, PreloadsFetchTheSpanishLexiconOnceAndTheFrenchFrontEndWithItsModel) {
  {
    // Unreachable, the lexicon does not stop initialize: the rules alone read the text.
    FrontEndHub unreachable;
    unreachable.answer("es_lexicon_cache.json", 404, "missing");
    ZoruviVovManager rulesOnly(ZoruviVovVariant::spanish, std::nullopt, std::nullopt, std::nullopt,
                               unreachable.store(ZoruviVovVariant::spanish));
    rulesOnly.initialize();
    EXPECT_TRUE(rulesOnly.isAvailable());
    EXPECT_EQ(rulesOnly.phonemes("hola"), "\u02C8ola");
  }
  FrontEndHub fixture;
  ZoruviVovManager spanish(ZoruviVovVariant::spanish, std::nullopt, std::nullopt, std::nullopt,
                           fixture.store(ZoruviVovVariant::spanish));
  spanish.initialize();
  spanish.phonemes("hola");
  EXPECT_EQ(fixture.requestsFor("es_lexicon_cache.json"), 1u);
  EXPECT_TRUE(fixture.log->logged("Loaded Spanish lexicon (1 exceptions)"));

  ZoruviVovManager french(ZoruviVovVariant::french, std::nullopt, std::nullopt, std::nullopt,
                          fixture.store(ZoruviVovVariant::french));
  french.initialize();
  EXPECT_TRUE(fixture.log->logged("Loaded French G2P (2 lexicon entries)"));
  EXPECT_TRUE(fs::exists(fixture.hub.home.path() / ".cache/quenvox/Models/kokoro/MultilingualG2PDecoder.mlmodelc/"
                                                   "weights/weight.bin"));

  // Mandarin and Japanese fetch nothing of their front ends before the first text.
  ZoruviVovManager mandarin(ZoruviVovVariant::mandarin, std::nullopt, std::nullopt, std::nullopt,
                            fixture.store(ZoruviVovVariant::mandarin));
  mandarin.initialize();
  EXPECT_FALSE(fs::exists(fixture.hub.repoDirectory(ZoruviVovVariant::mandarin) / "g2p"));
  EXPECT_FALSE(fs::exists(fixture.hub.repoDirectory(ZoruviVovVariant::mandarin) / "g2pw/vocab.txt"));
}

TEST(KokoroFrontEndRoutingTest, ANewUserSpeaksAMandarinSentenceToAWavFile) {
  FrontEndHub fixture;
  fixture.g2pw.favour("\u884C", "\u3112\u3127\u3125\u02CA");
  const std::string sentence = "\u4F60\u597D\uFF0C\u4E2D\u56FD\u4EBA\u5F88\u884C\u3002";  // 你好，中国人很行。
  const auto wav = fixture.hub.home.path() / "mandarin.wav";
  // The default manager: its own store over the synthesis cache, every file from the hub.
  ZoruviVovManager manager(ZoruviVovVariant::mandarin);
  manager.initialize();
  const auto result = manager.synthesizeDetailed(sentence);
  const auto bytes = manager.synthesize(sentence);
  testsupport::writeFile(wav, std::string(bytes.begin(), bytes.end()));
  // Text with hanzi goes to the pipeline as it was given.
  EXPECT_EQ(result.normalizedText, sentence);
  // 行 read alone is g2pW's xíng, spelt with the final's own symbol and sandhied in its stretch.
  EXPECT_EQ(result.phonemes, routeNi + "2" + routeHao + "3,\u3113\u4E2D" "1\u310D\u6211" "2" + routeRen +
                                 "2\u310F\u3123" "3\u3112\u5E94" "2.");
  EXPECT_EQ(result.encoderTokens, static_cast<std::int64_t>(platform::UnicodeText::characterCount(result.phonemes)) + 2);
  expectSpokenWav(wav, result);
  EXPECT_TRUE(fs::exists(fixture.hub.home.path() / ".cache/quenvox/Models/kokoro-82m-coreml/ANE-zh/g2p/pinyin_single.bin"));
}

TEST(KokoroFrontEndRoutingTest, ANewUserSpeaksAJapaneseSentenceToAWavFile) {
  FrontEndHub fixture;
  const std::string sentence = "\u65E5\u672C\u306F\u6771\u4EAC\u3067\u3059\u3002";
  const std::string ipa = "\u0272i\u0294po\u0274 \u03B2a to\u02D0k\u02B2o\u02D0 des\u0268.";
  fixture.serveJapanese(ipa);
  const auto wav = fixture.hub.home.path() / "japanese.wav";
  ZoruviVovManager manager(ZoruviVovVariant::japanese);
  manager.initialize();
  const auto result = manager.synthesizeDetailed(sentence);
  const auto bytes = manager.synthesize(sentence);
  testsupport::writeFile(wav, std::string(bytes.begin(), bytes.end()));
  EXPECT_EQ(result.phonemes, ipa);
  EXPECT_EQ(result.normalizedText, sentence);
  // Every symbol is in the vocabulary: one id per scalar, and the two boundary ids.
  EXPECT_EQ(result.encoderTokens, static_cast<std::int64_t>(platform::UnicodeText::characterCount(ipa)) + 2);
  expectSpokenWav(wav, result);
}

}  // namespace
