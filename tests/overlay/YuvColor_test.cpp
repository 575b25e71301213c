#include "YuvColor.h"

#include <gtest/gtest.h>

using pranel::colorrefToYuv;

TEST(YuvColor, ColorrefToBt601LimitedRange) {
    struct Case {
        const char* name;
        uint32_t colorref;  // 0x00BBGGRR
        int y, u, v;
    };
    const Case cases[] = {
        {"black", 0x000000, 16, 128, 128},
        {"white", 0xFFFFFF, 235, 128, 128},
        {"red", 0x0000FF, 81, 90, 240},
        {"green", 0x00FF00, 145, 54, 34},
        {"blue", 0xFF0000, 41, 240, 110},
        {"yellow", 0x00FFFF, 210, 16, 146},
        {"high byte ignored", 0xFF0000FF, 81, 90, 240},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const pranel::YuvColor yuv = colorrefToYuv(c.colorref);
        EXPECT_EQ(yuv.y, c.y);
        EXPECT_EQ(yuv.u, c.u);
        EXPECT_EQ(yuv.v, c.v);
    }
}
