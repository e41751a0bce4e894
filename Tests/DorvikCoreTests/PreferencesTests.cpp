/*
 * Checks JSON decoding and encoding of Preferences, and the effective hotkey. decode takes an
 * optional text and returns the default record for anything that is not a single JSON object. It
 * then reads each known key independently and keeps the default for any value of the wrong type,
 * with an unknown raw value or out of range. encoded writes the keys in a fixed order and leaves
 * out absent optional texts. The round-trip cases show decode restores every encoded record
 * exactly.
 */
#include <gtest/gtest.h>

#include "DorvikCore/Preferences.hpp"

using namespace dorvik;

namespace {

// Absent, empty, non-object, truncated, trailing-text and invalid-UTF-8 inputs each give
// Preferences{}, with no partial record kept.
TEST(Preferences, InputThatIsNoObjectReadsAsDefaults) {
  const std::optional<std::string_view> inputs[] = {
      std::nullopt, "", "not json", "[]", "[{\"engine\":\"whisper\"}]", "null", "\"whisper\"", "42", "{}",
      "{\"engine\":\"whisper\"",  // truncated
      "{\"engine\":\"whisper\"} trailing",
      "{\"microphoneName\":\"\xFF\"}",  // invalid UTF-8 makes it no JSON at all
  };
  for (const auto& input : inputs) {
    EXPECT_EQ(Preferences::decode(input), Preferences{}) << input.value_or("<absent>");
  }
}

// The default record leaves the model names, dictation language and microphone fields absent, so
// only the eleven other keys appear.
TEST(Preferences, DefaultRecordEncodesElevenKeysInTableOrder) {
  EXPECT_EQ(Preferences{}.encoded(),
            R"({"engine":"apple","hotkey":{"keyCode":49,"modifiers":6144},"tapToLock":true,"removeFillers":true,)"
            R"("spokenLineBreaks":true,"formatByApp":true,"liveText":true,"rewriting":false,)"
            R"("rewriteBackend":"automatic","appearance":"system","sounds":true})");
}

// Each case starts from the default record, and the lambda changes only the fields expected to be
// read. An empty lambda therefore asserts that every key in that JSON was rejected. Raw values
// match case-sensitively, booleans must be JSON booleans, and a hotkey needs an object with both
// members as in-range integers. A negative keyCode, modifiers of 4294967296, or a fractional or
// string keyCode keep the default. 4294967295 and an extra member are accepted.
TEST(Preferences, EachKeyFallsBackOnItsOwn) {
  struct Case {
    const char* json;
    void (*expect)(Preferences&);  // turns the default record into the expected one
  };
  const Case cases[] = {
      {R"({"engine":"whisper","sounds":"yes"})", [](Preferences& p) { p.engine = EnginePreference::whisper; }},
      {R"({"engine":"Whisper"})", [](Preferences&) {}},
      {R"({"engine":null,"rewriteBackend":"local","appearance":"dark"})",
       [](Preferences& p) {
         p.rewriteBackend = RewriteBackendPreference::local;
         p.appearance = AppearanceChoice::dark;
       }},
      {R"({"rewriteBackend":"Local","appearance":"Dark"})", [](Preferences&) {}},
      {R"({"whisperModel":null,"parakeetModel":42})", [](Preferences&) {}},
      {R"({"whisperModel":"","dictationLanguage":"de_DE"})",
       [](Preferences& p) {
         // An empty text counts as present and empty, not absent.
         p.whisperModel = "";
         p.dictationLanguage = "de_DE";
       }},
      {R"({"hotkey":{"keyCode":49}})", [](Preferences&) {}},
      {R"({"hotkey":{"keyCode":-1,"modifiers":256}})", [](Preferences&) {}},
      {R"({"hotkey":{"keyCode":0,"modifiers":4294967296}})", [](Preferences&) {}},
      {R"({"hotkey":{"keyCode":1.5,"modifiers":256}})", [](Preferences&) {}},
      {R"({"hotkey":{"keyCode":"49","modifiers":256}})", [](Preferences&) {}},
      {R"({"hotkey":[49,256]})", [](Preferences&) {}},
      {R"({"hotkey":{"keyCode":0,"modifiers":4294967295,"extra":true}})",
       [](Preferences& p) { p.hotkey = {0, 4294967295u}; }},
      {R"({"hotkey":{"keyCode":53,"modifiers":0}})", [](Preferences& p) { p.hotkey = {53, 0}; }},  // kept as set
      {R"({"rewriting":true,"unknown":[1,2,{}]})", [](Preferences& p) { p.rewriting = true; }},
      {R"({"tapToLock":0,"liveText":false,"removeFillers":"false","formatByApp":false})",
       [](Preferences& p) {
         p.liveText = false;
         p.formatByApp = false;
       }},
      {R"({"microphoneUID":"usb-1","microphoneName":"Desk \u00e9 mic","spokenLineBreaks":false})",
       [](Preferences& p) {
         p.microphoneUID = "usb-1";
         // The JSON escape in the input decodes to these two UTF-8 bytes.
         p.microphoneName = "Desk \xC3\xA9 mic";
         p.spokenLineBreaks = false;
       }},
      {"\xEF\xBB\xBF{\"sounds\":false}", [](Preferences& p) { p.sounds = false; }},  // byte-order mark
  };
  for (const auto& c : cases) {
    Preferences expected;
    c.expect(expected);
    EXPECT_EQ(Preferences::decode(std::string_view(c.json)), expected) << c.json;
  }
}

// Five mask bits switch the five optional texts on or off, covering all 32 presence patterns. The
// fixed non-default fields make sure those values round-trip too.
TEST(Preferences, RoundTripsEveryCombinationOfOptionalTexts) {
  for (unsigned mask = 0; mask < 32; ++mask) {
    Preferences p;
    p.engine = EnginePreference::parakeet;
    p.hotkey = {96, 0};
    p.rewriting = true;
    p.rewriteBackend = RewriteBackendPreference::apple;
    p.appearance = AppearanceChoice::light;
    p.sounds = false;
    if (mask & 1) p.whisperModel = "ggml-small.bin";
    if (mask & 2) p.parakeetModel = "parakeet-tdt-0.6b-v3";
    // An empty rewriteModel must come back as present and empty, not absent.
    if (mask & 4) p.rewriteModel = "";
    if (mask & 8) p.dictationLanguage = "pt-BR";
    // A quote, a backslash, a tab and an embedded NUL test escaping. The NUL is appended
    // separately because a string literal would end at it. The next line copies the name into
    // microphoneUID, so the UID is absent exactly when the name is.
    if (mask & 16) p.microphoneName = "Quote \" backslash \\ tab \t nul " + std::string(1, '\0');
    p.microphoneUID = p.microphoneName;
    const std::string bytes = p.encoded();
    EXPECT_EQ(bytes.find("null"), std::string::npos) << bytes;  // absent texts write no key
    EXPECT_EQ(Preferences::decode(bytes), p) << bytes;
  }
}

// Invalid bytes in one text do not make the whole record unreadable. The engine survives the round
// trip, and each of the two bad bytes comes back as its own three-byte replacement sequence.
TEST(Preferences, InvalidUtf8InATextDoesNotLoseTheRecord) {
  Preferences p;
  p.microphoneName = "Mic \xFF\xFE";
  p.engine = EnginePreference::whisper;
  const auto read = Preferences::decode(p.encoded());
  EXPECT_EQ(read.engine, EnginePreference::whisper);
  EXPECT_EQ(read.microphoneName, "Mic \xEF\xBF\xBD\xEF\xBF\xBD");
}

// Some stored chords fall back to the default: key 0 with shift alone, key 12 with command, and
// key 53 with control. Key 0 with command and key 122 with no modifiers are kept as stored.
TEST(Preferences, EffectiveHotkey) {
  const struct {
    HotkeyChord stored;
    HotkeyChord effective;
  } cases[] = {
      {{0, HotkeyChord::shift}, HotkeyChord::defaultChord},
      {{0, HotkeyChord::command}, {0, HotkeyChord::command}},
      {{12, HotkeyChord::command}, HotkeyChord::defaultChord},  // reserved
      {{122, 0}, {122, 0}},
      {{53, HotkeyChord::control}, HotkeyChord::defaultChord},
      {HotkeyChord::defaultChord, HotkeyChord::defaultChord},
  };
  for (const auto& c : cases) {
    Preferences p;
    p.hotkey = c.stored;
    EXPECT_EQ(p.effectiveHotkey(), c.effective) << c.stored.displayName();
  }
}

// Raw values are case-sensitive, and allCases lists system, light, dark in that order. system has
// no platform appearance name.
TEST(AppearanceChoice, RawValuesTitlesAndPlatformNames) {
  EXPECT_EQ(fromRawValue<AppearanceChoice>("dark"), AppearanceChoice::dark);
  EXPECT_EQ(fromRawValue<AppearanceChoice>("Dark"), std::nullopt);
  const auto all = allCases<AppearanceChoice>();
  EXPECT_EQ(std::vector(all.begin(), all.end()),
            (std::vector{AppearanceChoice::system, AppearanceChoice::light, AppearanceChoice::dark}));
  EXPECT_EQ(title(AppearanceChoice::system), "System");
  EXPECT_EQ(appKitName(AppearanceChoice::system), std::nullopt);
  EXPECT_EQ(appKitName(AppearanceChoice::light), "NSAppearanceNameAqua");
  EXPECT_EQ(appKitName(AppearanceChoice::dark), "NSAppearanceNameDarkAqua");
}

}  // namespace
