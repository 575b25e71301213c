#include "Url.h"

#include <gtest/gtest.h>

namespace {

struct UrlRow {
    const char* address;
    const char* scheme;
    const char* user;
    const char* password;
    const char* host;
    int port;
    const char* path;
    const char* query;
    const char* fragment;
};

const UrlRow kUrlRows[] = {
    {"mtcp://host:7000/cam1", "mtcp", "", "", "host", 7000, "/cam1", "", ""},
    {"mtcp://host/cam1", "mtcp", "", "", "host", 0, "/cam1", "", ""},
    {"rtsp://host/x", "rtsp", "", "", "host", 554, "/x", "", ""},
    {"rtsp://host:0/x", "rtsp", "", "", "host", 554, "/x", "", ""},
    {"mtcp://host:7000", "mtcp", "", "", "host", 7000, "/", "", ""},
    {"rtsp://admin:secret@10.0.0.5:8554/live", "rtsp", "admin", "secret", "10.0.0.5", 8554,
     "/live", "", ""},
    {"rtsp://admin@cam/live", "rtsp", "admin", "", "cam", 554, "/live", "", ""},
    {"rtsp://u:p:q@cam/", "rtsp", "u", "p:q", "cam", 554, "/", "", ""},
    // A password may hold an '@'; the host never does.
    {"rtsp://admin:p@ss@cam:8554/live", "rtsp", "admin", "p@ss", "cam", 8554, "/live", "", ""},
    {"mtcp://host:7000/a?b=1#c", "mtcp", "", "", "host", 7000, "/a", "b=1", "c"},
    {"mtcp://host:7000/a#c", "mtcp", "", "", "host", 7000, "/a", "", "c"},
    {"mtcp://host:7000/a?b#c?d", "mtcp", "", "", "host", 7000, "/a", "b", "c?d"},
    // An '@' after the authority belongs to the path, query or fragment.
    {"rtsp://host/a@b", "rtsp", "", "", "host", 554, "/a@b", "", ""},
    {"rtsp://host:9/p?mail=x@y", "rtsp", "", "", "host", 9, "/p", "mail=x@y", ""},
    {"rtsp://u:p@host/p?mail=x@y#z@w", "rtsp", "u", "p", "host", 554, "/p", "mail=x@y", "z@w"},
    // The authority also ends at '?' or '#'.
    {"mtcp://host:7000?x=1", "mtcp", "", "", "host", 7000, "/", "x=1", ""},
    {"http://host#top", "http", "", "", "host", 80, "/", "", "top"},
    // A '?' after the '#' belongs to the fragment.
    {"mtcp://host#a?b", "mtcp", "", "", "host", 0, "/", "", "a?b"},
    {"mtcp://host:7000/a#b?c", "mtcp", "", "", "host", 7000, "/a", "", "b?c"},
    {"host:80/p", "", "", "", "host", 80, "/p", "", ""},
    {"host:80/p?next=rtsp://a", "", "", "", "host", 80, "/p", "next=rtsp://a", ""},
    {"http://host:abc/", "http", "", "", "host", 80, "/", "", ""},
    {"http://host:/", "http", "", "", "host", 80, "/", "", ""},
    {"HTTP://host/", "HTTP", "", "", "host", 0, "/", "", ""},
    {"https://h:65535/%20x", "https", "", "", "h", 65535, "/%20x", "", ""},
    {"mtcp:///cam", "mtcp", "", "", "", 0, "/cam", "", ""},
    {"", "", "", "", "", 0, "/", "", ""},
};

TEST(UrlTest, ParseTable) {
    for (const UrlRow& row : kUrlRows) {
        SCOPED_TRACE(row.address);
        util::Url url;
        ASSERT_TRUE(url.parse(row.address));
        EXPECT_EQ(row.scheme, url.scheme);
        EXPECT_EQ(row.user, url.user);
        EXPECT_EQ(row.password, url.password);
        EXPECT_EQ(row.host, url.host);
        EXPECT_EQ(row.port, url.port);
        EXPECT_EQ(row.path, url.path);
        EXPECT_EQ(row.query, url.query);
        EXPECT_EQ(row.fragment, url.fragment);
    }
}

TEST(UrlTest, OutOfRangePortFailsAndKeepsPreviousValue) {
    for (const char* address :
         {"mtcp://host:70000/cam", "mtcp://host:-1/cam", "rtsp://host:99999999999999999999/x",
          "mtcp://u:p@host:65536"}) {
        SCOPED_TRACE(address);
        util::Url url;
        ASSERT_TRUE(url.parse("mtcp://old:1/o?q#f"));
        EXPECT_FALSE(url.parse(address));
        EXPECT_EQ("old", url.host);
        EXPECT_EQ(1, url.port);
        EXPECT_EQ("/o", url.path);
        EXPECT_EQ("q", url.query);
    }
}

TEST(UrlTest, ParseResetsFieldsOfAnEarlierAddress) {
    util::Url url;
    ASSERT_TRUE(url.parse("rtsp://u:p@h:1/a?b#c"));
    ASSERT_TRUE(url.parse("mtcp://x"));
    EXPECT_EQ("", url.user);
    EXPECT_EQ("", url.password);
    EXPECT_EQ(0, url.port);
    EXPECT_EQ("/", url.path);
    EXPECT_EQ("", url.query);
    EXPECT_EQ("", url.fragment);
}

TEST(UrlTest, DefaultPorts) {
    const util::Url fresh;
    EXPECT_EQ("/", fresh.path);
    EXPECT_EQ(0, fresh.port);

    struct Row {
        const char* scheme;
        bool known;
        int port;
    };
    const Row rows[] = {{"http", true, 80},   {"https", true, 443}, {"ftp", true, 21},
                        {"rtsp", true, 554},  {"rtmp", true, 1935}, {"mtcp", false, 7},
                        {"RTSP", false, 7},   {"", false, 7}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.scheme);
        uint16_t port = 7;
        EXPECT_EQ(row.known, util::Url::getDefaultPort(row.scheme, port));
        EXPECT_EQ(row.port, port);
    }
}

}  // namespace
