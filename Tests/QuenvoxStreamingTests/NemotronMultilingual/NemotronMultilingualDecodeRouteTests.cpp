// The route a decode step takes over what is loaded: the fused model fed projected frames
// first, the fused-argmax one unless a bias needs logits another route can give, the fused
// logits model, the bare pair, or none.

#include <gtest/gtest.h>

#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronMultilingualDecodeRoute.hpp"

namespace quenvox {
namespace {

using Route = NemotronMultilingualDecodeRoute;
using Models = NemotronMultilingualRouteModels;

TEST(MultilingualDecodeRoute, FollowsTheOrderOfPreference) {
  struct Case {
    const char* what;
    Models models;
    std::optional<Route> route;
  };
  const Case cases[] = {
      {"B3 with a projected step", {.decoderJointNoEncProj = true, .decoderJointArgmax = true, .decoderJoint = true,
                                    .decoder = true, .joint = true, .vocabularyBias = true, .projectedStep = true},
       Route::b3b1},
      {"B3 without a projected step falls through", {.decoderJointNoEncProj = true, .decoder = true, .joint = true},
       Route::bare},
      {"B3 alone without a projected step", {.decoderJointNoEncProj = true}, std::nullopt},
      {"B2", {.decoderJointArgmax = true, .decoderJoint = true, .decoder = true, .joint = true}, Route::b2},
      {"B2 with a bias, B1 loaded", {.decoderJointArgmax = true, .decoderJoint = true, .vocabularyBias = true},
       Route::b1},
      {"B2 with a bias, the bare pair loaded",
       {.decoderJointArgmax = true, .decoder = true, .joint = true, .vocabularyBias = true}, Route::bare},
      {"B2 with a bias and nothing else", {.decoderJointArgmax = true, .decoder = true, .vocabularyBias = true},
       Route::b2},
      {"B1", {.decoderJoint = true, .decoder = true, .joint = true}, Route::b1},
      {"bare", {.decoder = true, .joint = true}, Route::bare},
      {"a decoder without a joint", {.decoder = true}, std::nullopt},
      {"nothing", {}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(chooseDecodeRoute(c.models), c.route) << c.what;
}

}  // namespace
}  // namespace quenvox
