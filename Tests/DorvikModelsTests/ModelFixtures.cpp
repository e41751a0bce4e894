/*
 * Builds test data apart from the code under test: seeded pseudo-random bytes, SHA-256 in hex by
 * OpenSSL, catalogue entries whose sizes and digests match given contents, and files written below
 * a folder. Tests pair these so that a fixture's bytes, the entry describing them and the files on
 * disk agree.
 */
#include "DorvikModelsTests/ModelFixtures.hpp"

#include <openssl/evp.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace dorvik::testing {

std::string filler(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  // The seed scrambles the start state, so the same seed repeats the same bytes and different
  // seeds give different ones.
  std::uint32_t state = 2463534242u ^ (seed * 2654435761u);
  for (auto& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    // Each byte takes the low eight bits of the state after three shift-and-xor steps.
    byte = static_cast<char>(state);
  }
  return bytes;
}

std::string sha256Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // EVP_Digest returns 1 on success; any other result throws.
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 failed");
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    // High nibble first: a byte 0xa5 becomes a then 5, so 32 digest bytes give 64 characters.
    text += digits[digest[i] >> 4];
    text += digits[digest[i] & 0x0f];
  }
  return text;
}

CatalogModel entryOf(std::string id, std::string baseURL, const std::vector<FixtureFile>& files) {
  CatalogModel entry;
  // id is copied here before it is moved into folder below; the other order would copy a
  // moved-from string.
  entry.id = id;
  entry.kind = EngineKind::parakeet;
  entry.displayName = "Test model";
  entry.languages = "English";
  entry.licence = "MIT";
  entry.baseURL = std::move(baseURL);
  entry.folder = std::move(id);
  for (const auto& file : files) {
    // Each file's size and digest come from its contents, so the entry describes exactly these
    // bytes.
    entry.files.push_back({file.path, static_cast<std::int64_t>(file.contents.size()), sha256Hex(file.contents)});
  }
  return entry;
}

void writeFiles(const std::filesystem::path& folder, const std::vector<FixtureFile>& files) {
  for (const auto& file : files) {
    const auto location = folder / file.path;
    std::filesystem::create_directories(location.parent_path());
    std::ofstream out(location, std::ios::binary | std::ios::trunc);
    out << file.contents;
    // A failed open or write shows only in the stream state, checked after writing.
    if (!out) throw std::runtime_error("cannot write " + location.string());
  }
}

}  // namespace dorvik::testing
