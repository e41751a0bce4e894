#pragma once

// The three probability tables of the four-state character-tagging model that cuts runs of
// unknown hanzi into words, with the reader and writer of their little-endian float32 files:
// "jieba_hmm_start.bin" (16 bytes), "jieba_hmm_trans.bin" (64 bytes, row = previous state) and
// "jieba_hmm_emit.bin" (20-byte records: code point, four values). Values are natural-log
// probabilities widened to double. Immutable once built.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "Platform/Core/Error.hpp"

namespace quenvox {

enum class JiebaHmmState : int { begin = 0, middle = 1, end = 2, single = 3 };
std::optional<JiebaHmmState> jiebaHmmState(int rawValue);

class MandarinJiebaHmmTables {
 public:
  class LoadError : public platform::Error {
   public:
    enum class Kind { truncated, wrongSize };
    static LoadError truncated(std::string name) { return LoadError(Kind::truncated, std::move(name), 0, 0); }
    static LoadError wrongSize(std::string name, std::size_t expected, std::size_t actual) {
      return LoadError(Kind::wrongSize, std::move(name), expected, actual);
    }
    Kind kind() const { return kind_; }
    const std::string& name() const { return name_; }
    std::size_t expected() const { return expected_; }
    std::size_t actual() const { return actual_; }
    std::string localizedDescription() const override;

   private:
    LoadError(Kind kind, std::string name, std::size_t expected, std::size_t actual)
        : kind_(kind), name_(std::move(name)), expected_(expected), actual_(actual) {}
    Kind kind_;
    std::string name_;
    std::size_t expected_;
    std::size_t actual_;
  };

  using Row = std::array<double, 4>;  // by state: begin, middle, end, single
  using Emission = std::unordered_map<std::string, Row>;

  static constexpr double unknownCharLogProb = -3.14e38;
  static constexpr std::size_t startByteCount = 16;
  static constexpr std::size_t transByteCount = 64;
  static constexpr std::size_t emitRecordByteCount = 20;
  // The most bytes the emission file may hold: one record for every Unicode scalar value.
  static constexpr std::size_t maxEmitByteCount = std::size_t{0x110000} * emitRecordByteCount;

  MandarinJiebaHmmTables(Row start, std::array<Row, 4> trans, Emission emit);
  // Parses the three buffers in order; the first fault is thrown.
  MandarinJiebaHmmTables(std::string_view startData, std::string_view transData, std::string_view emitData);
  // Reads the three files of `directory` in order; a read failure passes unchanged. A start or
  // trans file of another size is refused unread (wrongSize), an emission file above
  // maxEmitByteCount as too large to read.
  static MandarinJiebaHmmTables load(const std::filesystem::path& directory);

  struct Encoded {
    std::string start;
    std::string trans;
    std::string emit;
  };
  // The three files' bytes; emission records sorted by code point.
  Encoded encoded() const;

  const Row& start() const { return start_; }
  const std::array<Row, 4>& trans() const { return trans_; }
  const Emission& emit() const { return emit_; }

 private:
  Row start_{};
  std::array<Row, 4> trans_{};
  Emission emit_;
};

}  // namespace quenvox
