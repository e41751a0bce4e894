/*
 * Computes a file's SHA-256 by reading it through a raw descriptor in fixed-size chunks into an
 * OpenSSL digest, then spelling the digest out in hex. Two small holders close the descriptor and
 * free the digest context on every exit, including when a read throws.
 */
#include "DorvikModels/FileHasher.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <stdexcept>
#include <vector>

#include "Platform/Files/FileError.hpp"

namespace dorvik::FileHasher {

namespace {

struct DescriptorCloser {
  int descriptor;
  ~DescriptorCloser() { ::close(descriptor); }  // a failed close loses nothing of a read
};

struct DigestContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

std::string sha256(const std::filesystem::path& file) {
  // O_CLOEXEC keeps the descriptor out of any child process started meanwhile.
  const int descriptor = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (descriptor < 0) throw platform::FileError::fromErrno("open", file);
  const DescriptorCloser closer{descriptor};
  ::posix_fadvise(descriptor, 0, 0, POSIX_FADV_SEQUENTIAL);

  const std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 is not available");
  }
  std::vector<unsigned char> chunk(chunkBytes);
  while (true) {
    const ssize_t count = ::read(descriptor, chunk.data(), chunk.size());
    if (count < 0) {
      // A read interrupted by a signal is retried rather than reported.
      if (errno == EINTR) continue;
      throw platform::FileError::fromErrno("read", file);
    }
    if (count == 0) break;
    EVP_DigestUpdate(context.get(), chunk.data(), static_cast<std::size_t>(count));
  }

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest, &length);
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * length);
  // Each byte gives two digits, high nibble first: 0xa7 gives "a7". SHA-256's 32 bytes give 64
  // digits.
  for (unsigned int i = 0; i < length; ++i) {
    text.push_back(digits[digest[i] >> 4]);
    text.push_back(digits[digest[i] & 0x0f]);
  }
  return text;
}

}  // namespace dorvik::FileHasher
