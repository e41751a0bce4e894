#pragma once

// An ICU regular expression over UTF-8 text. The compiled pattern is immutable and may be
// shared between threads; each call makes its own matcher. Offsets are UTF-8 byte offsets.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class Regex {
 public:
  struct Match {
    std::size_t begin = 0;  // byte offsets of the whole match
    std::size_t end = 0;
    int group = 0;  // the lowest-numbered capture group that took part, 0 when none did
  };

  // The classes [\p{L}] and [\p{L}\p{N}] as a case-insensitive expression reads them, spelled
  // already closed over case: ICU closes a class anew at every compile, which costs about a
  // millisecond per class, and for these two the closure only adds U+0345.
  static constexpr std::string_view letterClass = R"((?-i:[\p{L}\u0345]))";
  static constexpr std::string_view letterOrNumberClass = R"((?-i:[\p{L}\p{N}\u0345]))";

  // A text prepared once for matching at many chosen positions.
  class Subject {
   public:
    explicit Subject(std::string_view text);
    ~Subject();
    Subject(const Subject&) = delete;
    Subject& operator=(const Subject&) = delete;

   private:
    friend class Regex;
    struct Prepared;
    std::unique_ptr<Prepared> prepared_;
  };

  // Nothing when the pattern does not compile.
  static std::optional<Regex> compile(std::string_view pattern, bool caseInsensitive = false);
  // Escapes `literal` so that it matches itself.
  static std::string escaped(std::string_view literal);

  // One capture: byte offsets, or nothing when the group took no part in the match.
  struct Capture {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool matched = false;
  };
  // Index 0 is the whole match, index i capture group i.
  using Captures = std::vector<Capture>;

  // Every non-overlapping match, left to right.
  std::vector<Match> findAll(std::string_view text) const;
  // The same with every capture group of each match.
  std::vector<Captures> findAllCaptures(std::string_view text) const;
  // Every match replaced by `replacement`, taken literally.
  std::string replacingAll(std::string_view text, std::string_view replacement) const;
  bool matchesWhole(std::string_view text) const;
  // The end of the match that starts exactly at `begin` (a byte offset on a scalar boundary),
  // or nothing. Look-behind sees the text before `begin`, look-ahead the text after the match.
  std::optional<std::size_t> matchEnd(const Subject& subject, std::size_t begin) const;

  int groupCount() const;

 private:
  struct Compiled;
  explicit Regex(std::shared_ptr<const Compiled> compiled) : compiled_(std::move(compiled)) {}
  std::shared_ptr<const Compiled> compiled_;
};

}  // namespace platform
