/*
 * Checks how the offline models are loaded: PLDA psi is decoded from base64 little-endian floats
 * in a JSON side file, values that are not variances are rejected, candidate side-file locations
 * are tried in order, and a candidate that cannot be examined, or is not a regular file within the
 * size limit, is refused. The four models are then loaded from the cache with their compute units.
 * Local helpers build the inputs: base64Of encodes bytes, floatBytes lays floats out as raw bytes
 * with optional trailing padding, and psiFile wraps the text in the expected tensor JSON. Error
 * tests compare the kind and the exact message, including the path and the system's error text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <system_error>
#include <string>
#include <vector>

#include "OfflineModelDoubles.hpp"
#include "Quenvox/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "Quenvox/Diarizer/Offline/Core/OfflineDiarizerModels.hpp"
#include "Quenvox/Shared/Download/ModelCache.hpp"
#include "Quenvox/Shared/Download/ModelHub.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ExpectError.hpp"
#include "Support/ScopedPermissionChecks.hpp"
#include "Support/ScopedSetting.hpp"
#include "Support/SpecialFiles.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace quenvox {
namespace {

using testsupport::expectError;

// Base64 with '=' padding when the last group has one or two bytes; missing bytes count as 0
// inside the 24-bit word.
std::string base64Of(const std::vector<std::uint8_t>& bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::uint32_t a = bytes[i], b = i + 1 < bytes.size() ? bytes[i + 1] : 0, c = i + 2 < bytes.size() ? bytes[i + 2] : 0;
    const std::uint32_t word = a << 16 | b << 8 | c;
    text += alphabet[(word >> 18) & 63];
    text += alphabet[(word >> 12) & 63];
    text += i + 1 < bytes.size() ? alphabet[(word >> 6) & 63] : '=';
    text += i + 2 < bytes.size() ? alphabet[word & 63] : '=';
  }
  return text;
}

std::vector<std::uint8_t> floatBytes(const std::vector<float>& values, std::size_t extra = 0) {
  // The extra trailing bytes, set to 0x7F, leave a length that is not a multiple of 4.
  std::vector<std::uint8_t> bytes(values.size() * 4 + extra, 0x7F);
  std::memcpy(bytes.data(), values.data(), values.size() * 4);  // little-endian host
  return bytes;
}

std::string psiFile(const std::string& base64) {
  // The sibling key "other" shows that unrelated entries beside psi are ignored.
  return R"({"tensors": {"psi": {"data_base64": ")" + base64 + R"("}, "other": 1}})";
}

TEST(OfflineDiarizerModels, DecodesPsiFromBase64LittleEndianFloats) {
  std::vector<float> psi(128);
  for (std::size_t i = 0; i < psi.size(); ++i) psi[i] = 0.5f * static_cast<float>(i) + 0.25f;
  const auto decoded = OfflineDiarizerModels::decodePLDAPsi(psiFile(base64Of(floatBytes(psi))));
  ASSERT_EQ(decoded.size(), 128u);
  // 0.5 × 127 + 0.25 = 63.75, which is exact in float, so equality holds after widening to double.
  EXPECT_EQ(decoded[127], 63.75);
  // Characters outside the alphabet are skipped.
  std::string noisy = base64Of(floatBytes({1.5f, 2.0f}));
  // In the JSON text, \\n and \\t unescape to a newline and a tab, so the decoded string holds a
  // newline, space, tab and '*' that must all be skipped.
  noisy.insert(3, "\\n \\t*");
  EXPECT_EQ(OfflineDiarizerModels::decodePLDAPsi(psiFile(noisy)), (std::vector<double>{1.5, 2.0}));

  struct Case {
    std::string name, json, message;
  };
  // Three bytes hold no whole value and are reported as an empty tensor, while the five-byte case
  // below gets the not-whole-number message instead.
  const std::vector<Case> failures{
      {"three bytes", psiFile(base64Of({1, 2, 3})), "PLDA psi tensor is empty"},
      {"no psi", R"({"tensors": {}})", "Failed to decode PLDA psi parameters"},
      {"psi not an object", R"({"tensors": {"psi": [1]}})", "Failed to decode PLDA psi parameters"},
      {"data not a string", R"({"tensors": {"psi": {"data_base64": 5}}})", "Failed to decode PLDA psi parameters"},
      {"top level array", "[1, 2]", "Failed to decode PLDA psi parameters"},
  };
  for (const auto& row : failures) {
    SCOPED_TRACE(row.name);
    const auto error = expectError<OfflineDiarizationError>([&] { OfflineDiarizerModels::decodePLDAPsi(row.json); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), row.message);
  }
  // Truncated JSON gets its own prefix, followed by the parser's text.
  const auto broken = expectError<OfflineDiarizationError>([] { OfflineDiarizerModels::decodePLDAPsi("{\"tensors\":"); });
  ASSERT_TRUE(broken);
  EXPECT_TRUE(broken->message().starts_with("PLDA parameters file is not valid JSON: "));
}

// Values that are no variance, and files cut short of a whole value, are refused wherever they
// sit; a variance of 0 is degenerate but clusters, and loads like the smallest positive float.
TEST(OfflineDiarizerModels, PsiLoadsOnlyAsASetOfVariances) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float infinity = std::numeric_limits<float>::infinity();
  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::string message;
  };
  // Each message names the position of the bad value and prints it in short form, such as -1 or
  // -1e-45; 128 values plus 2 bytes is 514 bytes.
  const std::vector<Case> cases{
      {"NaN", floatBytes({1.0f, nan}), "PLDA psi value 1 is nan, expected a finite number of 0 or more"},
      {"infinity", floatBytes({infinity, 1.0f}), "PLDA psi value 0 is inf, expected a finite number of 0 or more"},
      {"minus infinity", floatBytes({-infinity}), "PLDA psi value 0 is -inf, expected a finite number of 0 or more"},
      {"minus one", floatBytes({2.0f, 3.0f, -1.0f}), "PLDA psi value 2 is -1, expected a finite number of 0 or more"},
      {"smallest negative", floatBytes({0.0f, -std::numeric_limits<float>::denorm_min()}),
       "PLDA psi value 1 is -1e-45, expected a finite number of 0 or more"},
      {"two trailing bytes", floatBytes(std::vector<float>(128, 1.0f), 2),
       "PLDA psi tensor holds 514 bytes, not a whole number of 4-byte values"},
      {"five bytes", floatBytes({1.0f}, 1), "PLDA psi tensor holds 5 bytes, not a whole number of 4-byte values"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    const auto json = psiFile(base64Of(row.bytes));
    const auto error = expectError<OfflineDiarizationError>([&] { OfflineDiarizerModels::decodePLDAPsi(json); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), OfflineDiarizationError::Kind::processingFailed);
    EXPECT_EQ(error->message(), row.message);
  }

  const float tiny = std::numeric_limits<float>::denorm_min();
  const struct {
    const char* name;
    std::vector<float> psi;
  } loads[] = {{"zero", {0.0f, 1.0f}}, {"minus zero", {2.0f, -0.0f}}, {"smallest positive", {tiny}}};
  // Zero and minus zero load as given, sign included, and the smallest positive float survives
  // widening to double unchanged.
  for (const auto& row : loads) {
    SCOPED_TRACE(row.name);
    const auto decoded = OfflineDiarizerModels::decodePLDAPsi(psiFile(base64Of(floatBytes(row.psi))));
    ASSERT_EQ(decoded.size(), row.psi.size());
    for (std::size_t i = 0; i < decoded.size(); ++i) {
      EXPECT_EQ(decoded[i], row.psi[i]);
      EXPECT_EQ(std::signbit(decoded[i]), std::signbit(row.psi[i])) << "value " << i;
    }
  }
}

TEST(OfflineDiarizerModels, PsiFileCandidatesAreTriedInOrder) {
  const testsupport::TemporaryDirectory folder;
  // With no candidate present, the error names the folder that was searched.
  const auto missing = expectError<OfflineDiarizationError>([&] { OfflineDiarizerModels::loadPLDAPsi(folder.path()); });
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->message(), "PLDA parameters file not found in " + folder.path().string());
  // Each later write goes to a candidate tried earlier, so it wins: the root file first, then
  // speaker-diarization, then speaker-diarization-offline.
  folder.write("speaker-diarization-offline/plda-parameters.json", psiFile(base64Of(floatBytes({3.0f}))));
  EXPECT_EQ(OfflineDiarizerModels::loadPLDAPsi(folder.path()), std::vector<double>{3.0});
  folder.write("speaker-diarization/plda-parameters.json", psiFile(base64Of(floatBytes({2.0f}))));
  EXPECT_EQ(OfflineDiarizerModels::loadPLDAPsi(folder.path()), std::vector<double>{2.0});
  folder.write("plda-parameters.json", psiFile(base64Of(floatBytes({1.0f}))));
  EXPECT_EQ(OfflineDiarizerModels::loadPLDAPsi(folder.path()), std::vector<double>{1.0});
}

// A candidate whose existence cannot be told is unreadable, with the reason, and a later good
// one does not silently stand in for it: a loop of links as the file or as a folder on the
// way, or a folder that may not be searched (permissions held also for root).
TEST(OfflineDiarizerModels, APsiCandidateThatCannotBeExaminedIsUnreadableNotMissing) {
  enum class Block { loop, lockedFolder };
  const struct {
    const char* name;
    Block block;
    const char* blocked;  // a link to itself, or a folder of mode 000
    const char* candidate;
    std::errc reason;
  } rows[] = {
      {"the file a loop", Block::loop, "plda-parameters.json", "plda-parameters.json",
       std::errc::too_many_symbolic_link_levels},
      {"a folder on the way a loop", Block::loop, "speaker-diarization", "speaker-diarization/plda-parameters.json",
       std::errc::too_many_symbolic_link_levels},
      {"a folder that may not be searched", Block::lockedFolder, "speaker-diarization",
       "speaker-diarization/plda-parameters.json", std::errc::permission_denied},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const testsupport::TemporaryDirectory models;
    // A valid file in the last candidate would load if a blocked earlier candidate were skipped,
    // so the error proves it is not.
    models.write("speaker-diarization-offline/plda-parameters.json", psiFile(base64Of(floatBytes({3.0f}))));
    const auto blocked = models.path() / row.blocked;
    if (row.block == Block::loop) {
      // A relative link to its own name resolves to itself, giving too many levels of symbolic
      // links.
      std::filesystem::create_symlink(row.blocked, blocked);
    } else {
      std::filesystem::create_directory(blocked);
      // Mode 000 forbids searching the folder, so the candidate inside cannot be checked for
      // existence.
      std::filesystem::permissions(blocked, std::filesystem::perms::none);
    }
    std::optional<OfflineDiarizationError> error;
    {
      // Permission checks are held only inside this scope, so the load meets the locked folder
      // even when run as root.
      const testsupport::ScopedPermissionChecks permissionChecks;
      error = expectError<OfflineDiarizationError>([&] { OfflineDiarizerModels::loadPLDAPsi(models.path()); });
    }
    // Restoring the mode lets the temporary folder be removed afterwards.
    if (row.block == Block::lockedFolder) std::filesystem::permissions(blocked, std::filesystem::perms::owner_all);
    EXPECT_EQ(error->kind(), OfflineDiarizationError::Kind::processingFailed);
    // The message names the blocked candidate, not the good one, followed by the system's text for
    // the error.
    EXPECT_EQ(error->message(), "Failed to read PLDA parameters at " + (models.path() / row.candidate).string() + ": " +
                                    std::make_error_code(row.reason).message());
  }
}

// Whatever stands where the side file should, only a regular file within the limit is read;
// anything else is refused before a byte is read, and a FIFO is not waited on.
TEST(OfflineDiarizerModels, APsiFileThatIsNoRegularFileWithinTheLimitIsRefusedAtOnce) {
  const testsupport::TemporaryDirectory folder;
  const testsupport::SpecialFiles special(folder.path());
  // Each entry supplies a name, a target that is not a regular file, and the error expected for
  // it.
  auto rows = special.entries();
  const auto tooLarge = std::make_error_code(std::errc::file_too_large);
  // Sparse files report a large size without filling the disk, so the size alone must trigger
  // file_too_large.
  rows.push_back({"4 GiB of holes", special.sparse("huge.json", std::uintmax_t{4} << 30), tooLarge});
  rows.push_back({"one byte over the limit",
                  special.sparse("over.json", OfflineDiarizerModels::maxPLDAParametersBytes + 1), tooLarge});
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const testsupport::TemporaryDirectory models;
    const auto file = models.path() / "plda-parameters.json";
    // The candidate is a link to each target, so the check applies to what the link points at.
    std::filesystem::create_symlink(row.path, file);
    const auto error = expectError<OfflineDiarizationError>([&] { OfflineDiarizerModels::loadPLDAPsi(models.path()); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), OfflineDiarizationError::Kind::processingFailed);
    EXPECT_EQ(error->message(), "Failed to read PLDA parameters at " + file.string() + ": " + row.reason.message());
  }
  // Opening a FIFO for reading would block, and this shows it was refused without being opened
  // that way.
  EXPECT_FALSE(special.fifoWaitedOn());

  // The limit itself is read: a valid file padded with white space to exactly that size.
  const testsupport::TemporaryDirectory models;
  std::string text = psiFile(base64Of(floatBytes({1.0f})));
  // Trailing spaces are valid JSON whitespace, so a file of exactly the limit decodes to the same
  // single value.
  text.resize(OfflineDiarizerModels::maxPLDAParametersBytes, ' ');
  models.write("plda-parameters.json", text);
  EXPECT_EQ(OfflineDiarizerModels::loadPLDAPsi(models.path()), std::vector<double>{1.0});
}

TEST(OfflineDiarizerModels, LoadsTheFourModelsFromTheCacheAndNamesTheirComputeUnits) {
  const testsupport::TemporaryDirectory folder;
  const auto repository = folder.path() / "speaker-diarization";
  ModelCache::prepareForDownload(repository, std::string(revision(Repo::diarizer)));  // the pinned revision's marker
  offlinetest::writeOfflineDoubles(repository, std::make_shared<offlinetest::DoubleCounters>());
  folder.write("speaker-diarization/plda-parameters.json", psiFile(base64Of(floatBytes({1.0f, 2.0f}))));
  // Offline mode is set only for this scope, so loading must rely on the prepared folder.
  const testsupport::ScopedSetting offline(ModelHub::offlineMode, ModelHub::setOfflineMode, true);
  testsupport::ScopedLogCapture log;
  const auto models = OfflineDiarizerModels::load(folder.path());
  EXPECT_EQ(models.pldaPsi, (std::vector<double>{1.0, 2.0}));
  // FBank runs on CPU only, while the embedding model uses all units by default.
  EXPECT_EQ(models.fbankModel->configuration().computeUnits, platform::MLComputeUnits::cpuOnly);
  EXPECT_EQ(models.embeddingModel->configuration().computeUnits, platform::MLComputeUnits::all);
  EXPECT_TRUE(log->logged("computeUnits: segmentation/embedding/plda=.all, fbank=.cpuOnly)"));

  platform::MLModelConfiguration configuration;
  configuration.computeUnits = platform::MLComputeUnits::cpuAndNeuralEngine;
  // A chosen configuration applies to segmentation, embedding and PLDA, but FBank stays on CPU
  // only, as the log line shows.
  const auto chosen = OfflineDiarizerModels::load(folder.path(), configuration);
  EXPECT_EQ(chosen.segmentationModel->configuration().computeUnits, platform::MLComputeUnits::cpuAndNeuralEngine);
  EXPECT_TRUE(log->logged("plda=.cpuAndNeuralEngine, fbank=.cpuOnly)"));
}

}  // namespace
}  // namespace quenvox
