// Entry point of every test program: headless SDL drivers and UTC unless a suite needs a
// real X server, so results do not depend on the developer's desktop or time zone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

int main(int argc, char** argv) {
#ifndef MT_X11_SUITE
    setenv("SDL_VIDEODRIVER", "dummy", 1);
#endif
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    setenv("TZ", "UTC", 1);
    tzset();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
