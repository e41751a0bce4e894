/*
 * Runs ICU regular expressions over UTF-8 text by converting it to UTF-16, letting an ICU matcher
 * search there, and mapping each UTF-16 index back to a UTF-8 byte offset. The compiled pattern is
 * shared and read-only, and every call builds its own matcher. findAll maps offsets with a
 * forward-only walker. findAllCaptures and matchEnd instead read a Subject's index tables, which
 * map in both directions.
 */
#include "Platform/Text/Regex.hpp"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "Platform/Text/UnicodeText.hpp"

namespace platform {

struct Regex::Compiled {
  std::unique_ptr<icu::RegexPattern> pattern;
};

namespace {

icu::UnicodeString toUnicode(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

// Maps UTF-16 indices of `text` to UTF-8 byte offsets of `utf8`, walking forward only.
class OffsetMapper {
 public:
  explicit OffsetMapper(std::string_view utf8) : utf8_(utf8) {}
  // Indices must come in non-decreasing order, because the walk never goes back; findAll asks for
  // each match's start and then its end, left to right. A scalar above U+FFFF counts as two units,
  // so for "a😀b" index 3 maps to byte 5.
  std::size_t byteOffset(int64_t utf16Index) {
    while (units_ < utf16Index && bytes_ < utf8_.size())
      units_ += UnicodeText::decode(utf8_, bytes_) > 0xFFFF ? 2 : 1;
    return bytes_;
  }

 private:
  std::string_view utf8_;
  std::size_t bytes_ = 0;
  int64_t units_ = 0;
};

}  // namespace

// The text as UTF-16, decoded scalar by scalar exactly as the UTF-8 walk of UnicodeText does,
// with the UTF-16 index of every byte offset that starts a scalar and the way back.
struct Regex::Subject::Prepared {
  icu::UnicodeString text;
  std::vector<int32_t> unitAtByte;   // -1 inside a scalar
  std::vector<std::size_t> byteAtUnit;
};

Regex::Subject::Subject(std::string_view text) : prepared_(std::make_unique<Prepared>()) {
  Prepared& p = *prepared_;
  // There is one slot per byte plus one for the end, so the text's length is also an offset that
  // can be looked up.
  p.unitAtByte.assign(text.size() + 1, -1);
  p.byteAtUnit.reserve(text.size() + 1);
  std::size_t offset = 0;
  while (offset < text.size()) {
    const std::size_t start = offset;
    const char32_t c = UnicodeText::decode(text, offset);
    // This is read before the append, so it is the UTF-16 index at which this scalar begins.
    p.unitAtByte[start] = p.text.length();
    // A supplementary scalar appends two units, and the loop below gives both of them the scalar's
    // first byte, so an index inside a surrogate pair maps to the start of its scalar.
    p.text.append(static_cast<UChar32>(c));
    while (static_cast<int32_t>(p.byteAtUnit.size()) < p.text.length()) p.byteAtUnit.push_back(start);
  }
  // The end of the text maps in both directions, so a match that runs to the last character still
  // has a byte offset.
  p.unitAtByte[text.size()] = p.text.length();
  p.byteAtUnit.push_back(text.size());
}

Regex::Subject::~Subject() = default;

std::optional<Regex> Regex::compile(std::string_view pattern, bool caseInsensitive) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError;
  const uint32_t flags = caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0;
  std::unique_ptr<icu::RegexPattern> compiled(
      icu::RegexPattern::compile(toUnicode(pattern), flags, parseError, status));
  // A syntax error sets status; nothing is returned, and the position in parseError is dropped.
  if (U_FAILURE(status) || !compiled) return std::nullopt;
  auto holder = std::make_shared<Compiled>();
  holder->pattern = std::move(compiled);
  return Regex(std::move(holder));
}

std::string Regex::escaped(std::string_view literal) {
  // \Q...\E quotes everything up to the next \E, so an \E inside is split out.
  std::string out = "\\Q";
  std::size_t start = 0;
  // For the literal a\Eb the result is \Qa\E\\E\Qb\E: the quote is closed, an escaped backslash
  // followed by E is added, and the quote is reopened.
  for (std::size_t at = literal.find("\\E"); at != std::string_view::npos; at = literal.find("\\E", start)) {
    out.append(literal.substr(start, at - start)).append("\\E\\\\E\\Q");
    start = at + 2;
  }
  out.append(literal.substr(start)).append("\\E");
  return out;
}

std::vector<Regex::Match> Regex::findAll(std::string_view text) const {
  std::vector<Match> matches;
  const icu::UnicodeString input = toUnicode(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(compiled_->pattern->matcher(input, status));
  if (U_FAILURE(status)) return matches;
  const int32_t groups = matcher->groupCount();
  OffsetMapper mapper(text);
  // Each find resumes after the previous match, so the matches come left to right and never
  // overlap.
  while (matcher->find(status) && U_SUCCESS(status)) {
    Match m;
    m.begin = mapper.byteOffset(matcher->start(status));
    m.end = mapper.byteOffset(matcher->end(status));
    // Only the first group that took part is recorded; for (a)|(b) on the text "b" this gives
    // group 2, which tells which branch matched.
    for (int32_t g = 1; g <= groups; ++g) {
      if (matcher->start(g, status) >= 0) {
        m.group = g;
        break;
      }
    }
    matches.push_back(m);
  }
  return matches;
}

std::vector<Regex::Captures> Regex::findAllCaptures(std::string_view text) const {
  std::vector<Captures> matches;
  const Subject subject(text);
  const Subject::Prepared& p = *subject.prepared_;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(compiled_->pattern->matcher(p.text, status));
  if (U_FAILURE(status)) return matches;
  const int32_t groups = matcher->groupCount();
  while (matcher->find(status) && U_SUCCESS(status)) {
    // Every group gets a slot, and a group that took no part keeps the default, unmatched capture.
    Captures captures(static_cast<std::size_t>(groups) + 1);
    for (int32_t g = 0; g <= groups; ++g) {
      const int32_t start = matcher->start(g, status);
      const int32_t end = matcher->end(g, status);
      if (U_FAILURE(status) || start < 0) continue;
      // Both indices come from a matcher run on p.text, so the byteAtUnit table built from that
      // same text turns them into byte offsets.
      captures[static_cast<std::size_t>(g)] = {p.byteAtUnit[static_cast<std::size_t>(start)],
                                               p.byteAtUnit[static_cast<std::size_t>(end)], true};
    }
    matches.push_back(std::move(captures));
  }
  return matches;
}

std::string Regex::replacingAll(std::string_view text, std::string_view replacement) const {
  std::string out;
  std::size_t last = 0;
  // The replacement is appended as plain bytes with no group references, and the text between
  // matches is copied unchanged.
  for (const Match& m : findAll(text)) {
    out.append(text.substr(last, m.begin - last)).append(replacement);
    last = m.end;
  }
  out.append(text.substr(last));
  return out;
}

bool Regex::matchesWhole(std::string_view text) const {
  const icu::UnicodeString input = toUnicode(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(compiled_->pattern->matcher(input, status));
  if (U_FAILURE(status)) return false;
  // matches succeeds only when the pattern covers the whole input, not just a prefix of it.
  const bool matched = matcher->matches(status);
  return U_SUCCESS(status) && matched;
}

std::optional<std::size_t> Regex::matchEnd(const Subject& subject, std::size_t begin) const {
  const Subject::Prepared& p = *subject.prepared_;
  // An offset past the end, or one inside a multi-byte scalar (marked -1), has no UTF-16 index and
  // gives nothing.
  if (begin >= p.unitAtByte.size() || p.unitAtByte[begin] < 0) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(compiled_->pattern->matcher(p.text, status));
  if (U_FAILURE(status)) return std::nullopt;
  // Transparent bounds let look-around see the text outside the region, while the region's start
  // is where lookingAt must begin.
  matcher->useTransparentBounds(true);
  matcher->region(p.unitAtByte[begin], p.text.length(), status);
  // lookingAt anchors the match at the region's start but does not require it to reach the end.
  if (U_FAILURE(status) || !matcher->lookingAt(status) || U_FAILURE(status)) return std::nullopt;
  const int32_t end = matcher->end(status);
  if (U_FAILURE(status)) return std::nullopt;
  return p.byteAtUnit[static_cast<std::size_t>(end)];
}

int Regex::groupCount() const {
  UErrorCode status = U_ZERO_ERROR;
  // The group count belongs to the pattern, so a matcher on empty text is enough to read it; a
  // failure reports 0.
  std::unique_ptr<icu::RegexMatcher> matcher(compiled_->pattern->matcher(icu::UnicodeString(), status));
  return U_SUCCESS(status) ? matcher->groupCount() : 0;
}

}  // namespace platform
