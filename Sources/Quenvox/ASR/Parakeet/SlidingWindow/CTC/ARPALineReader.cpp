#include "Quenvox/ASR/Parakeet/SlidingWindow/CTC/ARPALineReader.hpp"

#include "Platform/Files/FileError.hpp"
#include "Platform/Text/UnicodeText.hpp"

namespace quenvox {

std::optional<ARPALineReader> ARPALineReader::open(const std::filesystem::path& path) {
  try {
    return ARPALineReader(platform::RegularFile::open(path));
  } catch (const platform::FileError&) {
    return std::nullopt;
  }
}

std::size_t ARPALineReader::readChunk() {
  const std::size_t kept = buffer_.size();
  buffer_.resize(kept + chunkSize);
  std::size_t read = 0;
  try {
    read = file_.readSome(buffer_.data() + kept, chunkSize);
  } catch (const platform::FileError&) {
    // A failing read ends the file, as documented.
  }
  buffer_.resize(kept + read);
  return read;
}

std::string ARPALineReader::takeLine(std::size_t end, std::size_t next) {
  const std::string_view raw(buffer_.data() + consumed_, end - consumed_);
  std::string line(platform::UnicodeText::trimmedWhitespace(raw));
  consumed_ = next;
  scanned_ = next;
  return line;
}

std::optional<std::string> ARPALineReader::readLine() {
  while (true) {
    const auto feed = buffer_.find('\n', scanned_);
    if (feed != std::string::npos) return takeLine(feed, feed + 1);
    scanned_ = buffer_.size();
    if (eof_) {
      if (consumed_ == buffer_.size()) return std::nullopt;
      return takeLine(buffer_.size(), buffer_.size());
    }
    // Drop the returned lines before reading on, so only the unfinished line is kept.
    buffer_.erase(0, consumed_);
    scanned_ -= consumed_;
    consumed_ = 0;
    if (readChunk() == 0) eof_ = true;
  }
}

}  // namespace quenvox
