/*
 * Joins the stored runs' texts in order; with no runs the text is empty.
 */
#include "Platform/LivePanel/InMemoryLivePanelView.hpp"

namespace platform {

std::string InMemoryLivePanelView::text() const {
  std::string text;
  for (const auto& run : runs_) text += run.text;
  return text;
}

}  // namespace platform
