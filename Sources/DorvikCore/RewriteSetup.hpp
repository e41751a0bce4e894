#pragma once

#include <optional>
#include <string>

#include "DorvikCore/RewriteAvailability.hpp"
#include "DorvikCore/RewriteBackend.hpp"

namespace dorvik {

// The resolved rewrite back end. A new setup is published only when it differs from the
// current one. The default is the state before anything was resolved.
struct RewriteSetup {
  std::optional<RewriteBackend> backend;  // none when rewriting cannot run
  RewriteAvailability availability = RewriteAvailability::unavailable;  // `available` whenever a back end is chosen
  std::optional<std::string> suggestedDownload;  // catalogue identifier offered for download

  bool operator==(const RewriteSetup&) const = default;
};

}  // namespace dorvik
