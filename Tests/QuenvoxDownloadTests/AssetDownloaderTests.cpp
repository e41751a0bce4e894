/*
 * Runs AssetDownloader::ensure against a local HTTP server in both transfer modes. It checks the
 * fetched bytes, the two info log lines, and that nothing is left beside the asset. It also checks
 * that the skip flag decides whether an existing asset is kept or fetched again, and that failed
 * downloads leave what is already in place. The fixture owns the server, a temporary folder, a log
 * capture, and one logger and HTTP session shared by every call.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "Platform/Files/FileError.hpp"
#include "Quenvox/Shared/Download/AssetDownloader.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ExpectError.hpp"
#include "Support/LocalHttpServer.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace quenvox {
namespace {

namespace fs = std::filesystem;
using testsupport::LocalHttpServer;
using testsupport::readFile;
using testsupport::writeFile;

class AssetDownloaderTest : public ::testing::Test {
 protected:
  // The destination sits two folders deep below the temporary folder, so ensure has to create the
  // missing folders itself.
  AssetDownloader::Descriptor descriptor(const std::string& route, bool skip, AssetDownloader::TransferMode mode) {
    return {"lexicon cache", server.url(route), temp.path() / "deep/folders/lexicon.json", skip, std::move(mode)};
  }
  std::size_t infoLines() const {
    std::size_t count = 0;
    // Adding the bool adds one for each info-level entry in the captured system log.
    for (const auto& entry : log->systemLog()) count += entry.level == AppLogger::Level::info;
    return count;
  }

  LocalHttpServer server;
  testsupport::TemporaryDirectory temp;
  testsupport::ScopedLogCapture log;
  AppLogger logger{"com.quenvox.tts", "Lexicon"};
  platform::HttpSession session;
};

TEST_F(AssetDownloaderTest, FetchesIntoPlaceInEitherModeAndSkipsWhatIsThere) {
  server.serve("/lexicon.json", "{\"word\": \"w\"}");
  // Data mode passes the body to the data writer, and file mode passes a downloaded file to the
  // mover. Each run first removes the folder, so both modes download afresh.
  for (const auto& mode : {AssetDownloader::TransferMode::data(AssetDownloader::defaultDataWriter),
                           AssetDownloader::TransferMode::file(AssetDownloader::defaultFileMover)}) {
    fs::remove_all(temp.path() / "deep");
    const auto before = infoLines();
    const auto destination = AssetDownloader::ensure(descriptor("/lexicon.json", true, mode), session, logger);
    EXPECT_EQ(readFile(destination), "{\"word\": \"w\"}");
    EXPECT_EQ(infoLines(), before + 2);
    EXPECT_TRUE(log->logged("Downloading lexicon cache\u2026"));
    EXPECT_TRUE(log->logged("Cached lexicon cache at " + destination.string()));
    // Only the asset lies in its folder: no temporary file is left.
    EXPECT_EQ(std::distance(fs::directory_iterator(destination.parent_path()), fs::directory_iterator()), 1);
  }
  const auto requests = server.requests().size();
  // With skip set and the asset already present, no request reaches the server.
  AssetDownloader::ensure(descriptor("/lexicon.json", true, AssetDownloader::TransferMode::data(AssetDownloader::defaultDataWriter)), session, logger);
  EXPECT_EQ(server.requests().size(), requests);
  server.serve("/lexicon.json", "{\"word\": \"new\"}");
  // With skip cleared, the asset is fetched again and the new body replaces the old one.
  AssetDownloader::ensure(descriptor("/lexicon.json", false, AssetDownloader::TransferMode::file(AssetDownloader::defaultFileMover)), session, logger);
  EXPECT_EQ(readFile(temp.path() / "deep/folders/lexicon.json"), "{\"word\": \"new\"}");
}

TEST_F(AssetDownloaderTest, FailuresLeaveTheAssetInPlace) {
  // A folder with a file inside takes the asset's place, so no move can replace it.
  fs::create_directories(temp.path() / "deep/folders/lexicon.json");
  std::ofstream(temp.path() / "deep/folders/lexicon.json/part") << "old";
  const auto missing =
      descriptor("/missing", false, AssetDownloader::TransferMode::data(AssetDownloader::defaultDataWriter));
  // A 404 fails the download, and the error text carries the status and the asset's name.
  EXPECT_EQ(testsupport::expectError<AssetDownloader::Error>([&] { AssetDownloader::ensure(missing, session, logger); },
                                                             &AssetDownloader::Error::localizedDescription),
            "Unexpected response (status 404) while downloading lexicon cache");
  // A move that cannot replace the destination (a folder holding the old asset's files)
  // keeps what is already there.
  server.serve("/lexicon.json", "new");
  EXPECT_THROW(AssetDownloader::ensure(descriptor("/lexicon.json", false,
                                                  AssetDownloader::TransferMode::file(AssetDownloader::defaultFileMover)),
                                       session, logger),
               platform::FileError);
  EXPECT_EQ(readFile(temp.path() / "deep/folders/lexicon.json/part"), "old");
  // Only the occupying folder remains; the failed move left no temporary file beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(temp.path() / "deep/folders"), fs::directory_iterator()), 1);
  // fetchData returns the body itself rather than a path.
  EXPECT_EQ(AssetDownloader::fetchData(server.url("/lexicon.json"), "lexicon", session, logger), "new");
}

}  // namespace
}  // namespace quenvox
