/*
 * Fetches remote assets over the given session and stores them at a destination. ensure either
 * reads the whole body into memory and hands it to a DataWriter, or downloads to a temporary file
 * beside the destination and hands that to a FileMover. Both paths check for a 2xx status first,
 * and the defaults write through AtomicFile or rename. fetchData returns the body without storing
 * it.
 */
#include "Quenvox/Shared/Download/AssetDownloader.hpp"

#include <system_error>

#include "Platform/Files/AtomicFile.hpp"
#include "Platform/Files/FileError.hpp"
#include "Platform/Files/FileSystem.hpp"

namespace quenvox::AssetDownloader {

namespace fs = std::filesystem;

namespace {

void requireSuccess(const platform::HttpResponse& response, const std::string& description) {
  // Any status outside 200 to 299 throws, carrying the description and the code.
  if (response.statusCode < 200 || response.statusCode > 299) throw Error(description, response.statusCode);
}

}  // namespace

void defaultDataWriter(const std::string& bytes, const fs::path& destination) {
  platform::AtomicFile::write(destination, bytes);
}

void defaultFileMover(const fs::path& temporary, const fs::path& destination) {
  std::error_code error;
  fs::rename(temporary, destination, error);
  if (error) throw platform::FileError("move the download to", destination, error);
}

fs::path ensure(const Descriptor& descriptor, const platform::HttpSession& session, const AppLogger& logger) {
  const fs::path& destination = descriptor.destinationURL;
  // With skipIfExists an existing file is returned unchecked, without any request.
  if (descriptor.skipIfExists && platform::FileSystem::exists(destination)) return destination;
  platform::FileSystem::createDirectories(destination.parent_path());
  logger.info("Downloading " + descriptor.description + "\u2026");

  platform::HttpRequest request;
  request.url = descriptor.remoteURL;
  // value() throws std::bad_optional_access when no transfer mode is set.
  if (const auto* writer = std::get_if<DataWriter>(&descriptor.transferMode.value())) {
    const auto [body, response] = session.data(request);
    requireSuccess(response, descriptor.description);
    (*writer)(body, destination);
  } else {
    // The temporary file lies beside the destination so that the move is a rename.
    const auto [temporary, response] = session.download(request, destination.parent_path());
    // The temporary file is removed whether the status check or the mover fails, and the error is
    // rethrown.
    try {
      requireSuccess(response, descriptor.description);
      std::get<FileMover>(descriptor.transferMode.value())(temporary, destination);
    } catch (...) {
      std::error_code ignored;
      fs::remove(temporary, ignored);
      throw;
    }
  }
  logger.info("Cached " + descriptor.description + " at " + destination.string());
  return destination;
}

std::string fetchData(const std::string& url, const std::string& description, const platform::HttpSession& session,
                      const AppLogger& logger) {
  logger.debug("Fetching " + description + " from " + url);
  platform::HttpRequest request;
  request.url = url;
  auto [body, response] = session.data(request);
  requireSuccess(response, description);
  return std::move(body);
}

}  // namespace quenvox::AssetDownloader
