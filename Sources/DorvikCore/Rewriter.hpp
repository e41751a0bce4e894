#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "DorvikCore/RewriteError.hpp"
#include "DorvikCore/RewriteModel.hpp"
#include "Platform/Core/Result.hpp"

namespace dorvik {

// Rewrites a dictated passage on a spoken request with one rewrite model: checks that the
// model can run and the passage can be sent, asks it under the fixed instructions, and cleans
// its reply. Never throws: a failure comes back as the RewriteError that explains it.
class Rewriter {
 public:
  explicit Rewriter(std::shared_ptr<RewriteModel> model) : model_(std::move(model)) {}

  // Blocks while the model answers; the caller picks the thread.
  platform::Result<std::string, RewriteError> rewrite(std::string_view passage, std::string_view request) const;

  const std::shared_ptr<RewriteModel>& model() const { return model_; }

 private:
  std::shared_ptr<RewriteModel> model_;
};

}  // namespace dorvik
