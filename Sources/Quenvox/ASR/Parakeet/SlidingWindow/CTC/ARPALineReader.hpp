#pragma once

// Reads a text file line by line in 64 KiB chunks, holding at most one chunk and an unfinished
// line in memory. Lines end at a line feed; a carriage return before it and white space
// around the line are trimmed; a last line without a line feed is returned too.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "Platform/Files/RegularFile.hpp"

namespace quenvox {

class ARPALineReader {
 public:
  static constexpr std::size_t chunkSize = 65536;

  // Nothing when there is no regular file to read at `path`: none at all, no permission, or a
  // folder, device, FIFO or socket, which are refused at once, without reading or waiting.
  static std::optional<ARPALineReader> open(const std::filesystem::path& path);

  // The next line's bytes, trimmed; nothing at the end of the file (or when reading fails).
  // The bytes are returned as they are, valid UTF-8 or not: the caller decides.
  std::optional<std::string> readLine();

 private:
  explicit ARPALineReader(platform::RegularFile file) : file_(std::move(file)) {}
  std::string takeLine(std::size_t end, std::size_t next);
  // Appends up to one chunk to the buffer; 0 at the end of the file or when reading fails.
  std::size_t readChunk();

  platform::RegularFile file_;
  std::string buffer_;          // bytes read but not yet returned start at `consumed_`
  std::size_t consumed_ = 0;
  std::size_t scanned_ = 0;     // bytes from `consumed_` on already searched for a line feed
  bool eof_ = false;
};

}  // namespace quenvox
