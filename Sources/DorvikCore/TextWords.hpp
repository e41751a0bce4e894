#pragma once

#include <string>
#include <string_view>
#include <vector>

// The word rules the text road shares: words are the runs of characters between single
// spaces (tabs and line breaks stay inside words), re-joined with single spaces.
namespace dorvik::TextWords {

std::vector<std::string_view> split(std::string_view text);
std::vector<std::string> splitCopies(std::string_view text);
// The pieces between runs of any whitespace (line breaks included), empty pieces dropped.
std::vector<std::string_view> splitAtWhitespace(std::string_view text);
std::string joined(const std::vector<std::string>& words, std::string_view separator = " ");
// The word with its first character upper-cased when that character is lower case.
std::string capitalised(std::string_view word);
// The run of punctuation at the end of the word (the whole word when it is all punctuation).
std::string_view trailingPunctuation(std::string_view word);

}  // namespace dorvik::TextWords
