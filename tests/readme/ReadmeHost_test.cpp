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

// An installed copy of the libraries in a temporary prefix, and C hosts built against it.
class InstalledLibraries : public ::testing::Test {
protected:
    void SetUp() override {
        const Outcome install = run(quoted(MT_CMAKE) + " --install " + quoted(MT_BUILD_DIR) + " --prefix " + quoted(prefix));
        ASSERT_EQ(install.exitCode, 0) << install.output;
    }

    // Builds source into a program through pkg-config's flags for the packages.
    std::string buildHost(const std::string& source, const std::string& name, const std::string& packages) {
        const std::string host = dir.file(name);
        const Outcome build = run("PKG_CONFIG_PATH=" + quoted(libdir + "/pkgconfig") + " && export PKG_CONFIG_PATH && " +
                                  quoted(MT_CC) + " -std=c99 -Wall -Wextra -Werror " + MT_HOST_EXTRA_FLAGS + " " +
                                  quoted(source) + " $(pkg-config --cflags --libs " + packages +
                                  ") -lpthread -Wl,-rpath," + quoted(libdir) + " -o " + quoted(host));
        EXPECT_EQ(build.exitCode, 0) << build.output;
        return build.exitCode == 0 ? host : std::string();
    }

    testsupport::TempDir dir;
    const std::string prefix = dir.file("prefix");
    const std::string libdir = prefix + "/" + MT_INSTALL_LIBDIR;
};

// Lines that equal the line before them.
int repeatedLines(const std::string& text) {
    std::istringstream in(text);
    std::string previous;
    std::string line;
    int repeats = 0;
    while (std::getline(in, line)) {
        repeats += !line.empty() && line == previous;
        previous = line;
    }
    return repeats;
}

TEST_F(InstalledLibraries, TheReadmeHostBuildsWithPkgConfigAndPlaysAClipToItsEnd) {
    testsupport::ClipSpec spec;
    spec.seconds = 1.0;
    const std::string clip = dir.file("clip.mp4");
    ASSERT_TRUE(testsupport::writeClip(clip, spec));
    const std::string host = buildHost(MT_HOST_SOURCE, "host", "sorvan");
    ASSERT_FALSE(host.empty());

    const Outcome played = run(quoted(host) + " " + quoted(clip));
    EXPECT_EQ(played.exitCode, 0) << played.output;
    EXPECT_NE(played.output.find("end after"), std::string::npos) << played.output;
    EXPECT_EQ(repeatedLines(played.output), 0) << "without a log configuration each line comes once\n" << played.output;

    const Outcome missing = run(quoted(host) + " " + quoted(dir.file("missing.mp4")));
    EXPECT_NE(missing.exitCode, 0) << missing.output;
    EXPECT_NE(missing.output.find("failed after"), std::string::npos) << missing.output;
}

// Each library has a logger of its own, and FFmpeg one log callback for the whole process.
TEST_F(InstalledLibraries, FfmpegLogsThroughTheEngineWhenItRunsBesideTheEncoder) {
    const std::string host = buildHost(MT_ROUTE_HOST_SOURCE, "route-host", "sorvan tavrel libavutil");
    ASSERT_FALSE(host.empty());
    const Outcome ran = run(quoted(host));
    EXPECT_EQ(ran.exitCode, 0) << ran.output;
    EXPECT_EQ(ran.output.find("before the engine"), std::string::npos) << "the encoder's log writes nothing\n"
                                                                        << ran.output;
    for (const char* line : {"warning | ffmpeg line after the engine\n", "warning | ffmpeg line after another encoder\n"}) {
        SCOPED_TRACE(line);
        const size_t at = ran.output.find(line);
        EXPECT_NE(at, std::string::npos) << ran.output;
        EXPECT_EQ(ran.output.find(line, at + 1), std::string::npos) << "once\n" << ran.output;
    }
}

}  // namespace
