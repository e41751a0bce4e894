/*
 * Chooses how the multilingual decoder runs from the models present, preferring b3b1, then b2,
 * then b1, then the bare pair, and giving nothing when none fits. It also picks the error message
 * for a missing output by route.
 */
#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronMultilingualDecodeRoute.hpp"

namespace quenvox {

using Route = NemotronMultilingualDecodeRoute;

std::optional<Route> chooseDecodeRoute(const NemotronMultilingualRouteModels& models) {
  const bool barePair = models.decoder && models.joint;
  if (models.decoderJointNoEncProj && models.projectedStep) return Route::b3b1;
  // b2 is skipped when a vocabulary bias is loaded and a fused model or the bare pair is also
  // present.
  if (models.decoderJointArgmax && !(models.vocabularyBias && (models.decoderJoint || barePair))) return Route::b2;
  if (models.decoderJoint) return Route::b1;
  if (barePair) return Route::bare;
  return std::nullopt;
}

std::string_view NemotronMultilingualRouteMessages::missingOutput(Route route, bool jointCall) const {
  switch (route) {
    case Route::b3b1:
      return b3b1;
    case Route::b2:
      return b2;
    case Route::b1:
      return b1;
    case Route::bare:
      break;
  }
  // Only the bare route tells the decoder call and the joint call apart.
  return jointCall ? joint : decoder;
}

}  // namespace quenvox
