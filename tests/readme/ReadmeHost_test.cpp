// The README's minimal host, taken from the README at configure time: built against an installed
// copy of the libraries through pkg-config, exactly as the README says, then run on a clip.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>

#include "MediaFixtures.h"

namespace {

struct Outcome {
    int exitCode = -1;
    std::string output;
};

// Runs a shell command with its output captured.
Outcome run(const std::string& command) {
    Outcome outcome;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return outcome;
    char buffer[4096];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) outcome.output.append(buffer, got);
    const int status = pclose(pipe);
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

std::string quoted(const std::string& text) {
    return "'" + text + "'";
}

TEST(ReadmeHostTest, BuildsWithPkgConfigFromAnInstallAndPlaysAClipToItsEnd) {
    testsupport::TempDir dir;
    testsupport::ClipSpec spec;
    spec.seconds = 1.0;
    const std::string clip = dir.file("clip.mp4");
    ASSERT_TRUE(testsupport::writeClip(clip, spec));

    const std::string prefix = dir.file("prefix");
    const Outcome install = run(quoted(MT_CMAKE) + " --install " + quoted(MT_BUILD_DIR) + " --prefix " + quoted(prefix));
    ASSERT_EQ(install.exitCode, 0) << install.output;

    const std::string libdir = prefix + "/" + MT_INSTALL_LIBDIR;
    const std::string host = dir.file("host");
    const Outcome build = run("PKG_CONFIG_PATH=" + quoted(libdir + "/pkgconfig") + " && export PKG_CONFIG_PATH && " +
                              quoted(MT_CC) + " -std=c99 -Wall -Wextra -Werror " + MT_HOST_EXTRA_FLAGS + " " +
                              quoted(MT_HOST_SOURCE) + " $(pkg-config --cflags --libs sorvan) -lpthread -Wl,-rpath," +
                              quoted(libdir) + " -o " + quoted(host));
    ASSERT_EQ(build.exitCode, 0) << build.output;

    const Outcome played = run(quoted(host) + " " + quoted(clip));
    EXPECT_EQ(played.exitCode, 0) << played.output;
    EXPECT_NE(played.output.find("end after"), std::string::npos) << played.output;

    const Outcome missing = run(quoted(host) + " " + quoted(dir.file("missing.mp4")));
    EXPECT_NE(missing.exitCode, 0) << missing.output;
    EXPECT_NE(missing.output.find("failed after"), std::string::npos) << missing.output;
}

}  // namespace
