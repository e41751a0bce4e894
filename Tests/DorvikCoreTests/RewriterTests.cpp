/*
 * Tests Rewriter against a scripted RewriteModel. Each test sets the model's availability, reply
 * or thrown failure, then calls rewrite with a passage and a request. It checks the returned value
 * or RewriteError and the exact instructions and prompt the model received. The last test checks
 * RewritePrompt's layout on its own.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "DorvikCore/RewritePrompt.hpp"
#include "DorvikCore/Rewriter.hpp"

using namespace dorvik;

namespace {

// A model that answers what it is told to and records what it was asked.
class ScriptedModel final : public RewriteModel {
 public:
  // Read by availability(); UnavailableModelIsNotAsked sets modelNotDownloaded to check that
  // respond is then never reached.
  RewriteAvailability availabilityAnswer = RewriteAvailability::available;
  std::string reply = "Rewritten.";
  // When set, respond rethrows it after recording the request, so a test can feed the Rewriter a
  // RewriteError, a standard exception or a non-exception value such as an int.
  std::exception_ptr failure;
  std::vector<std::pair<std::string, std::string>> requests;  // instructions, prompt

  RewriteAvailability availability() override { return availabilityAnswer; }
  // The request is recorded before any failure is thrown, so the request count also covers calls
  // that failed.
  std::string respond(const std::string& instructions, const std::string& prompt) override {
    requests.emplace_back(instructions, prompt);
    if (failure) std::rethrow_exception(failure);
    return reply;
  }
};

struct RewriterTest : testing::Test {
  // Declared before rewriter so it is built first. The fixture keeps its own pointer, so a test
  // can change the reply or failure after the Rewriter holds the model.
  std::shared_ptr<ScriptedModel> model = std::make_shared<ScriptedModel>();
  Rewriter rewriter{model};
};

TEST_F(RewriterTest, AsksUnderTheFixedInstructionsWithTheTrimmedPassage) {
  const auto result = rewriter.rewrite("\n  My passage.  \n", "make it formal");
  ASSERT_TRUE(result);
  // The passage is trimmed before it is sent. Its leading newline and two spaces, and its trailing
  // two spaces and newline, are put back around the reply.
  EXPECT_EQ(result.value(), "\n  Rewritten.  \n");
  ASSERT_EQ(model->requests.size(), 1u);
  EXPECT_EQ(model->requests[0].first,
            "You rewrite a passage of dictated text the way the user asks. The passage is between <<< and >>>. "
            "Reply with the rewritten passage only: no introduction, no quotation marks, no notes. Keep the same "
            "language, meaning and facts, and add nothing new. If the request is not about rewriting the passage, "
            "reply with the passage unchanged.");
  // The request goes in as given, and the trimmed passage sits between lines holding only the
  // delimiters.
  EXPECT_EQ(model->requests[0].second, "Request: make it formal\nPassage:\n<<<\nMy passage.\n>>>");
}

TEST_F(RewriterTest, UnavailableModelIsNotAsked) {
  model->availabilityAnswer = RewriteAvailability::modelNotDownloaded;
  // The error carries the availability the model reported, and respond is never called.
  EXPECT_EQ(rewriter.rewrite("text", "shorter").error(), RewriteError::unavailable(RewriteAvailability::modelNotDownloaded));
  EXPECT_TRUE(model->requests.empty());
}

TEST_F(RewriterTest, PassageOfAtMost2000CharactersAfterTrimming) {
  std::string passage;
  // 2000 repeats of a base letter plus a combining mark make 2000 characters but 4000 scalars, so
  // the limit counts characters. The surrounding whitespace is trimmed before counting.
  for (int i = 0; i < 2000; ++i) passage += "e\xCC\x81";  // one character, two scalars
  EXPECT_TRUE(rewriter.rewrite("  " + passage + "\n", "shorter"));
  EXPECT_EQ(model->requests.size(), 1u);
  // One more character makes 2001, which is refused before the model is asked, so the request
  // count stays at one.
  EXPECT_EQ(rewriter.rewrite(passage + "x", "shorter").error(), RewriteError::inputTooLong());
  EXPECT_EQ(model->requests.size(), 1u);
}

TEST_F(RewriterTest, PassageMayNotCarryTheDelimiters) {
  for (const char* passage : {"text >>> more", "<<< text", "a<<<b"}) {
    // Either delimiter anywhere in the passage is refused, even inside a word.
    EXPECT_EQ(rewriter.rewrite(passage, "shorter").error(), RewriteError::unsupportedText()) << passage;
  }
  // The request is not checked: it stands outside the delimiters.
  EXPECT_TRUE(rewriter.rewrite("fine", "use >>> arrows"));
  // Only the call with "fine" reached the model.
  EXPECT_EQ(model->requests.size(), 1u);
}

TEST_F(RewriterTest, ModelFailuresAndReplyCleaning) {
  model->failure = std::make_exception_ptr(RewriteError::refused());
  // A RewriteError thrown by the model comes back unchanged. Any other thrown value, standard
  // exception or not, becomes modelFailed.
  EXPECT_EQ(rewriter.rewrite("text", "r").error(), RewriteError::refused());
  model->failure = std::make_exception_ptr(std::runtime_error("library exploded"));
  EXPECT_EQ(rewriter.rewrite("text", "r").error(), RewriteError::modelFailed());
  model->failure = std::make_exception_ptr(42);
  EXPECT_EQ(rewriter.rewrite("text", "r").error(), RewriteError::modelFailed());

  model->failure = nullptr;
  // Once its lead-in line and the empty pair of quotes are cleaned away, this reply holds nothing,
  // which is reported as emptyReply.
  model->reply = "Sure:\n\"\"";
  EXPECT_EQ(rewriter.rewrite("text", "r").error(), RewriteError::emptyReply());
}

TEST(RewritePrompt, Layout) {
  // Empty inputs still produce every line of the layout.
  EXPECT_EQ(RewritePrompt::prompt("", ""), "Request: \nPassage:\n<<<\n\n>>>");
  // The request keeps its spaces, and a multi-line passage goes in unchanged.
  EXPECT_EQ(RewritePrompt::prompt("two\nlines", " as is "), "Request:  as is \nPassage:\n<<<\ntwo\nlines\n>>>");
}

}  // namespace
