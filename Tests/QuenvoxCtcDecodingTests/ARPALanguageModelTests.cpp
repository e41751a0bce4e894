#include <gtest/gtest.h>

#include <cmath>

#include "Quenvox/ASR/Parakeet/SlidingWindow/CTC/ARPAError.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/CTC/ARPALanguageModel.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/CTC/ARPALineReader.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ExpectError.hpp"
#include "Support/SpecialFiles.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace quenvox {
namespace {

constexpr float ln10 = ARPALanguageModel::log10ToNat;

class ARPALanguageModelTest : public ::testing::Test {
 protected:
  ARPALanguageModel load(const std::string& contents) {
    const auto file = folder.path() / "lm.arpa";
    testsupport::writeFile(file, contents);
    return ARPALanguageModel::load(file);
  }

  testsupport::TemporaryDirectory folder;
  testsupport::ScopedLogCapture log;
};

TEST_F(ARPALanguageModelTest, StandardFilesLoadInEitherFieldLayout) {
  const std::string standard =
      "\\data\\\nngram 1=3\nngram 2=1\n\n\\1-grams:\n-1.0\tthe\t-0.5\n-2.0\tcat\t-0.25\n-3.0\tdog\n\n"
      "\\2-grams:\n-0.5\tthe cat\n\n\\end\\\n";
  const std::string tabsOnly =
      "\\data\\\n\\1-grams:\n-1.0\tthe\t-0.5\n-2.0\tcat\t-0.25\n-3.0\tdog\n\\2-grams:\n-0.5\tthe\tcat\n\\end\\\n";
  const std::string spacesOnly =
      "\\1-grams:\n-1.0 the -0.5\n-2.0  cat -0.25\n-3.0 dog\n\\2-grams:\n-0.5 the cat\n\\end\\\n";
  for (const auto& contents : {standard, tabsOnly, spacesOnly}) {
    const auto model = load(contents);
    ASSERT_EQ(model.unigrams().size(), 3u);
    EXPECT_EQ(model.unigrams().at("the"), (ARPALanguageModel::Entry{-1.0f * ln10, -0.5f * ln10}));
    EXPECT_EQ(model.unigrams().at("dog").backoff, 0.0f) << "no backoff field";
    ASSERT_EQ(model.bigrams().size(), 1u);
    EXPECT_EQ(model.bigrams().at("the").at("cat"), (ARPALanguageModel::Entry{-0.5f * ln10, 0.0f}));
    EXPECT_EQ(model, load(standard));
  }
}

TEST_F(ARPALanguageModelTest, ScoresFallBackThroughTheHistorysBackoff) {
  const auto model = load("\\1-grams:\n-1.0\tthe\t-0.5\n-2.0\tcat\t-0.25\n\\2-grams:\n-0.5\tthe cat\n\\end\\\n");
  const struct {
    const char* word;
    std::optional<std::string> prev;
    float score;
  } cases[] = {
      {"cat", "the", -0.5f * ln10},                    // stored bigram, no backoff added
      {"the", "cat", -0.25f * ln10 + -1.0f * ln10},    // history's backoff + unigram
      {"moose", "the", -0.5f * ln10 + ARPALanguageModel::unkLogProb},
      {"cat", "unknown", -2.0f * ln10},                // unknown history: no backoff
      {"cat", std::nullopt, -2.0f * ln10},
      {"moose", std::nullopt, -23.026f},
  };
  for (const auto& c : cases) EXPECT_FLOAT_EQ(model.score(c.word, c.prev), c.score) << c.word;
}

TEST_F(ARPALanguageModelTest, DamagedLinesAreSkippedAndReadingGoesOn) {
  const auto model = load(
      "\\1-grams:\nabc\tthe\n-1.0\tbad\xff\xfeword\n-2.0\tcat\t-0.25\r\n-1.5\tcat\n-4.0\n\\3-grams:\n-1.0\ta b c\n"
      "\\end\\\n-1.0\tafter\n");
  EXPECT_EQ(model.unigrams().size(), 1u) << "the damaged, short and later lines";
  EXPECT_EQ(model.unigrams().at("cat"), (ARPALanguageModel::Entry{-1.5f * ln10, 0.0f})) << "the later line wins";
  EXPECT_TRUE(log->logged("Skipping malformed ARPA line: abc\tthe"));
  EXPECT_TRUE(log->logged("Skipping malformed ARPA line: -1.0\tbad\xEF\xBF\xBD\xEF\xBF\xBDword"))
      << "a line that is not UTF-8 is named with replacement characters";
}

// Nothing there, or anything but a regular file, which is refused at once: a link to /dev/zero
// is not read line by line without end, and a FIFO is not waited on.
TEST_F(ARPALanguageModelTest, AFileThatCannotBeOpenedIsAnError) {
  const testsupport::SpecialFiles special(folder.path());
  auto rows = special.entries();
  rows.push_back({"missing", folder.path() / "missing.arpa", {}});
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto error = testsupport::expectError<ARPAError>([&] { ARPALanguageModel::load(row.path); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), ARPAError::Kind::cannotOpen);
    EXPECT_EQ(error->localizedDescription(), "Cannot open ARPA file: " + row.path.string());
  }
  EXPECT_FALSE(special.fifoWaitedOn());
}

TEST_F(ARPALanguageModelTest, LinesAreReadAcrossChunksWithoutTheirLineEnds) {
  // Lines of 100 bytes so that some straddle the 64 KiB chunk boundary.
  std::string contents;
  std::vector<std::string> lines;
  for (int i = 0; contents.size() < 3 * ARPALineReader::chunkSize; ++i) {
    std::string line = "line " + std::to_string(i) + " ";
    line.resize(98, 'x');
    lines.push_back(line);
    contents += line + (i % 2 ? "\r\n" : "\n ");
  }
  contents += "  last line without a line feed\t";
  lines.push_back("last line without a line feed");
  const auto file = folder.path() / "lines.txt";
  testsupport::writeFile(file, contents);
  auto reader = ARPALineReader::open(file);
  ASSERT_TRUE(reader);
  std::vector<std::string> read;
  while (auto line = reader->readLine()) read.push_back(std::move(*line));
  EXPECT_EQ(read, lines);
  EXPECT_FALSE(reader->readLine());
  EXPECT_FALSE(ARPALineReader::open(folder.path() / "missing"));
}

}  // namespace
}  // namespace quenvox
