// Installs this process's game-server keys before any test runs.
#include <gtest/gtest.h>

#include "tests/gameserver/TestKeys.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    krtest::installTestKeys();
    return RUN_ALL_TESTS();
}
