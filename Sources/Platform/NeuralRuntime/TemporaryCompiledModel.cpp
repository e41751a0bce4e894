/*
 * Compiles the bundle on construction. On destruction it deletes the compiled copy and then the
 * copy's parent folder.
 */
#include "Platform/NeuralRuntime/TemporaryCompiledModel.hpp"

#include "Platform/NeuralRuntime/MLModel.hpp"

namespace platform {

namespace fs = std::filesystem;

TemporaryCompiledModel::TemporaryCompiledModel(const fs::path& bundle)
    : bundle_(bundle), compiled_(MLModel::compileModel(bundle)) {}

TemporaryCompiledModel::~TemporaryCompiledModel() {
  // When compileModel answers the bundle itself, the copy is the caller's bundle, and removing it
  // would delete that.
  if (compiled_ == bundle_) return;
  std::error_code ignored;
  fs::remove_all(compiled_, ignored);
  // fs::remove deletes only an empty directory, so a folder that still holds other files stays.
  // Errors are ignored so the destructor never throws.
  fs::remove(compiled_.parent_path(), ignored);  // the compiler's folder, when now empty
}

}  // namespace platform
