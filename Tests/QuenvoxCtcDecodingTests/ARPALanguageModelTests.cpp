#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "Quenvox/ASR/Parakeet/SlidingWindow/CTC/ARPAError.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/CTC/ARPALanguageModel.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/CTC/ARPALineReader.hpp"
#include "Support/AllocationCounting.hpp"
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

// A file that opens but fails part-way (/proc/self/mem is a regular file of size 0 whose first
// read fails) is an error with the reason, never the model read so far.
TEST_F(ARPALanguageModelTest, AReadErrorIsAnErrorNotTheEndOfTheFile) {
  const std::filesystem::path failing = "/proc/self/mem";
  if (!std::filesystem::is_regular_file(failing)) GTEST_SKIP() << "no " << failing << " here";
  const auto error = testsupport::expectError<ARPAError>([&] { ARPALanguageModel::load(failing); });
  EXPECT_EQ(error->kind(), ARPAError::Kind::cannotRead);
  EXPECT_EQ(error->localizedDescription(), "Cannot read ARPA file: /proc/self/mem: Input/output error");
}

// A model whose last line runs on into a hole many times the longest line: that line is
// skipped with a warning without being held, and the lines after it are read.
TEST_F(ARPALanguageModelTest, ALineWithoutEndIsSkippedWithoutHoldingIt) {
  const auto file = folder.path() / "holed.arpa";
  const std::string before = "\\data\\\nngram 1=2\n\\1-grams:\n-1.0\tthe\n-1.5\tcut";
  testsupport::writeFile(file, before);
  std::filesystem::resize_file(file, 32 * ARPALineReader::maximumLineLength);  // sparse: costs no disk
  std::ofstream(file, std::ios::app) << "\n-2.0\tcat\n\\end\\\n";

  const testsupport::AllocationPeak peak;
  const auto model = ARPALanguageModel::load(file);
  EXPECT_LT(peak.bytes(), 3 * ARPALineReader::maximumLineLength) << "the reader's buffer, grown to the maximum";
  EXPECT_EQ(model.unigrams().size(), 2u);
  EXPECT_TRUE(model.unigrams().contains("cat")) << "the line after the hole";
  const auto head = before.substr(before.rfind('\n') + 1);
  EXPECT_EQ(log->messages("ARPALanguageModel"),
            std::vector<std::string>{"Skipping malformed ARPA line: " + head +
                                     std::string(ARPALineReader::tooLongHeadLength - head.size(), '\0') + "…"});
}

// A line is held up to the maximum; a longer one is read to its end and dropped, wherever its
// end falls, and named by its first bytes.
TEST_F(ARPALanguageModelTest, ALineOverTheMaximumIsDroppedAsItIsRead) {
  constexpr auto maximum = ARPALineReader::maximumLineLength;
  const struct {
    const char* name;
    std::size_t length;
    bool lastLine;  // the file ends in the line, without a line feed
  } rows[] = {
      {"exactly the maximum", maximum, false},
      {"exactly the maximum, at the end", maximum, true},
      {"a byte over", maximum + 1, false},
      {"a byte over, at the end", maximum + 1, true},
      {"many times over", 8 * maximum, false},
      {"many times over, at the end", 8 * maximum, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::string line = "-1.0\tword ";
    line.resize(row.length, 'x');
    const auto file = folder.path() / "long.txt";
    testsupport::writeFile(file, "first\n" + line + (row.lastLine ? "" : "\nnext\n"));
    const bool tooLong = row.length > maximum;
    const std::string expected = tooLong ? line.substr(0, ARPALineReader::tooLongHeadLength) : line;

    const testsupport::AllocationPeak peak;
    auto reader = ARPALineReader::open(file);
    ASSERT_TRUE(reader);
    ASSERT_EQ(reader->readLine()->text, "first");
    const auto read = reader->readLine();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->tooLong, tooLong);
    EXPECT_TRUE(read->text == expected);
    if (!row.lastLine) {
      EXPECT_EQ(reader->readLine()->text, "next");
    }
    EXPECT_FALSE(reader->readLine());
    EXPECT_LT(peak.bytes(), 3 * maximum) << "the reader's buffer and the line it returns";
  }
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
  while (auto line = reader->readLine()) {
    EXPECT_FALSE(line->tooLong);
    read.push_back(std::move(line->text));
  }
  EXPECT_EQ(read, lines);
  EXPECT_FALSE(reader->readLine());
  EXPECT_FALSE(ARPALineReader::open(folder.path() / "missing"));
}

}  // namespace
}  // namespace quenvox
