#pragma once

// JSON nested far past any real document, as hostile files carry it: for the readers' tests
// and the fuzzers' seeds.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// `depth` arrays, each inside the one before: "[[[...]]]".
inline std::string nestedArrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Model manifests that carry `depth` nested arrays where a manifest holds free-form JSON: in
// the model's options and in a function's options. Named for the file each would be.
inline std::vector<std::pair<std::string, std::string>> deeplyNestedManifests(std::size_t depth) {
  const std::string nested = nestedArrays(depth);
  return {{"deep-options.json", R"({"backend": "function", "options": {"a": )" + nested + "}}"},
          {"deep-function-options.json",
           R"({"backend": "function", "functions": {"f": {"options": {"a": )" + nested + "}}}}"}};
}

}  // namespace testsupport
