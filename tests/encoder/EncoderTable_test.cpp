/*
 * Checks how the table gives out, finds and frees integer handles for encoders held by shared_ptr.
 * Handles run from 1 to 31, a full table answers -1, and the search for a free one starts at the
 * handle given last. Removal ends the lookup, but the encoder lives on while a caller still holds
 * a reference.
 */
#include "EncoderTable.h"

#include <gtest/gtest.h>

using av::CTavrel;
using av::EncoderTable;

TEST(EncoderTable, HandlesComeBackWhenFreedAndOtherwiseMoveOn) {
    EncoderTable table;
    auto encoder = [] { return std::make_shared<CTavrel>(); };
    auto first = encoder();
    EXPECT_EQ(table.add(first), 1);
    EXPECT_EQ(table.add(encoder()), 2);
    EXPECT_TRUE(table.remove(2));
    EXPECT_EQ(table.add(encoder()), 2);  // the last one given, freed meanwhile
    // The removed encoder is handed back, so the caller decides when the last reference goes.
    EXPECT_EQ(table.remove(1), first);
    EXPECT_EQ(table.add(encoder()), 3);  // 2 still in use: the search moves on
    EXPECT_EQ(table.count(), 2);
    EXPECT_FALSE(table.find(1));
    EXPECT_TRUE(table.find(3));
}

TEST(EncoderTable, ThirtyOneHandlesFillItAndSlotZeroIsNeverGiven) {
    EncoderTable table;
    for (int i = 1; i <= 31; ++i) EXPECT_EQ(table.add(std::make_shared<CTavrel>()), i);
    EXPECT_EQ(table.add(std::make_shared<CTavrel>()), -1);
    EXPECT_EQ(table.count(), 31);
    EXPECT_TRUE(table.remove(7));
    EXPECT_EQ(table.add(std::make_shared<CTavrel>()), 7);  // wraps round past 31 and 0
    for (int h : {-1, 0, 32, 1000}) {
        EXPECT_FALSE(table.find(h)) << h;
        EXPECT_FALSE(table.remove(h)) << h;
    }
}

TEST(EncoderTable, AnEncoderFoundBeforeRemovalOutlivesIt) {
    EncoderTable table;
    const int handle = table.add(std::make_shared<CTavrel>());
    // This second reference keeps the encoder alive once the table has dropped its own.
    std::shared_ptr<CTavrel> running = table.find(handle);
    const int renderer = running->renderer();
    EXPECT_GE(renderer, 0);
    table.remove(handle);
    EXPECT_FALSE(table.find(handle));
    EXPECT_EQ(running->renderer(), renderer);  // still open for the running call
}
