#pragma once

// Fetches single side files (lexicon caches, grapheme-to-phoneme assets) each from its own
// address into a given place, unless already there. One plain GET, no resume, no retry.

#include <filesystem>
#include <functional>
#include <string>
#include <variant>

#include "Platform/Core/Error.hpp"
#include "Platform/Http/HttpSession.hpp"
#include "Quenvox/Shared/AppLogger.hpp"

namespace quenvox::AssetDownloader {

// Stores fetched bytes at the destination.
using DataWriter = std::function<void(const std::string& bytes, const std::filesystem::path& destination)>;
// Puts the fetched temporary file at the destination.
using FileMover = std::function<void(const std::filesystem::path& temporary, const std::filesystem::path& destination)>;

// How the fetched content is stored: the body in memory and a writer, or a temporary file and
// a mover.
class TransferMode {
 public:
  static TransferMode data(DataWriter writer) { return TransferMode(std::move(writer)); }
  static TransferMode file(FileMover mover) { return TransferMode(std::move(mover)); }
  const std::variant<DataWriter, FileMover>& value() const { return value_; }

 private:
  explicit TransferMode(std::variant<DataWriter, FileMover> value) : value_(std::move(value)) {}
  std::variant<DataWriter, FileMover> value_;
};

struct Descriptor {
  std::string description;  // names the asset in log lines and errors
  std::string remoteURL;
  std::filesystem::path destinationURL;
  bool skipIfExists;
  TransferMode transferMode;
};

// A response that is not a success: "Unexpected response (status <code>) while downloading
// <description>".
class Error : public platform::Error {
 public:
  Error(std::string description, int statusCode) : description_(std::move(description)), statusCode_(statusCode) {}
  const std::string& description() const { return description_; }
  int statusCode() const { return statusCode_; }
  std::string localizedDescription() const override {
    return "Unexpected response (status " + std::to_string(statusCode_) + ") while downloading " + description_;
  }

 private:
  std::string description_;
  int statusCode_;
};

// Writes atomically (a temporary file beside the destination, renamed over it).
void defaultDataWriter(const std::string& bytes, const std::filesystem::path& destination);
// Renames the file over the destination in one step, so a failed move leaves the asset
// already in place.
void defaultFileMover(const std::filesystem::path& temporary, const std::filesystem::path& destination);

// The destination, fetched unless `skipIfExists` and something is there already. Throws
// Error for a status outside 200 to 299, the transport's or the file system's failures.
std::filesystem::path ensure(const Descriptor& descriptor, const platform::HttpSession& session,
                             const AppLogger& logger);
// The body of one GET.
std::string fetchData(const std::string& url, const std::string& description, const platform::HttpSession& session,
                      const AppLogger& logger);

}  // namespace quenvox::AssetDownloader
