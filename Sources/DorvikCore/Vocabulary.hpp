#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorvik {

class VocabularyMatcher;

// The user's vocabulary file, parsed: rules that rewrite spoken forms into written ones, and
// hints handed to the speech engine. Immutable once built; copies share the compiled rules.
//
// File format, one entry per line: "#" starts a comment; "spoken | other => Written" is a
// rule ("\n" in the written form is a line feed); any other line is a hint, which is also a
// rule writing itself exactly as given.
class Vocabulary {
 public:
  struct Rule {
    std::vector<std::string> spoken;  // at least one, each trimmed and not empty
    std::string written;              // not empty; may contain line feeds
    bool operator==(const Rule& other) const;
  };

  struct LineError {
    int line = 0;  // 1-based
    std::string message;
    bool operator==(const LineError&) const = default;
  };

  struct Parsed;

  static constexpr std::size_t maximumEntries = 500;
  static constexpr std::size_t maximumLineLength = 500;   // characters, after trimming
  static constexpr std::size_t whisperPromptLimit = 600;  // characters

  Vocabulary();
  Vocabulary(std::vector<Rule> rules, std::vector<std::string> hints);

  const std::vector<Rule>& rules() const { return rules_; }
  const std::vector<std::string>& hints() const { return hints_; }

  // Never fails: lines that cannot be read are skipped and reported with their numbers. Text
  // that is not valid UTF-8 is read with U+FFFD in place of each invalid sequence. A CR LF
  // pair ends one line, so line numbers match those an editor shows.
  static Parsed parse(std::string_view file);

  // Every spoken form found as whole words, in any letter case and with any run of spaces or
  // hyphens between its words, replaced by its written form; the longest spoken form wins.
  std::string apply(std::string_view text) const;

  // The hints joined with ", " as far as they fit in the prompt limit; nothing when none does.
  static std::optional<std::string> whisperPrompt(const std::vector<std::string>& hints);

  bool operator==(const Vocabulary& other) const;

 private:
  std::vector<Rule> rules_;
  std::vector<std::string> hints_;
  std::shared_ptr<const VocabularyMatcher> matcher_;  // absent without rules
};

struct Vocabulary::Parsed {
  Vocabulary vocabulary;
  std::vector<LineError> errors;  // in line order
};

}  // namespace dorvik
