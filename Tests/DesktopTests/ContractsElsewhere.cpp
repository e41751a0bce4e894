#include <gtest/gtest.h>

// The tables of layers whose Linux implementations are tested with the other platform tests.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(UserDefaultsContract);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(LoginItemsContract);
