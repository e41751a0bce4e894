/*
 * Writes the buffer to a file, replacing any old content; failures to open, write or close all
 * show up in the single stream check after close.
 */
#include "Support/ByteBuffer.hpp"

#include <fstream>
#include <stdexcept>

namespace testsupport {

void ByteBuffer::writeTo(const std::filesystem::path& file) const {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes_.data(), static_cast<std::streamsize>(bytes_.size()));
  out.close();
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace testsupport
