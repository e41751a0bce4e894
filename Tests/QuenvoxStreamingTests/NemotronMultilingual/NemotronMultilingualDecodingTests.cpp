// Transducer decoding of a chunk's frames on every route (B3+B1, B2, B1, the bare pair and
// speculative blank decoding drained by each): one scripted stream gives the same tokens,
// timings, language and decoder state on all of them; a frame emits at most ten tokens;
// language tags are kept untimed; each route names the model that left out an output; the
// token inputs are reused in place unless switched off.

#include <gtest/gtest.h>

#include "Quenvox/ASR/Shared/ASRError.hpp"
#include "Support/ExpectError.hpp"
#include "Support/ScopedSetting.hpp"
#include "MultilingualStream.hpp"

namespace quenvox::multilingualtest {
namespace {

using testsupport::tokenPlan;

struct Decoded {
  std::vector<std::int64_t> ids;
  std::vector<TokenTiming> timings;
  std::optional<std::string> language;
  std::string text;
  std::int32_t lastToken = 0;
  double hidden = 0, cell = 0;
};

Decoded decode(MultilingualStream& stream, std::int64_t chunks, bool withNext = false) {
  stream.decodeChunks(chunks, withNext);
  const auto state = stream.manager.streamState();
  return {stream.manager.accumulatedTokenIds(), stream.manager.getTokenTimings(), stream.manager.detectedLanguage(),
          stream.manager.getPartialTranscript(),  state.lastToken,
          firstValue(state.hState),                 firstValue(state.cState)};
}

TokenTiming timing(std::int64_t token, std::int64_t frame) {
  return {"\u2581w" + std::to_string(token), token, frame * 0.08, frame * 0.08 + 0.08, 1.0f};
}

// Three chunks of four frames. Frame 1 emits two tokens, frame 3 the French tag, frame 4 one
// token, frame 8 three, frame 10 the English tag and frame 11 (the last) one.
const Plan kStream{{2, {5, 6}}, {4, {kFrTag}}, {5, {7}}, {9, {8, 9, 10}}, {11, {kEnTag}}, {12, {11}}};

TEST(MultilingualDecoding, EveryRouteDecodesAScriptedStreamAlike) {
  for (const auto& route : everyRoute()) {
    SCOPED_TRACE(route.name);
    MultilingualStream stream({.models = route.models,
                               .encoderFrames = 4,
                               .batchedProjShape = {1, 3, 640},
                               .script = tokenPlan(kStream, kBlank)});
    const auto decoded = decode(stream, 3, true);
    EXPECT_EQ(decoded.ids, (std::vector<std::int64_t>{5, 6, kFrTag, 7, 8, 9, 10, kEnTag, 11}));
    EXPECT_EQ(decoded.timings, (std::vector<TokenTiming>{timing(5, 1), timing(6, 1), timing(7, 4), timing(8, 8),
                                                         timing(9, 8), timing(10, 8), timing(11, 11)}));
    EXPECT_EQ(decoded.language, "fr");  // the first tag; the later one changes nothing
    EXPECT_EQ(decoded.text, "w5 w6 w7 w8 w9 w10 w11");
    EXPECT_EQ(decoded.lastToken, 11);
    EXPECT_EQ(decoded.hidden, 9);        // one step per emitted token
    EXPECT_EQ(decoded.cell, kEnTag);     // the token fed at the step that chose 11
    EXPECT_EQ(stream.manager.absoluteFrameBase(), 12);
    EXPECT_EQ(stream.manager.processedChunks(), 3);
  }
}

// One prediction per decode step (two on the bare route): a frame's step after a blank runs
// again from the same token and state.
TEST(MultilingualDecoding, EachFrameEndsAtItsFirstBlank) {
  struct Case {
    std::set<std::string> models;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {{"decoder_joint"}, {"decoder_joint", "decoder_joint", "decoder_joint"}},
      {{"decoder", "joint"}, {"decoder", "joint", "decoder", "joint", "decoder", "joint"}},
  };
  for (const auto& c : cases) {
    MultilingualStream stream({.models = c.models, .script = tokenPlan({{2, {5}}}, kBlank)});
    stream.decodeChunks(1);  // frame 0 blank; frame 1 emits 5, then a blank
    EXPECT_EQ(stream.models(), c.calls);
    std::vector<std::int64_t> fed;  // the tokens the steps were fed
    for (const auto& call : stream.calls->calls()) {
      if (call.token && call.model != "joint") fed.push_back(*call.token);
    }
    EXPECT_EQ(fed, (std::vector<std::int64_t>{kBlank, kBlank, 5}));
  }

  // A chunk whose every frame is blank leaves the decoder state as it was.
  MultilingualStream quiet({.models = {"decoder_joint"}});
  const auto before = quiet.manager.streamState();
  quiet.decodeChunks(2);
  const auto after = quiet.manager.streamState();
  EXPECT_EQ(after.hState, before.hState);
  EXPECT_EQ(after.cState, before.cState);
  EXPECT_EQ(after.lastToken, kBlank);
  EXPECT_EQ(quiet.manager.absoluteFrameBase(), 4);
}

TEST(MultilingualDecoding, AFrameEmitsAtMostTenTokens) {
  // Frame 0 would go on emitting 1, 2, ..., 12; frame 1 emits what follows the token fed.
  std::vector<std::int64_t> run;
  for (std::int64_t token = 1; token <= 12; ++token) run.push_back(token);
  for (const auto& route : everyRoute()) {
    SCOPED_TRACE(route.name);
    MultilingualStream stream({.models = route.models, .script = tokenPlan({{1, run}, {2, {10, 20}}}, kBlank)});
    stream.decodeChunks(1);
    EXPECT_EQ(stream.manager.accumulatedTokenIds(),
              (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 20}));  // frame 1 starts from the tenth
    EXPECT_EQ(stream.manager.getTokenTimings()[9].startTime, 0.0);
  }
}

TEST(MultilingualDecoding, EachRouteNamesTheModelThatLeftOutAnOutput) {
  struct Case {
    std::set<std::string> models;
    std::map<std::string, std::set<std::string>> omitted;
    std::string message;
  };
  const std::set<std::string> state{"c_out"};
  const Case cases[] = {
      {{"decoder_joint_noencproj"}, {{"decoder_joint_noencproj", state}}, "B3+B1 fused decoder_joint_noencproj failed"},
      {{"decoder_joint_argmax"}, {{"decoder_joint_argmax", {"token_id"}}}, "Triple-fused decoder_joint_argmax failed"},
      {{"decoder_joint"}, {{"decoder_joint", {"logits"}}}, "Fused decoder_joint failed"},
      {{"decoder", "joint"}, {{"decoder", state}}, "Decoder failed"},
      {{"decoder", "joint"}, {{"joint", {"logits"}}}, "Joint failed"},
      {{"decoder"}, {}, "No decode path: need a fused decoder_joint (B1/B3/B2) or bare decoder+joint"},
      // Speculative decoding: its own two calls, then the drain of a hit frame.
      {{"decoder", "joint", "joint_noencproj_batched"}, {{"decoder", state}}, "Speculative decoder failed"},
      {{"decoder", "joint", "joint_noencproj_batched"}, {{"joint_noencproj_batched", {"logits"}}},
       "Speculative joint_noencproj_batched failed"},
      {{"decoder", "decoder_joint_noencproj", "joint_noencproj_batched"}, {{"decoder_joint_noencproj", state}},
       "Drain B3+B1 failed"},
      {{"decoder", "decoder_joint_argmax", "joint_noencproj_batched"}, {{"decoder_joint_argmax", state}},
       "Drain B2 failed"},
      {{"decoder", "decoder_joint", "joint_noencproj_batched"}, {{"decoder_joint", state}}, "Drain B1 failed"},
      {{"decoder", "joint", "joint_noencproj_batched"}, {{"joint", {"logits"}}}, "Drain joint failed"},
      {{"decoder", "joint_noencproj_batched"}, {},
       "Speculative decoding cannot drain a frame: no fused decoder_joint (B1/B3/B2) and no joint is loaded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    MultilingualStream stream({.models = c.models, .script = tokenPlan({{2, {5}}}, kBlank), .omittedOutputs = c.omitted});
    const auto error = testsupport::expectError<ASRError>([&] { stream.decodeChunks(1); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), ASRError::Kind::processingFailed);
    EXPECT_EQ(error->message(), c.message);
  }

  // A chunk of no frames takes no step, so it cannot fail for want of a route.
  MultilingualStream empty({.models = {"decoder"}, .encoderFrames = 0});
  empty.decodeChunks(1);
  EXPECT_EQ(empty.manager.processedChunks(), 1);
}

TEST(MultilingualDecoding, TokenInputsAreReusedUnlessSwitchedOff) {
  const auto tokenInputs = [](const MultilingualStream& stream, const std::string& model) {
    std::vector<std::shared_ptr<platform::MLMultiArray>> arrays;
    const auto calls = stream.calls->calls();
    const auto inputs = stream.calls->inputs();
    for (std::size_t i = 0; i < calls.size(); ++i) {
      if (calls[i].model == model) arrays.push_back(inputs[i].at("token"));
    }
    return arrays;
  };
  for (const std::optional<std::string>& value : {std::optional<std::string>(), std::optional<std::string>("")}) {
    SCOPED_TRACE(value ? "switched off (empty)" : "default");
    testsupport::ScopedEnvironment prealloc("QUENVOX_DISABLE_TOKEN_PREALLOC", value);
    MultilingualStream stream({.models = {"decoder_joint"}, .script = tokenPlan({{2, {5}}}, kBlank)});
    const auto buffers = stream.manager.stepBuffers();
    stream.decodeChunks(1);
    for (const auto& token : tokenInputs(stream, "decoder_joint")) EXPECT_EQ(token == buffers.tokenInputBuf, !value);
    EXPECT_EQ(buffers.tokenInputBuf->value(0), value ? 0 : 5);  // untouched when switched off
    EXPECT_EQ(buffers.tokenLenBuf->value(0), 1);

    // The speculative windows and drains reuse them whatever the switch says.
    MultilingualStream speculative(
        {.models = {"decoder", "decoder_joint", "joint_noencproj_batched"}, .script = tokenPlan({{2, {5}}}, kBlank)});
    const auto speculativeBuffers = speculative.manager.stepBuffers();
    speculative.decodeChunks(1);
    for (const auto* model : {"decoder", "decoder_joint"}) {
      const auto tokens = tokenInputs(speculative, model);
      EXPECT_FALSE(tokens.empty());
      for (const auto& token : tokens) EXPECT_EQ(token, speculativeBuffers.tokenInputBuf) << model;
    }
  }
}

TEST(MultilingualDecoding, ABiasIsNeverLeftToTheFusedArgmaxWhenLogitsCanServeIt) {
  // A weak term: its boost never beats the blank, so only the routes show.
  const std::vector<CustomVocabularyTerm> terms{CustomVocabularyTerm(CustomVocabularyTerm::Fields{.text = "w5w6", .weight = 0.5f})};
  struct Case {
    std::set<std::string> models;
    std::string stepModel;
  };
  const Case cases[] = {
      {{"decoder_joint_argmax", "decoder_joint"}, "decoder_joint"},  // fetched for the bias
      {{"decoder_joint_argmax", "decoder", "joint"}, "decoder"},
  };
  for (const auto& c : cases) {
    MultilingualStream stream({.models = c.models, .script = tokenPlan({{2, {5}}}, kBlank)});
    stream.decodeChunks(1);
    EXPECT_EQ(stream.models().front(), "decoder_joint_argmax");
    stream.manager.setCustomVocabulary(terms);
    ASSERT_TRUE(stream.manager.vocabularyBiasActive());
    stream.calls->clear();
    stream.decodeChunks(1);
    EXPECT_EQ(stream.models().front(), c.stepModel);
    EXPECT_EQ(stream.count("decoder_joint_argmax"), 0u);
  }
}

TEST(MultilingualDecoding, ABiasCandidateCanOutscoreTheBlank) {
  // "w5" starts the term, and with the full boost of 4.5 it beats the blank's score of 1 on the
  // first step; after it the model itself prefers "six", which continues the term and so wins
  // over the fresh start "w5" too.
  MultilingualStream stream({.models = {"decoder_joint"},
                             .encoderFrames = 1,
                             .script = [](std::int64_t, std::int64_t lastToken) {
                               return testsupport::JointDecision{.token = lastToken == 5 ? 6 : kBlank};
                             },
                             .pieces = {{5, "\u2581w5"}, {6, "six"}}});
  stream.manager.setCustomVocabulary({CustomVocabularyTerm(CustomVocabularyTerm::Fields{.text = "w5six"})});
  stream.decodeChunks(1);
  const auto ids = stream.manager.accumulatedTokenIds();
  ASSERT_GE(ids.size(), 2u);
  EXPECT_EQ(ids[0], 5);
  EXPECT_EQ(ids[1], 6);
}

}  // namespace
}  // namespace quenvox::multilingualtest
