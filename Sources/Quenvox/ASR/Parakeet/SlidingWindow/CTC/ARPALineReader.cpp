#include "Quenvox/ASR/Parakeet/SlidingWindow/CTC/ARPALineReader.hpp"

#include <cstring>

#include "Platform/Text/UnicodeText.hpp"

namespace quenvox {

std::optional<ARPALineReader> ARPALineReader::open(const std::filesystem::path& path) {
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) return std::nullopt;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return std::nullopt;
  return ARPALineReader(file);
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
    const std::size_t kept = buffer_.size();
    buffer_.resize(kept + chunkSize);
    const std::size_t read = std::fread(buffer_.data() + kept, 1, chunkSize, fileHandle_.get());
    buffer_.resize(kept + read);
    if (read == 0) eof_ = true;
  }
}

}  // namespace quenvox
