/*
 * Reads binary MeCab dictionary files in place. There are two lexicons, each a header followed by
 * a double-array trie, 16-byte token records and a feature text section; char.bin, holding a
 * category count, 32-byte names and one 32-bit word per scalar up to U+FFFE; and matrix.bin,
 * holding two context counts and 16-bit connection costs. Each file is checked against its own
 * header before any field is read, because mecabRead checks no bounds. The constructor also
 * requires both lexicons to use the matrix's context counts, and every failure is thrown as
 * modelNotLoaded.
 */
#include "Quenvox/TTS/ZoruviVov/G2P/Japanese/JapaneseMecabDictionary.hpp"

#include <cstring>

#include "Platform/Text/UnicodeText.hpp"
#include "Quenvox/TTS/ZoruviVov/ZoruviVovError.hpp"

namespace quenvox {

namespace {

// In the char.bin size check, 262144 is the 4-byte count plus these 65535 four-byte words.
constexpr std::size_t charMapEntries = 65535;  // U+0000 to U+FFFE

// memcpy reads the value at any alignment; no bounds are checked, so the offset must already be
// validated.
template <class T>
T mecabRead(std::string_view data, std::size_t offset) {
  T value;
  std::memcpy(&value, data.data() + offset, sizeof(T));
  return value;  // the files are little-endian, as is every supported host
}

std::uint32_t headerWord(std::string_view data, std::size_t index) { return mecabRead<std::uint32_t>(data, 4 * index); }

[[noreturn]] void mecabFail(std::string reason) { throw ZoruviVovError::modelNotLoaded(std::move(reason)); }

std::string contextText(std::size_t left, std::size_t right) {
  return std::to_string(left) + "\u00D7" + std::to_string(right);
}

}  // namespace

// Header word 1 is the version, and words 3 to 8 must be non-zero; word 6 is the trie size, 7 the
// token size and 8 the feature size, in bytes.
void JapaneseMecabDictionary::validateLexicon(std::string_view data, std::string_view name) {
  const std::string label = "MeCab dictionary " + std::string(name);
  if (data.size() < Lexicon::headerSize) mecabFail(label + " is truncated");
  if (const auto version = headerWord(data, 1); version != 102) {
    mecabFail(label + " has version " + std::to_string(version) + ", expected 102");
  }
  for (std::size_t index = 3; index <= 8; ++index) {
    if (headerWord(data, index) == 0) mecabFail(label + " has an empty section");
  }
  // Trie units are 8 bytes and token records 16, so their sections must divide evenly; these fail
  // with the empty-section message too.
  if (headerWord(data, 6) % 8 != 0 || headerWord(data, 7) % 16 != 0) mecabFail(label + " has an empty section");
  // 64-bit sum: three 32-bit sizes cannot wrap it.
  const std::uint64_t implied = std::uint64_t{Lexicon::headerSize} + headerWord(data, 6) + headerWord(data, 7) +
                                headerWord(data, 8);
  // The file must hold exactly the header and the three sections: with a trie of 800, tokens of
  // 1600 and features of 100 bytes, it is headerSize plus 2500.
  if (implied != data.size()) {
    mecabFail(label + " is " + std::to_string(data.size()) + " bytes, header implies " + std::to_string(implied));
  }
}

void JapaneseMecabDictionary::validateCharCategories(std::string_view data) {
  if (data.size() < 4) mecabFail("MeCab char.bin is truncated");
  const std::uint64_t count = headerWord(data, 0);
  // Four bytes of count, 32 per category name, then 65535 map words: two categories make 64 +
  // 262144 = 262208 bytes.
  if (count == 0 || data.size() != 32 * count + 262144) {
    mecabFail("MeCab char.bin is " + std::to_string(data.size()) + " bytes with " + std::to_string(count) +
              " categories");
  }
}

void JapaneseMecabDictionary::validateConnectionMatrix(std::string_view data) {
  if (data.size() < 4) mecabFail("MeCab matrix.bin is truncated");
  const std::uint64_t left = mecabRead<std::uint16_t>(data, 0);
  const std::uint64_t right = mecabRead<std::uint16_t>(data, 2);
  // The sizes are widened to 64 bits before multiplying; a 3×4 matrix holds 12 two-byte costs
  // after the 4-byte header, 28 bytes in all.
  if (left == 0 || right == 0 || data.size() != 2 * left * right + 4) {
    mecabFail("MeCab matrix.bin is " + std::to_string(data.size()) + " bytes for " + contextText(left, right) +
              " contexts");
  }
}

// Validates by file name; any other name is rejected only when empty. The file is released when
// this returns.
void JapaneseMecabDictionary::validateAsset(std::string_view name, const std::filesystem::path& url) {
  const auto file = JapaneseMappedFile::open(url);
  const std::string_view data = file->bytes();
  if (name == "sys.dic" || name == "unk.dic") {
    validateLexicon(data, name);
  } else if (name == "char.bin") {
    validateCharCategories(data);
  } else if (name == "matrix.bin") {
    validateConnectionMatrix(data);
  } else if (data.empty()) {
    mecabFail("Japanese G2P asset " + std::string(name) + " is empty");
  }
}

JapaneseMecabDictionary::Lexicon::Lexicon(const std::filesystem::path& url)
    : Lexicon(JapaneseMappedFile::open(url), url.filename().string()) {}

JapaneseMecabDictionary::Lexicon::Lexicon(std::string data, std::string_view name)
    : Lexicon(JapaneseMappedFile::holding(std::move(data)), name) {}

// Validates before reading the header, so the offsets computed below lie inside the data.
JapaneseMecabDictionary::Lexicon::Lexicon(std::shared_ptr<const JapaneseMappedFile> file, std::string_view name)
    : file_(std::move(file)), data_(file_->bytes()) {
  validateLexicon(data_, name);
  const std::size_t trieBytes = headerWord(data_, 6);
  const std::size_t tokenBytes = headerWord(data_, 7);
  dartsUnits_ = trieBytes / 8;
  tokensOffset_ = headerSize + trieBytes;
  tokenCount_ = tokenBytes / 16;
  featuresOffset_ = headerSize + trieBytes + tokenBytes;
  featuresLength_ = headerWord(data_, 8);
  leftSize_ = headerWord(data_, 4);
  rightSize_ = headerWord(data_, 5);
}

std::pair<std::int32_t, std::uint32_t> JapaneseMecabDictionary::Lexicon::unit(std::size_t index) const {
  const std::size_t offset = dartsOffset_ + 8 * index;
  return {mecabRead<std::int32_t>(data_, offset), mecabRead<std::uint32_t>(data_, offset + 4)};
}

// Walks the trie from byte start and returns each stored prefix as its value and byte length,
// shortest first. A transition on byte c goes to base + c + 1 and holds only when that unit's
// check equals the current base. The unit at base itself marks a stored key when its check matches
// and its base is negative, and the value is −base − 1 (a base of −6 gives 5).
std::vector<std::pair<std::int32_t, std::size_t>> JapaneseMecabDictionary::Lexicon::commonPrefixSearch(
    std::string_view bytes, std::size_t start) const {
  std::vector<std::pair<std::int32_t, std::size_t>> found;
  if (dartsUnits_ == 0) return found;
  std::int64_t base = unit(0).first;
  const auto emitIfValue = [&](std::size_t length) {
    if (base < 0 || static_cast<std::uint64_t>(base) >= dartsUnits_) return;
    const auto [leafBase, leafCheck] = unit(static_cast<std::size_t>(base));
    if (leafCheck == static_cast<std::uint64_t>(base) && leafBase < 0) {
      found.emplace_back(static_cast<std::int32_t>(-static_cast<std::int64_t>(leafBase) - 1), length);
    }
  };
  std::size_t index = start;
  for (; index < bytes.size(); ++index) {
    // Reports a key ending just before this byte, so a length of 0 at start is possible.
    emitIfValue(index - start);
    const std::int64_t next = base + static_cast<unsigned char>(bytes[index]) + 1;
    // The walk stops at the first byte with no transition and returns what it found so far.
    if (base < 0 || next < 0 || static_cast<std::uint64_t>(next) >= dartsUnits_) return found;
    const auto [nextBase, nextCheck] = unit(static_cast<std::size_t>(next));
    if (nextCheck != static_cast<std::uint64_t>(base)) return found;
    base = nextBase;
  }
  emitIfValue(index - start);
  return found;
}

// A record holds the left ID at byte 0, the right ID at 2, the cost at 6 and the feature offset at
// 8; other bytes are not read.
JapaneseMecabDictionary::Token JapaneseMecabDictionary::Lexicon::token(std::size_t index) const {
  const std::size_t offset = tokensOffset_ + 16 * index;
  return {mecabRead<std::uint16_t>(data_, offset), mecabRead<std::uint16_t>(data_, offset + 2),
          mecabRead<std::int16_t>(data_, offset + 6), mecabRead<std::uint32_t>(data_, offset + 8)};
}

std::vector<JapaneseMecabDictionary::Entry> JapaneseMecabDictionary::Lexicon::entries(std::string_view bytes,
                                                                                      std::size_t start) const {
  std::vector<Entry> found;
  for (const auto& [value, length] : commonPrefixSearch(bytes, start)) {
    // The trie value packs the token count in its low 8 bits and the first token index above them:
    // 0x1203 gives 3 tokens from index 18.
    const std::size_t count = static_cast<std::uint32_t>(value) & 0xFF;
    const std::size_t first = static_cast<std::uint32_t>(value) >> 8;
    for (std::size_t offset = 0; offset < count; ++offset) {
      // Indices past the token section are skipped rather than read.
      if (first + offset >= tokenCount_) continue;
      const auto record = token(first + offset);
      found.push_back({static_cast<std::int64_t>(length), record.leftID, record.rightID, record.cost,
                       record.featureOffset});
    }
  }
  return found;
}

std::vector<JapaneseMecabDictionary::Entry> JapaneseMecabDictionary::Lexicon::entries(std::string_view exactKey) const {
  auto found = entries(exactKey, 0);
  std::erase_if(found, [&](const Entry& entry) { return entry.byteLength != static_cast<std::int64_t>(exactKey.size()); });
  return found;
}

// Takes the NUL-ended text at offset in the feature section and keeps its first three comma
// fields, clearing any that is *: A,B,*,C gives A, B and empty. Missing fields come back empty,
// and an offset outside the section gives all three empty.
JapaneseMecabDictionary::Feature JapaneseMecabDictionary::Lexicon::feature(std::int64_t offset) const {
  if (offset < 0 || static_cast<std::uint64_t>(offset) >= featuresLength_) return {};
  const std::string_view section(data_.data() + featuresOffset_, featuresLength_);
  auto text = section.substr(static_cast<std::size_t>(offset));
  text = text.substr(0, text.find('\0'));
  const std::string decoded = platform::UnicodeText::sanitized(text);
  std::vector<std::string> fields;
  std::size_t fieldStart = 0;
  while (fields.size() < 3) {
    const auto comma = decoded.find(',', fieldStart);
    fields.push_back(decoded.substr(fieldStart, comma == std::string::npos ? std::string::npos : comma - fieldStart));
    if (comma == std::string::npos) break;
    fieldStart = comma + 1;
  }
  fields.resize(3);
  for (auto& field : fields) {
    if (field == "*") field.clear();
  }
  return {fields[0], fields[1], fields[2]};
}

JapaneseMecabDictionary::JapaneseMecabDictionary(const std::filesystem::path& directory)
    : system_(directory / "sys.dic"), unknown_(directory / "unk.dic") {
  charFile_ = JapaneseMappedFile::open(directory / "char.bin");
  charData_ = charFile_->bytes();
  validateCharCategories(charData_);
  const std::size_t count = headerWord(charData_, 0);
  for (std::size_t category = 0; category < count; ++category) {
    // Each name fills a 32-byte slot padded with NUL bytes; the text before the first NUL is kept.
    std::string_view name(charData_.data() + 4 + 32 * category, 32);
    name = name.substr(0, name.find('\0'));
    categoryNames_.push_back(platform::UnicodeText::sanitized(name));
  }
  charMapOffset_ = 4 + 32 * count;
  matrixFile_ = JapaneseMappedFile::open(directory / "matrix.bin");
  matrix_ = matrixFile_->bytes();
  validateConnectionMatrix(matrix_);
  leftSize_ = mecabRead<std::uint16_t>(matrix_, 0);
  rightSize_ = mecabRead<std::uint16_t>(matrix_, 2);
  // connectionCost indexes the matrix with the IDs of both lexicons' tokens, so their context
  // counts must equal the matrix's.
  for (const Lexicon* lexicon : {&system_, &unknown_}) {
    if (lexicon->leftSize() != leftSize_ || lexicon->rightSize() != rightSize_) {
      mecabFail("MeCab dictionary contexts " + contextText(lexicon->leftSize(), lexicon->rightSize()) + " " +
                "do not match matrix.bin " + contextText(leftSize_, rightSize_));
    }
  }
}

JapaneseMecabDictionary::CharInfo JapaneseMecabDictionary::charInfo(char32_t scalar) const {
  // Splits the scalar's word into bits 0–17, 18–25, 26–29, bit 30 and bit 31, in that field order;
  // scalars from U+FFFF up use entry 0.
  const std::size_t index = scalar < charMapEntries ? scalar : 0;
  const auto word = mecabRead<std::uint32_t>(charData_, charMapOffset_ + 4 * index);
  return {word & 0x3FFFF, (word >> 18) & 0xFF, (word >> 26) & 0xF, ((word >> 30) & 1) != 0, ((word >> 31) & 1) != 0};
}

std::int64_t JapaneseMecabDictionary::connectionCost(std::size_t rightID, std::size_t leftID) const {
  // Costs follow the 4-byte header in rows of leftSize_ per leftID: with leftSize_ 3, rightID 1
  // and leftID 2 the cost is at byte 4 + 2 × (1 + 6) = 18.
  return mecabRead<std::int16_t>(matrix_, 4 + 2 * (rightID + leftSize_ * leftID));
}

}  // namespace quenvox
