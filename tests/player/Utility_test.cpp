/*
 * Checks the lookup of event names by number and the copying of ini properties into a parameter
 * set, whole or by section. Both copies return how many entries they made and keep dotted names
 * unchanged. The application's own property set is checked to be a single object.
 */
#include "Utility.h"

#include <gtest/gtest.h>

#include <string>

#include "AppProperties.h"

namespace {

TEST(UtilityTest, EventNamesAndPropertyCopies) {
    EXPECT_STREQ(av::Utility::getEventName(259), "closed");
    EXPECT_STREQ(av::Utility::getEventName(256), "opening");
    EXPECT_STREQ(av::Utility::getEventName(270), "stopped");
    // 271 and 255 lie just outside the numbers named above; they give a printable word, not null.
    EXPECT_STREQ(av::Utility::getEventName(271), "unknown");
    EXPECT_STREQ(av::Utility::getEventName(255), "unknown");

    comn::IniProperties properties;
    properties.set("player.livemode", "1");
    properties.set("player.maxduration", "800");
    properties.set("volume", "5");
    util::ParamSet out;
    EXPECT_EQ(av::Utility::copyProps(properties, out), 3);
    std::string value;
    ASSERT_TRUE(out.get("player.livemode", value));
    EXPECT_EQ(value, "1");
    // A key without a section is filed under "App", so "volume" becomes "App.volume".
    ASSERT_TRUE(out.get("App.volume", value));
    EXPECT_EQ(value, "5");
}

TEST(UtilityTest, EverySectionIsCopiedUnderItsFullName) {
    comn::IniProperties properties;
    properties.set("source.probesize", "5000");
    properties.set("source.max_delay", "500000");
    properties.set("video.sync", "1");
    util::ParamSet out;
    EXPECT_EQ(av::Utility::copyPropsWithPrefix(properties, "source", out), 2u);
    EXPECT_EQ(out.size(), 2u);
    // A section without entries adds nothing, so the string below still holds just two.
    EXPECT_EQ(av::Utility::copyPropsWithPrefix(properties, "missing", out), 0u);
    EXPECT_EQ(out.toString(), "source.max_delay=500000;source.probesize=5000");
}

TEST(AppPropertiesTest, IsOneProcessWideSet) {
    AppProperties::instance().set("test.key", "value");
    std::string value;
    EXPECT_TRUE(AppProperties::instance().get("test.key", value));
    EXPECT_EQ(value, "value");
    EXPECT_EQ(&AppProperties::instance(), &AppProperties::instance());
}

}  // namespace
