// The README's hosts and printed commands, taken from README.md itself and run as printed: the
// libraries are installed into a directory of one's own, and each host is built through
// pkg-config and run.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "FileProbe.h"
#include "MediaFixtures.h"
#include "ReadmeText.h"

namespace {

using readmetest::commandBlock;
using readmetest::fencedBlock;
using readmetest::Outcome;
using readmetest::ReaderShell;

const char* const kPlayerHost = "/* host.c";
const char* const kStoreHost = "// store_host.cpp";
const char* const kAnnexB = "// annexb.h";
const char* const kVideoArea = "// VideoArea";
const char* const kMerge = "// merge.cpp";

// The commands that install into a directory of one's own.
std::string prefixInstall(const std::string& text) {
    return commandBlock(text, "cmake --install build --prefix");
}

// Every one of `pictures` pictures decodes without a complaint, and they are shown in the order
// of their times.
void expectPicturesDecodeInOrder(const testsupport::ProbedStream& video, int pictures) {
    EXPECT_EQ(video.decodedFrames, pictures);
    EXPECT_EQ(video.decodeErrors, 0);
    for (size_t i = 1; i < video.decodedPts.size(); ++i) {
        EXPECT_GT(video.decodedPts[i], video.decodedPts[i - 1]) << "picture " << i << " shown";
    }
}

// A host of the test's own, from the source tree.
std::string hostSource(const char* path) {
    std::ifstream source(path);
    return std::string((std::istreambuf_iterator<char>(source)), std::istreambuf_iterator<char>());
}

// FFmpeg's own tools read the file back without an error.
void expectFfmpegReadsBack(const ReaderShell& reader, const std::string& path) {
    const Outcome judged = reader.run("ffmpeg -nostdin -v error -i '" + path + "' -f null -");
    EXPECT_EQ(judged.exitCode, 0);
    EXPECT_EQ(judged.output, "") << path;
}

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

TEST(ReadmeHostTest, HostsCompileWithoutWarnings) {
    const std::string text = readmetest::readme();
    const struct {
        const char* firstLine;
        const char* file;
        const char* compile;
    } hosts[] = {
        {kPlayerHost, "host.c", "cc -std=c99 -Wall -Wextra -Werror -I" MT_INCLUDE_DIR " -c host.c"},
        {kStoreHost, "store_host.cpp",
         "c++ -std=c++17 -Wall -Wextra -Werror -I" MT_INCLUDE_DIR " $(pkg-config --cflags libavcodec) -c store_host.cpp"},
        {kAnnexB, "annexb.cpp",
         "c++ -std=c++17 -Wall -Wextra -Werror -I" MT_INCLUDE_DIR " $(pkg-config --cflags libavcodec) -c annexb.cpp"},
        {kMerge, "merge.cpp", "c++ -std=c++17 -Wall -Wextra -Werror -I" MT_INCLUDE_DIR " -c merge.cpp"},
        {kVideoArea, "video_area.cpp",
         "c++ -std=c++17 -fPIC -Wall -Wextra -Werror $(pkg-config --cflags Qt6Widgets) -c video_area.cpp"},
    };
    for (const auto& host : hosts) {
        SCOPED_TRACE(host.file);
        const std::string code = fencedBlock(text, host.firstLine);
        ASSERT_FALSE(code.empty()) << "README.md has no block beginning with " << host.firstLine;
        ReaderShell reader;
        ASSERT_TRUE(reader.write(host.file, code));
        const Outcome compiled = reader.run(host.compile);
        EXPECT_EQ(compiled.exitCode, 0) << compiled.output;
    }
}

TEST(ReadmeHostTest, PlayerHostBuiltAsPrintedPlaysAClipToItsEnd) {
    const std::string text = readmetest::readme();
    const std::string code = fencedBlock(text, kPlayerHost);
    const std::string install = prefixInstall(text);
    const std::string commands = commandBlock(text, "cc host.c");
    ASSERT_FALSE(code.empty());
    ASSERT_FALSE(install.empty()) << "README.md prints no install into a directory of one's own";
    ASSERT_NE(commands.find("./host movie.mp4"), std::string::npos) << commands;

    ReaderShell reader;
    ASSERT_TRUE(reader.write("host.c", code));
    testsupport::ClipSpec spec;
    spec.seconds = 1.0;
    ASSERT_TRUE(testsupport::writeClip(reader.file("movie.mp4"), spec));

    const Outcome played = reader.run(install + commands);
    EXPECT_EQ(played.exitCode, 0) << played.output;
    EXPECT_NE(played.output.find("end after"), std::string::npos) << played.output;
    EXPECT_EQ(repeatedLines(played.output), 0) << "without a log configuration each line comes once\n" << played.output;

    const Outcome missing = reader.run("./host missing.mp4");
    EXPECT_NE(missing.exitCode, 0) << missing.output;
    EXPECT_NE(missing.output.find("failed after"), std::string::npos) << missing.output;
}

TEST(ReadmeHostTest, StoreHostBuiltAsPrintedRecordsTheStreamAndReadsItsRowBack) {
    const std::string text = readmetest::readme();
    const std::string code = fencedBlock(text, kStoreHost);
    const std::string install = prefixInstall(text);
    const std::string commands = commandBlock(text, "c++ store_host.cpp");
    ASSERT_FALSE(code.empty());
    ASSERT_FALSE(install.empty());
    ASSERT_NE(commands.find("./store_host"), std::string::npos) << commands;

    ReaderShell reader;
    ASSERT_TRUE(reader.write("store_host.cpp", code));
    const Outcome recorded = reader.run(install + commands);
    ASSERT_EQ(recorded.exitCode, 0) << recorded.output;

    // "recorded N pictures into PATH: SIZE bytes, ...": the row read back from the index.
    std::smatch row;
    const std::regex line("recorded ([0-9]+) pictures into (\\S+): ([0-9]+) bytes");
    ASSERT_TRUE(std::regex_search(recorded.output, row, line)) << recorded.output;
    const int pictures = std::stoi(row[1]);
    const std::string path = row[2];
    EXPECT_GT(pictures, 0);
    EXPECT_EQ(path.rfind(reader.dir() + "/records/camera1/camera1_", 0), 0u) << path;
    EXPECT_GT(std::stoll(row[3]), 0);

    // FFmpeg decodes every picture without a complaint, and the times grow: decoding times in the
    // file's order, and the pictures' times in the order they are shown.
    const testsupport::ProbedFile file = testsupport::probeFile(path);
    const testsupport::ProbedStream* video = file.find(AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(video, nullptr) << path;
    EXPECT_EQ(video->codec, AV_CODEC_ID_H264);
    EXPECT_EQ(static_cast<int>(video->packets.size()), pictures);
    for (size_t i = 1; i < video->packets.size(); ++i) {
        EXPECT_GT(video->packets[i].dts, video->packets[i - 1].dts) << "picture " << i << " in the file";
    }
    expectPicturesDecodeInOrder(*video, pictures);
    expectFfmpegReadsBack(reader, path);
}

// The README's recipe for recording the player's packets into a store channel: a host plays an
// MP4 file (H.264 with B-frames, AAC) and feeds every packet into two channels started without
// the parameter sets, once through the README's AnnexB and once unchanged.
TEST(ReadmeHostTest, PacketsOfAnMp4FileRecordThroughTheAnnexBRecipeAndNotUnchanged) {
    const std::string text = readmetest::readme();
    const std::string annexb = fencedBlock(text, kAnnexB);
    const std::string install = prefixInstall(text);
    ASSERT_FALSE(annexb.empty()) << "README.md has no block beginning with " << kAnnexB;
    ASSERT_FALSE(install.empty());
    const std::string host = hostSource(MT_ANNEXB_HOST_SOURCE);
    ASSERT_FALSE(host.empty());

    ReaderShell reader;
    ASSERT_TRUE(reader.write("annexb.h", annexb));
    ASSERT_TRUE(reader.write("annexb_host.cpp", host));
    testsupport::ClipSpec spec;
    spec.bframes = true;
    ASSERT_TRUE(testsupport::writeClip(reader.file("movie.mp4"), spec));
    const Outcome ran = reader.run(install +
                                   "c++ annexb_host.cpp $(pkg-config --cflags --libs sorvan dorvane libavcodec libavutil) -o annexb_host\n"
                                   "./annexb_host movie.mp4 records\n");
    ASSERT_EQ(ran.exitCode, 0) << ran.output;

    std::smatch m;
    ASSERT_TRUE(std::regex_search(ran.output, m, std::regex("filter opened: ([01])"))) << ran.output;
    EXPECT_EQ(m[1], "1");
    ASSERT_TRUE(std::regex_search(ran.output, m, std::regex("converted: ([0-9]+) written, ([0-9]+) refused")));
    EXPECT_GT(std::stoi(m[1]), 0);
    EXPECT_EQ(std::stoi(m[2]), 0) << ran.output;
    ASSERT_TRUE(std::regex_search(ran.output, m, std::regex("unchanged: ([0-9]+) written, ([0-9]+) refused")));
    EXPECT_EQ(std::stoi(m[1]), 0) << "a channel takes no length-prefixed H.264";
    ASSERT_TRUE(std::regex_search(ran.output, m, std::regex("unchanged results:([ 0-9]+)")));
    std::istringstream results(m[1]);
    std::set<int> answered{std::istream_iterator<int>(results), std::istream_iterator<int>()};
    EXPECT_EQ(answered, (std::set<int>{2, 9, 14})) << "the results the README names";
    ASSERT_TRUE(std::regex_search(ran.output, m, std::regex("rows: ([0-9]+)")));
    EXPECT_EQ(m[1], "1") << "one file, the converted channel's";
    ASSERT_TRUE(std::regex_search(ran.output, m, std::regex("row: (\\S+)")));
    const std::string path = m[1];
    EXPECT_NE(path.find("/records/converted/"), std::string::npos) << path;

    // Every picture of the file, decoded without a complaint, in the order of its times.
    const testsupport::ProbedFile original = testsupport::probeFile(reader.file("movie.mp4"), false);
    const testsupport::ProbedStream* originalVideo = original.find(AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(originalVideo, nullptr);
    const testsupport::ProbedFile recorded = testsupport::probeFile(path);
    const testsupport::ProbedStream* video = recorded.find(AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(video, nullptr) << path;
    expectPicturesDecodeInOrder(*video, static_cast<int>(originalVideo->packets.size()));
    expectFfmpegReadsBack(reader, path);
    EXPECT_NE(recorded.find(AVMEDIA_TYPE_AUDIO), nullptr);
}

// The README's merger example joins a title and a recording: every picture of both, in the
// order of their times, read back by FFmpeg without a complaint.
TEST(ReadmeHostTest, MergeExampleJoinsATitleAndARecording) {
    const std::string text = readmetest::readme();
    const std::string merge = fencedBlock(text, kMerge);
    const std::string install = prefixInstall(text);
    ASSERT_FALSE(merge.empty()) << "README.md has no block beginning with " << kMerge;
    ASSERT_FALSE(install.empty());
    const std::string host = merge +
                             "\n#include <cstdio>\n#include \"Dorvane.h\"\n"
                             "int main(int, char** argv) {\n"
                             "    av::Dorvane::startup();\n"
                             "    const bool joined = joinTitle(argv[1], argv[2], argv[3]);\n"
                             "    av::Dorvane::cleanup();\n"
                             "    std::printf(\"%s\\n\", joined ? \"joined\" : \"not joined\");\n"
                             "    return joined ? 0 : 1;\n"
                             "}\n";
    ReaderShell reader;
    ASSERT_TRUE(reader.write("merge.cpp", host));
    testsupport::ClipSpec spec;
    spec.seconds = 1.0;
    ASSERT_TRUE(testsupport::writeClip(reader.file("title.mp4"), spec));
    spec.seconds = 2.0;
    spec.bframes = true;
    ASSERT_TRUE(testsupport::writeClip(reader.file("recording.mp4"), spec));
    const Outcome ran = reader.run(install + "c++ merge.cpp $(pkg-config --cflags --libs dorvane) -o merge\n"
                                             "./merge title.mp4 recording.mp4 joined.mp4\n");
    ASSERT_EQ(ran.exitCode, 0) << ran.output;

    int pictures = 0;
    for (const char* clip : {"title.mp4", "recording.mp4"}) {
        const testsupport::ProbedFile probed = testsupport::probeFile(reader.file(clip), false);
        ASSERT_NE(probed.find(AVMEDIA_TYPE_VIDEO), nullptr) << clip;
        pictures += static_cast<int>(probed.find(AVMEDIA_TYPE_VIDEO)->packets.size());
    }
    const testsupport::ProbedFile joined = testsupport::probeFile(reader.file("joined.mp4"));
    const testsupport::ProbedStream* video = joined.find(AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(video, nullptr);
    expectPicturesDecodeInOrder(*video, pictures);
    expectFfmpegReadsBack(reader, reader.file("joined.mp4"));
}

// Each library has a logger of its own, and FFmpeg one log callback for the whole process: a host
// of the engine and the encoder, built against the installed libraries as the README prints.
TEST(ReadmeHostTest, FfmpegLogsThroughTheEngineWhenItRunsBesideTheEncoder) {
    const std::string install = prefixInstall(readmetest::readme());
    ASSERT_FALSE(install.empty());
    const std::string code = hostSource(MT_ROUTE_HOST_SOURCE);
    ASSERT_FALSE(code.empty());
    ReaderShell reader;
    ASSERT_TRUE(reader.write("route_host.c", code));
    const Outcome ran = reader.run(install +
                                   "cc route_host.c $(pkg-config --cflags --libs sorvan tavrel libavutil) -o route_host\n"
                                   "./route_host\n");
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
