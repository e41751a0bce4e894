#include "Quenvox/ASR/Parakeet/SlidingWindow/CTC/ARPALineReader.hpp"

#include <algorithm>

#include "Platform/Files/FileError.hpp"
#include "Platform/Text/UnicodeText.hpp"

namespace quenvox {
namespace {

std::string trimmed(std::string_view raw) { return std::string(platform::UnicodeText::trimmedWhitespace(raw)); }

}  // namespace

std::optional<ARPALineReader> ARPALineReader::open(const std::filesystem::path& path) {
  try {
    return ARPALineReader(platform::RegularFile::open(path));
  } catch (const platform::FileError&) {
    return std::nullopt;
  }
}

std::size_t ARPALineReader::readChunk() {
  const std::size_t kept = buffer_.size();
  // Grown by doubling, but never past the most it ever holds: an unfinished line within the
  // maximum and one chunk.
  if (buffer_.capacity() < kept + chunkSize) {
    buffer_.reserve(std::min(std::max(2 * buffer_.capacity(), kept + chunkSize), maximumLineLength + chunkSize));
  }
  buffer_.resize(kept + chunkSize);
  std::size_t read = 0;
  try {
    read = file_.readSome(buffer_.data() + kept, chunkSize);
  } catch (...) {
    buffer_.resize(kept);
    throw;
  }
  buffer_.resize(kept + read);
  return read;
}

ARPALineReader::Line ARPALineReader::takeLine(std::size_t end, std::size_t next) {
  const std::string_view raw(buffer_.data() + consumed_, end - consumed_);
  Line line;
  if (tooLongHead_ || raw.size() > maximumLineLength) {
    line = {tooLongHead_ ? std::move(*tooLongHead_) : trimmed(raw.substr(0, tooLongHeadLength)), true};
    tooLongHead_.reset();
  } else {
    line.text = trimmed(raw);
  }
  consumed_ = next;
  scanned_ = next;
  return line;
}

std::optional<ARPALineReader::Line> ARPALineReader::readLine() {
  while (true) {
    const auto feed = std::string_view(buffer_.data(), buffer_.size()).find('\n', scanned_);
    if (feed != std::string_view::npos) return takeLine(feed, feed + 1);
    scanned_ = buffer_.size();
    if (eof_) {
      if (consumed_ == buffer_.size() && !tooLongHead_) return std::nullopt;
      return takeLine(buffer_.size(), buffer_.size());
    }
    // Drop the returned lines before reading on, so only the unfinished line is kept.
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(consumed_));
    scanned_ -= consumed_;
    consumed_ = 0;
    // An unfinished line past the maximum keeps only its start; the rest goes as it comes.
    if (tooLongHead_ || buffer_.size() > maximumLineLength) {
      if (!tooLongHead_) tooLongHead_ = trimmed(std::string_view(buffer_.data(), tooLongHeadLength));
      buffer_.clear();
      scanned_ = 0;
    }
    if (readChunk() == 0) eof_ = true;
  }
}

}  // namespace quenvox
