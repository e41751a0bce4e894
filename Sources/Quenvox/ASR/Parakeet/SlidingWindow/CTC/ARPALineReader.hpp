#pragma once

// Reads a text file line by line in 64 KiB chunks, holding at most one chunk and an unfinished
// line of up to `maximumLineLength` bytes in memory. Lines end at a line feed; a carriage
// return before it and white space around the line are trimmed; a last line without a line
// feed is returned too. A longer line is not held: its rest is read and dropped up to its
// line feed.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Files/RegularFile.hpp"

namespace quenvox {

class ARPALineReader {
 public:
  static constexpr std::size_t chunkSize = 65536;
  // An n-gram entry takes a few hundred bytes; anything near this long is no line of a model.
  static constexpr std::size_t maximumLineLength = 1 << 20;
  // Bytes of a line over the maximum kept to name it.
  static constexpr std::size_t tooLongHeadLength = 80;

  struct Line {
    // The line's bytes, trimmed, as they are, valid UTF-8 or not: the caller decides. For a
    // line over the maximum only its first `tooLongHeadLength` bytes, trimmed.
    std::string text;
    bool tooLong = false;
  };

  // Nothing when there is no regular file to read at `path`: none at all, no permission, or a
  // folder, device, FIFO or socket, which are refused at once, without reading or waiting.
  static std::optional<ARPALineReader> open(const std::filesystem::path& path);

  // The next line; nothing at the end of the file. Throws platform::FileError("read") with the
  // system's reason when reading fails.
  std::optional<Line> readLine();

 private:
  explicit ARPALineReader(platform::RegularFile file) : file_(std::move(file)) {}
  Line takeLine(std::size_t end, std::size_t next);
  // Appends up to one chunk to the buffer; 0 at the end of the file.
  std::size_t readChunk();

  platform::RegularFile file_;
  std::vector<char> buffer_;    // bytes read but not yet returned start at `consumed_`
  std::size_t consumed_ = 0;
  std::size_t scanned_ = 0;     // bytes from `consumed_` on already searched for a line feed
  std::optional<std::string> tooLongHead_;  // set while the rest of a line over the maximum is dropped
  bool eof_ = false;
};

}  // namespace quenvox
