#pragma once

#include <initializer_list>
#include <set>
#include <string>
#include <string_view>

namespace quenvox::ModelNames {

// The file names a model family needs, as a set.
using NameSet = std::set<std::string>;

inline NameSet names(std::initializer_list<std::string_view> list) { return NameSet(list.begin(), list.end()); }

}  // namespace quenvox::ModelNames
