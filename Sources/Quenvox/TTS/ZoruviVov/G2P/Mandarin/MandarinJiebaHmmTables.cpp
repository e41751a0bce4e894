/*
 * Decodes and encodes the tagging model's three little-endian float32 tables. The buffer
 * constructor checks each size before decoding rows with the helpers below. load reads the files,
 * refusing wrong sizes before reading. encoded writes the tables back with emission records sorted
 * by code point. Values read from files are widened from float, so writing them back gives the
 * same bits.
 */
#include "Quenvox/TTS/ZoruviVov/G2P/Mandarin/MandarinJiebaHmmTables.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "Platform/Files/FileContents.hpp"
#include "Platform/Files/RegularFile.hpp"
#include "Platform/Text/UnicodeText.hpp"
#include "Quenvox/TTS/ZoruviVov/ZoruviVovConstants.hpp"

namespace quenvox {

namespace {

// Byte order is fixed, not the host's: bytes 01 00 00 00 give 1. Callers must have four bytes at
// offset, which the size checks in the constructor ensure.
std::uint32_t jiebaWord(std::string_view data, std::size_t offset) {
  std::uint32_t value = 0;
  for (std::size_t index = 0; index < 4; ++index) {
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(data[offset + index])) << (8 * index);
  }
  return value;
}

// The four bytes are taken as IEEE float bits and widened to double without loss.
double jiebaFloat(std::string_view data, std::size_t offset) {
  const std::uint32_t bits = jiebaWord(data, offset);
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

void jiebaAppendWord(std::string& out, std::uint32_t value) {
  for (std::size_t index = 0; index < 4; ++index) out.push_back(static_cast<char>((value >> (8 * index)) & 0xFF));
}

void jiebaAppendFloat(std::string& out, double value) {
  // Narrowing drops precision that a double built in memory may carry; a value loaded from a file
  // returns to its original bits.
  const auto narrowed = static_cast<float>(value);
  std::uint32_t bits;
  std::memcpy(&bits, &narrowed, sizeof bits);
  jiebaAppendWord(out, bits);
}

// Sixteen bytes: four floats in state order.
MandarinJiebaHmmTables::Row jiebaRow(std::string_view data, std::size_t offset) {
  return {jiebaFloat(data, offset), jiebaFloat(data, offset + 4), jiebaFloat(data, offset + 8),
          jiebaFloat(data, offset + 12)};
}

}  // namespace

std::optional<JiebaHmmState> jiebaHmmState(int rawValue) {
  // Only 0 to 3 name a state; anything else gives no value.
  if (rawValue < 0 || rawValue > 3) return std::nullopt;
  return static_cast<JiebaHmmState>(rawValue);
}

std::string MandarinJiebaHmmTables::LoadError::localizedDescription() const {
  if (kind_ == Kind::truncated) return "Jieba HMM table " + name_ + " is truncated";
  return "Jieba HMM table " + name_ + " has size " + std::to_string(actual_) + " bytes, expected " +
         std::to_string(expected_);
}

MandarinJiebaHmmTables::MandarinJiebaHmmTables(Row start, std::array<Row, 4> trans, Emission emit)
    : start_(start), trans_(trans), emit_(std::move(emit)) {}

MandarinJiebaHmmTables::MandarinJiebaHmmTables(std::string_view startData, std::string_view transData,
                                               std::string_view emitData) {
  // The sizes must match exactly: 16 bytes is one row of four floats, 64 is four rows.
  if (startData.size() != startByteCount) throw LoadError::wrongSize("start", startByteCount, startData.size());
  start_ = jiebaRow(startData, 0);
  if (transData.size() != transByteCount) throw LoadError::wrongSize("trans", transByteCount, transData.size());
  // Row r, the previous state, starts at byte 16 × r.
  for (std::size_t row = 0; row < 4; ++row) trans_[row] = jiebaRow(transData, 16 * row);
  // A partial final record is refused. An empty buffer is accepted and leaves every character
  // unknown to the model.
  if (emitData.size() % emitRecordByteCount != 0) {
    throw LoadError::truncated("emit (size not a multiple of " + std::to_string(emitRecordByteCount) + ")");
  }
  emit_.reserve(emitData.size() / emitRecordByteCount);
  for (std::size_t offset = 0; offset < emitData.size(); offset += emitRecordByteCount) {
    const std::uint32_t codePoint = jiebaWord(emitData, offset);
    // Values beyond U+10FFFF and surrogates are not scalars and could not be encoded as UTF-8
    // keys, so they are refused, under the truncated kind.
    if (codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
      throw LoadError::truncated(fmt::format("emit codepoint U+{:X}", codePoint));
    }
    std::string key;
    platform::UnicodeText::appendScalar(key, codePoint);
    // Keys are the UTF-8 form of the scalar; a repeated code point keeps the later record.
    emit_[key] = jiebaRow(emitData, offset + 4);
  }
}

MandarinJiebaHmmTables MandarinJiebaHmmTables::load(const std::filesystem::path& directory) {
  // The two tables of fixed size are judged by the opened file's size before a byte is read,
  // with the error their bytes would get.
  const auto readExactly = [&](std::string_view name, const char* table, std::size_t byteCount) {
    auto opened = platform::RegularFile::open(directory / std::string(name));
    if (opened.size() != byteCount) throw LoadError::wrongSize(table, byteCount, opened.size());
    return opened.readAll();
  };
  const auto start = readExactly(ZoruviVovConstants::jiebaHmmStartFile, "start", startByteCount);
  const auto trans = readExactly(ZoruviVovConstants::jiebaHmmTransFile, "trans", transByteCount);
  const auto emitFile = directory / std::string(ZoruviVovConstants::jiebaHmmEmitFile);
  // The emission file has no fixed size, so it is read with the maxEmitByteCount cap instead.
  const auto emit = platform::FileContents::readOrThrow(emitFile, maxEmitByteCount);
  return MandarinJiebaHmmTables(start, trans, emit);
}

MandarinJiebaHmmTables::Encoded MandarinJiebaHmmTables::encoded() const {
  Encoded out;
  for (const double value : start_) jiebaAppendFloat(out.start, value);
  for (const auto& row : trans_) {
    for (const double value : row) jiebaAppendFloat(out.trans, value);
  }
  // Map iteration has no order; sorting by scalar makes the output bytes depend only on the
  // table's contents. Empty keys have no scalar and are left out.
  std::vector<std::pair<char32_t, const Row*>> entries;
  for (const auto& [key, row] : emit_) {
    if (!key.empty()) entries.emplace_back(platform::UnicodeText::firstScalar(key), &row);
  }
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  out.emit.reserve(emitRecordByteCount * entries.size());
  for (const auto& [scalar, row] : entries) {
    jiebaAppendWord(out.emit, scalar);
    for (const double value : *row) jiebaAppendFloat(out.emit, value);
  }
  return out;
}

}  // namespace quenvox
