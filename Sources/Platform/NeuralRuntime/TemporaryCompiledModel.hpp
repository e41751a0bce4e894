#pragma once

// The compiled copy of a model package (MLModel::compileModel), for one load: a load reads the
// copy whole, so it is removed, with the compiler's temporary folder once that is empty, when
// this goes, whether the load succeeded or not. A bundle that is already compiled is its own
// copy and is left alone.

#include <filesystem>

namespace platform {

class TemporaryCompiledModel {
 public:
  // Compiles `bundle`; throws what compileModel throws.
  explicit TemporaryCompiledModel(const std::filesystem::path& bundle);
  ~TemporaryCompiledModel();
  TemporaryCompiledModel(const TemporaryCompiledModel&) = delete;
  TemporaryCompiledModel& operator=(const TemporaryCompiledModel&) = delete;

  const std::filesystem::path& path() const { return compiled_; }

 private:
  std::filesystem::path bundle_;
  std::filesystem::path compiled_;
};

}  // namespace platform
