/*
 * Checks util::ParamSet, a string map that is read from and written to texts such as "a=1;b=2".
 * Most tests fill a set and compare its whole content through entries(), which walks it by index
 * in key order. The last ones run extract, parse and toString from two threads, to show that
 * copying crosswise does not lock up and that a reader does not meet a half-replaced set.
 */
#include "ParamSet.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// The whole content in key order, as "key=value" texts with no separators involved.
std::vector<std::string> entries(util::ParamSet& set) {
    std::vector<std::string> out;
    std::string key, value;
    // getAt answers false for the first index past the end, which ends the loop without asking for
    // the size.
    for (size_t i = 0; set.getAt(i, key, value); ++i) {
        out.push_back("[" + key + "]=[" + value + "]");
    }
    return out;
}

TEST(ParamSetTest, ParseTable) {
    struct Row {
        const char* text;
        std::vector<std::string> expected;
    };
    // In a pair with several '=' the last two parts count: "k=v=w" gives v = w, and k is lost.
    // Pieces without '=' or with an empty key are dropped, an empty value is kept, blanks belong
    // to the text, and the later of two equal keys wins.
    const Row rows[] = {
        {"a=1;b=2", {"[a]=[1]", "[b]=[2]"}},
        {"a=1;b=2;", {"[a]=[1]", "[b]=[2]"}},
        {"a=1;;b=2", {"[a]=[1]", "[b]=[2]"}},
        {"a", {}},
        {"a=", {"[a]=[]"}},
        {"=1", {}},
        {"a=1=2", {"[1]=[2]"}},
        {" a = 1 ", {"[ a ]=[ 1 ]"}},
        {"a=1;a=2", {"[a]=[2]"}},
        {"b;a=1", {"[a]=[1]"}},
        {"a=1;b", {"[a]=[1]"}},
        {"", {}},
        {";;;", {}},
        {"k=v=w;x=;=y;z", {"[v]=[w]", "[x]=[]"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        util::ParamSet set;
        // This entry must be gone after the parse: parsing replaces the content, even when the
        // text is empty.
        set.set("stale", "1");
        // The result is true for all rows, also where nothing was stored, so it does not tell
        // whether any pair was found.
        EXPECT_TRUE(set.parse(row.text));
        EXPECT_EQ(row.expected, entries(set));
        EXPECT_EQ(row.expected.size(), set.size());
    }
}

TEST(ParamSetTest, ParseWithOtherSeparators) {
    util::ParamSet set;
    // With ',' between pairs the ';' is an ordinary character, so b gets the value "2;3".
    set.parse("a:1,b:2;3", ':', ',');
    EXPECT_EQ((std::vector<std::string>{"[a]=[1]", "[b]=[2;3]"}), entries(set));
    EXPECT_EQ("a:1,b:2;3", set.toString(':', ','));
    // Values are not escaped. This text read back with the default separators would give b = 2 and
    // drop the "3".
    EXPECT_EQ("a=1;b=2;3", set.toString());
}

TEST(ParamSetTest, ToStringIsInByteOrder) {
    util::ParamSet set;
    EXPECT_EQ("", set.toString());
    set.parse("z=9;a=1");
    EXPECT_EQ("a=1;z=9", set.toString());

    util::ParamSet order;
    // Upper case sorts before '_' and '_' before lower case, as in ASCII, and "a" comes before the
    // longer "ab".
    order.set("b", "");
    order.set("B", "");
    order.set("ab", "");
    order.set("a", "");
    order.set("\xC3\xA9", "");  // above every ASCII byte when bytes compare unsigned
    order.set("_", "");
    EXPECT_EQ("B=;_=;a=;ab=;b=;\xC3\xA9=", order.toString());
}

TEST(ParamSetTest, GetSetExistAndClear) {
    util::ParamSet set;
    set.set("a", "1");
    set.set(std::string("b"), std::string("2"));
    set.set("a", "3");
    set.set("e", "");
    // A null value is stored as an empty one: the key exists and counts towards the size.
    set.set("n", nullptr);
    std::string value = "untouched";
    EXPECT_FALSE(set.get("x", value));
    EXPECT_EQ("untouched", value);
    EXPECT_TRUE(set.get("a", value));
    EXPECT_EQ("3", value);
    EXPECT_TRUE(set.exist("e"));
    EXPECT_TRUE(set.get("n", value));
    EXPECT_EQ("", value);
    EXPECT_FALSE(set.exist("A"));
    EXPECT_EQ(4u, set.size());

    std::string key = "k";
    value = "v";
    // Four entries have the indexes 0 to 3, so 4 is the first one refused, and both outputs stay
    // as they were.
    EXPECT_FALSE(set.getAt(4, key, value));
    EXPECT_EQ("k", key);
    EXPECT_EQ("v", value);

    set.clear();
    EXPECT_EQ(0u, set.size());
    EXPECT_EQ("", set.toString());
}

TEST(ParamSetTest, ExtractCopiesUnderTheTailOfTheKey) {
    util::ParamSet source;
    source.set("source.probesize", "5000000");
    // The prefix is compared without a dot, so this key matches too. The new key is what follows
    // the first dot: "source.a.b" gives "a.b", and with no dot here it is empty.
    source.set("sourcefile", "x");
    source.set("video.sync", "1");
    source.set("source.a.b", "deep");
    source.set("Source.upper", "no");
    util::ParamSet target;
    target.set("keep", "1");
    // The count covers the copied entries only. The target keeps what it had, and "Source.upper"
    // is left out because case matters.
    EXPECT_EQ(3, source.extract("source", target));
    EXPECT_EQ((std::vector<std::string>{"[]=[x]", "[a.b]=[deep]", "[keep]=[1]", "[probesize]=[5000000]"}),
              entries(target));
    EXPECT_EQ(5u, source.size());

    util::ParamSet none;
    EXPECT_EQ(0, source.extract("missing", none));
    EXPECT_EQ(0u, none.size());
}

TEST(ParamSetTest, ExtractIntoItselfAndCrossWise) {
    util::ParamSet set;
    set.set("source.x", "1");
    // Source and target are the same object, so the call must neither block on its own lock nor be
    // upset by entries it adds while walking.
    EXPECT_EQ(1, set.extract("source", set));
    EXPECT_EQ((std::vector<std::string>{"[source.x]=[1]", "[x]=[1]"}), entries(set));

    // Two sets copying into each other from two threads must not dead-lock.
    util::ParamSet a, b;
    for (int i = 0; i < 50; ++i) {
        a.set("p." + std::to_string(i), "a");
        b.set("p." + std::to_string(i), "b");
    }
    // The two threads copy in opposite directions at the same time, where holding one lock while
    // waiting for the other would block both for good.
    std::thread t1([&] {
        for (int i = 0; i < 200; ++i) a.extract("p", b);
    });
    std::thread t2([&] {
        for (int i = 0; i < 200; ++i) b.extract("p", a);
    });
    t1.join();
    t2.join();
    // Only the "p." entries are copied, and they never change: each set ends with its own 50
    // and the other's 50 under the bare names, however the copies interleaved.
    EXPECT_EQ(a.size(), 100u);
    EXPECT_EQ(b.size(), 100u);
    std::string value;
    // The bare name exists only through the copy, so its value shows which set it came from.
    ASSERT_TRUE(a.get("7", value));
    EXPECT_EQ(value, "b");
    ASSERT_TRUE(b.get("7", value));
    EXPECT_EQ(value, "a");
}

TEST(ParamSetTest, ReadersSeeTheOldOrTheNewContent) {
    util::ParamSet set;
    set.parse("a=1;b=1");
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!stop) {
            std::string text = set.toString();
            // Only the two complete texts are allowed. A mixture such as "a=2;b=1", or a set still
            // being filled such as "a=2", counts as torn.
            if (text != "a=1;b=1" && text != "a=2;b=2") {
                ++torn;
            }
        }
    });
    for (int i = 0; i < 2000; ++i) {
        // Starts with the 2s because the set holds the 1s, so each of the 2000 parses really
        // changes the content under the reader.
        set.parse(i % 2 ? "a=1;b=1" : "a=2;b=2");
    }
    // The reader loops until this flag is set, so it has to come before the join.
    stop = true;
    reader.join();
    EXPECT_EQ(0, torn);
}

}  // namespace
