#pragma once

// Test tables that run over every implementation of a platform layer. A table is a
// parameterised suite over a harness: the layer under test plus the means to act as the rest
// of the desktop (another application, the user, the hardware). Each implementation gives a
// harness and instantiates the tables with INSTANTIATE_CONTRACT.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

namespace contracts {

template <class Harness>
struct Implementation {
  std::string name;
  std::function<std::unique_ptr<Harness>()> make;
};

template <class Harness>
void PrintTo(const Implementation<Harness>& implementation, std::ostream* os) {
  *os << implementation.name;
}

template <class Harness>
class ContractTest : public ::testing::TestWithParam<Implementation<Harness>> {
 protected:
  void SetUp() override { harness = this->GetParam().make(); }
  void TearDown() override { harness.reset(); }

  std::unique_ptr<Harness> harness;
};

}  // namespace contracts

// Runs the table `Suite` over one implementation, named `Name`, made by `Factory`.
#define INSTANTIATE_CONTRACT(Suite, Name, Harness, Factory)                                           \
  namespace contracts {                                                                               \
  INSTANTIATE_TEST_SUITE_P(Name, Suite, ::testing::Values(Implementation<Harness>{#Name, Factory}),   \
                           [](const auto& info) { return info.param.name; });                        \
  }
