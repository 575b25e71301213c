/*
 * Drives recording channels through start, write, switch and stop, and checks the number a write
 * answers against the channel's current path and the rows and events that follow. Answers and
 * paths can be checked right after a call, but rows and closing events come from a channel's
 * worker thread, so a test waits for an event before it reads rows. Time stands still until a test
 * moves the clock, which makes durations exact. Most tests use the fixture's fake writers and tell
 * them to refuse, fail or create late. The H.265 parameter set test uses real writers, and the
 * worker start test runs its channel in a forked child.
 */
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>

#include "FileUtil.h"
#include "HevcStream.h"
#include "LogCapture.h"
#include "StoreTestKit.h"

namespace storetest {
namespace {

using av::StoreEvent;

class ChannelTest : public StoreTest {};

// Walks a table of first writes, each on a channel of its own, and compares both the answer and
// whether a file is open afterwards.
TEST_F(ChannelTest, WriteResultsBeforeAndAroundTheFirstFile)
{
    // packet() stores only a pointer into the vector it is given, so these four must stay alive
    // and unchanged for as long as the table below is used.
    const auto key = keyFrameWithSets();
    const auto bare = bareKeyFrame();
    const auto delta = deltaFrame();
    const auto audio = audioFrame();

    struct Case {
        const char* what;
        bool start;
        MFormat format;
        bool refuse;
        MPacket packet;
        int expected;
        // Needed beside the answer, which is ambiguous: 0 comes from a channel that was never
        // started as well as from a good write, and 14 comes both from non-key video with no file
        // and from a refused write whose file stays open.
        bool fileAfter;
    };
    const Case cases[] = {
        {"not started", false, videoFormat(), false, packet(key, 0, 0, true), 0, false},
        {"non-key video before the first file", true, videoFormat(), false, packet(delta, 0, 0, false), 14, false},
        {"audio before the first key frame", true, videoFormat(), false, packet(audio, 1, 0, false), 2, false},
        {"key frame without parameter sets", true, videoFormat(), false, packet(bare, 0, 0, true), 9, false},
        {"key frame with parameter sets", true, videoFormat(), false, packet(key, 0, 0, true), 0, true},
        {"writer refuses", true, videoFormat(), true, packet(key, 0, 0, true), 14, true},
        {"audio only: the first frame opens the file", true, audioOnlyFormat(), false, packet(audio, 1, 0, false), 0,
         true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The writer maker is shared by the whole test, so the flag is set anew for every case;
        // otherwise the refusal would carry over into the audio-only case after it.
        writers->refuse = c.refuse;
        // A new name and channel per case, because a channel remembers parameter sets and its open
        // file; state from one case would change the answer of the next.
        auto* ch = channel(("case" + std::to_string(n++)).c_str());
        ASSERT_NE(ch, nullptr);
        if (c.start) {
            ASSERT_TRUE(ch->startRecord(&c.format));
        }
        EXPECT_EQ(ch->writePacket(&c.packet), c.expected);
        EXPECT_EQ(!ch->currentPath().empty(), c.fileAfter);
        store->closeChannel(ch);
    }
}

// A format whose video and audio codecs are both 0 is refused just as a null format is, and the
// channel then behaves as if it had never been started.
TEST_F(ChannelTest, StartRefusesAFormatWithoutCodecs)
{
    auto* ch = channel("cam");
    MFormat none;
    std::memset(&none, 0, sizeof(none));
    EXPECT_FALSE(ch->startRecord(&none));
    EXPECT_FALSE(ch->startRecord(nullptr));
    const auto key = keyFrameWithSets();
    const MPacket p = packet(key, 0, 0, true);
    EXPECT_EQ(ch->writePacket(&p), 0);  // not started: nothing to do
    // The null packet is reported even though the channel is not started, so this check comes
    // before the one that lets an idle channel answer 0.
    EXPECT_EQ(ch->writePacket(nullptr), 22);
}

// A channel that could write no file does not start: an unknown file format, or a name whose
// extension no FFmpeg writer takes. One log line says why.
TEST_F(ChannelTest, StartRefusesAFileItCouldNotWrite)
{
    struct Case {
        const char* what;
        int storeFormat;
        // The marker has to lie outside the values under test, which include the negative format
        // -7.
        int channelFormat;  // -1000: the store's
        const char* pattern;
        // The same dotted pattern is refused for TS and accepted for program stream and raw, so
        // the outcome depends on format and pattern together.
        bool starts;
    } cases[] = {
        {"unknown format on the store", 99, -1000, nullptr, false},
        {"negative format on the store", -7, -1000, nullptr, false},
        {"unknown format on the channel", av::MEDIA_FILE_TS, 99, nullptr, false},
        {"dotted pattern, TS", av::MEDIA_FILE_TS, -1000, "{c}.%H", false},
        {"dotted pattern, MP4", av::MEDIA_FILE_MP4, -1000, "cam_%Y.v1", false},
        {"pattern with its own extension", av::MEDIA_FILE_MP4, -1000, "%Y%m%d_%H%M%S.mp4", true},
        {"dotted pattern, program stream", av::MEDIA_FILE_PS, -1000, "{c}.%H", true},
        {"dotted pattern, raw", av::MEDIA_FILE_RAW, -1000, "{c}.%H", true},
        {"every known format", av::MEDIA_FILE_TS, av::MEDIA_FILE_MP4, nullptr, true},
    };
    const MFormat format = videoFormat();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Created inside the loop so that the count below covers this case's lines alone.
        testsupport::LogCapture log;
        // The store outlives the cases, so its format is set every time; the 99 of the first case
        // would otherwise still be in force later.
        store->setFileFormat(c.storeFormat);
        auto* ch = channel(("case" + std::to_string(n++)).c_str());
        ASSERT_NE(ch, nullptr);
        if (c.channelFormat != -1000)
            ch->setFileFormat(c.channelFormat);
        if (c.pattern)
            ch->setFileNamePattern(c.pattern);
        EXPECT_EQ(ch->startRecord(&format), c.starts);
        // A refusal must log exactly one error line and a successful start none, so a duplicated
        // message fails as well as a missing one.
        EXPECT_EQ(log.countContaining("startRecord refused", CLog::kError), c.starts ? 0 : 1);
        store->closeChannel(ch);
    }
}

// An AAC format without its configuration is normal (the writers make one): noted once at
// info level, never as an error.
TEST_F(ChannelTest, MissingAudioConfigurationIsNotedOnce)
{
    testsupport::LogCapture log;
    auto* ch = channel("cam");
    const MFormat format = videoFormat();
    ASSERT_TRUE(ch->startRecord(&format));
    // Starting again while already started succeeds, and must not repeat the note.
    ASSERT_TRUE(ch->startRecord(&format));
    EXPECT_EQ(log.countContaining("MFormat.config not set!"), 1);
    EXPECT_EQ(log.countContaining("MFormat.config not set!", CLog::kWarning), 0);
}

// H.265 parameter sets that give no valid picture size never reach a writer: the write answers
// 9, one line says why, and the channel closes (such sets made the MP4 muxer's close loop
// without end). Sets that parse open the file as before.
TEST(ChannelParameterSets, SetsWithoutAValidSizeAreRefused)
{
    struct Case {
        const char* what;
        int fileFormat;
        bool raw;  // writeVideo instead of writePacket
    } cases[] = {
        {"packet into TS", av::MEDIA_FILE_TS, false},
        {"packet into MP4", av::MEDIA_FILE_MP4, false},
        {"raw video into MP4", av::MEDIA_FILE_MP4, true},
    };
    // Both access units come from the same builder and differ only in this flag, so a different
    // answer can only stem from the cut parameter sets.
    storetest::HandMadeHevc broken;
    broken.truncateAtRefSets = true;
    const auto bad = handMadeHevcAccessUnit(broken);
    const auto good = handMadeHevcAccessUnit(storetest::HandMadeHevc());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // DiskStore keeps a reference to the directory, not a copy, so the directory is declared
        // first and destroyed last.
        testsupport::TempDir dir;
        // Only the clock is replaced here; the real TS and MP4 writers run, since the refusal
        // exists to protect them.
        DiskStore disk(dir);
        // With 600 s files and a clock that never moves, no switch by duration can interfere.
        ASSERT_TRUE(disk.open(c.fileFormat, 600));
        auto* ch = disk.store.openChannel("cam");
        MFormat format = videoFormat();
        format.codec = AV_CODEC_ID_HEVC;
        format.audioCodec = 0;
        ASSERT_TRUE(ch->startRecord(&format));
        // Starts after startRecord, so lines logged by the start are not captured.
        testsupport::LogCapture log;
        auto write = [&](const std::vector<uint8_t>& au, int64_t pts_us) {
            const MPacket p = packet(au, 0, pts_us, true);
            return c.raw ? ch->writeVideo(au.data(), int(au.size()), pts_us) : ch->writePacket(&p);
        };
        EXPECT_EQ(write(bad, 0), 9);
        // The second bad unit gets the same answer but no second log line: the count below stays
        // at 1 after two refusals.
        EXPECT_EQ(write(bad, 40000), 9);
        EXPECT_EQ(log.countContaining("parameter sets refused"), 1);
        EXPECT_EQ(static_cast<av::CDorvaneChannel*>(ch)->currentPath(), "");
        // Raw video is held for one picture, so a call answers for the picture before the one it
        // is given. A good unit would therefore not open the file within its own call, and
        // recovery is checked for packets only.
        if (!c.raw) {
            EXPECT_EQ(write(good, 80000), 0);
            EXPECT_NE(static_cast<av::CDorvaneChannel*>(ch)->currentPath(), "");
        }
        disk.store.closeChannel(ch);
        disk.store.close();
    }
}

// Files switch at the first key frame after the duration has passed, not at it.
TEST_F(ChannelTest, SwitchesOnDurationAtTheNextKeyFrame)
{
    auto* ch = channel("cam");
    ch->setFileDuration(10);
    const MFormat format = videoFormat();
    ASSERT_TRUE(ch->startRecord(&format));
    const auto key = keyFrameWithSets();
    const auto delta = deltaFrame();

    MPacket p = packet(key, 0, 0, true);
    ASSERT_EQ(ch->writePacket(&p), 0);
    const std::string first = ch->currentPath();

    clock->setNow(kStart_s + 10);  // exactly at the limit: stays
    ASSERT_EQ(ch->writePacket(&p), 0);
    EXPECT_EQ(ch->currentPath(), first);

    clock->setNow(kStart_s + 11);
    MPacket d = packet(delta, 0, 1, false);
    ASSERT_EQ(ch->writePacket(&d), 0);  // no key frame: stays
    EXPECT_EQ(ch->currentPath(), first);
    // The file is now 11 s old, more than the limit of 10, and this is the first key frame since
    // then, so it closes the old file and opens the next.
    ASSERT_EQ(ch->writePacket(&p), 0);
    EXPECT_NE(ch->currentPath(), first);

    ch->stopRecord();
    // The switch closed one file and stopRecord the other. Rows are read only after both events,
    // because the worker writes them in its own time.
    ASSERT_TRUE(waitEvents(av::STORE_EVENT_FILE_CLOSED, 2));
    const auto all = rows();
    ASSERT_EQ(all.size(), 2u);
    // The first file ran from the start to the switch, so its length is 11 and not the configured
    // 10; the wait for a key frame is part of the file.
    EXPECT_EQ(all[0].duration, 11);
    EXPECT_EQ(all[0].stopTime, kStart_s + 11);
}

// A switch forced by the duration does not use up a pending request: the request stays and causes
// a switch of its own at the next key frame.
TEST_F(ChannelTest, DurationAndSwitchRequestAtOneKeyFrameSwitchTwice)
{
    auto* ch = channel("cam");
    ch->setFileDuration(5);
    const MFormat format = videoFormat();
    ASSERT_TRUE(ch->startRecord(&format));
    const auto key = keyFrameWithSets();
    MPacket p = packet(key, 0, 0, true);
    ASSERT_EQ(ch->writePacket(&p), 0);
    const std::string first = ch->currentPath();

    // 6 s is over the 5 s limit, so the duration alone is already enough to switch at the next key
    // frame.
    clock->setNow(kStart_s + 6);
    ch->requestSwitch();
    ASSERT_EQ(ch->writePacket(&p), 0);
    const std::string second = ch->currentPath();
    EXPECT_NE(second, first);
    EXPECT_EQ(ch->pendingRequest(), av::CDorvaneChannel::kRequestSwitch);

    // The clock has not moved since the second file opened, so its age is 0 and only the pending
    // request can cause this switch.
    ASSERT_EQ(ch->writePacket(&p), 0);
    EXPECT_NE(ch->currentPath(), second);
    EXPECT_EQ(ch->pendingRequest(), av::CDorvaneChannel::kNoRequest);
}

// Opening the first file does not count as the requested switch. The request stays pending through
// that key frame and is carried out at the following one, so two files result.
TEST_F(ChannelTest, SwitchRequestWithoutAFileWaitsForTheSecondKeyFrame)
{
    auto* ch = channel("cam");
    const MFormat format = videoFormat();
    ASSERT_TRUE(ch->startRecord(&format));
    ch->requestSwitch();
    const auto key = keyFrameWithSets();
    MPacket p = packet(key, 0, 0, true);
    ASSERT_EQ(ch->writePacket(&p), 0);
    const std::string first = ch->currentPath();
    EXPECT_EQ(ch->pendingRequest(), av::CDorvaneChannel::kRequestSwitch);
    ASSERT_EQ(ch->writePacket(&p), 0);
    EXPECT_NE(ch->currentPath(), first);
}

// requestStop only leaves a request; the next write closes the file, whatever kind of packet it
// brings. The channel itself stays started, so a later key frame opens a new file without another
// startRecord.
TEST_F(ChannelTest, StopRequestClosesAtTheNextWriteAndAKeyFrameReopens)
{
    auto* ch = channel("cam");
    const MFormat format = videoFormat();
    ASSERT_TRUE(ch->startRecord(&format));
    const auto key = keyFrameWithSets();
    const auto delta = deltaFrame();
    const auto audio = audioFrame();
    MPacket k = packet(key, 0, 0, true);
    MPacket d = packet(delta, 0, 1, false);
    MPacket a = packet(audio, 1, 2, false);
    ASSERT_EQ(ch->writePacket(&k), 0);
    ch->requestStop();
    // The write that carries out the stop still answers 0, so the caller sees no error.
    EXPECT_EQ(ch->writePacket(&a), 0);
    EXPECT_TRUE(ch->currentPath().empty());
    // With the file gone, non-key video is answered as it is before a first file.
    EXPECT_EQ(ch->writePacket(&d), 14);
    EXPECT_EQ(ch->writePacket(&k), 0);
    EXPECT_FALSE(ch->currentPath().empty());
}

// A channel records for months: the worker forgets each file once its story has ended, for
// writers that create their file at open (program stream, raw) and those that do so at the
// first write and report its close (FFmpeg).
TEST_F(ChannelTest, TheWorkerForgetsEveryFileItFinished)
{
    for (const bool lazy : {false, true}) {
        SCOPED_TRACE(lazy ? "created at the first write" : "created at open");
        // Set before the channel writes its first packet, so that the writers made in this round
        // follow it.
        writers->lazy = lazy;
        auto* ch = channel(lazy ? "lazy" : "eager");
        const MFormat format = videoFormat();
        ASSERT_TRUE(ch->startRecord(&format));
        const auto key = keyFrameWithSets();
        MPacket p = packet(key, 0, 0, true);
        ASSERT_EQ(ch->writePacket(&p), 0);
        // One file is already open, so four switches make five files on this channel. The clock
        // stands still, so only the requests cause them.
        for (int i = 0; i < 4; ++i) {
            ch->requestSwitch();
            ASSERT_EQ(ch->writePacket(&p), 0);
        }
        ch->stopRecord();
        ch->closeChannel();  // the worker has done everything and ended
        EXPECT_EQ(ch->trackedFiles(), 0u);
        store->closeChannel(ch);
    }
    // Two channels with five files each. The count shows that files were really finished, so the
    // zero above does not just mean that nothing was tracked.
    EXPECT_EQ(events.count(av::STORE_EVENT_FILE_CLOSED), 10);
}

// A worker thread that cannot start means no row would ever be written: startRecord says so.
// The system is made to refuse threads in a child process: an unprivileged user whose limit
// of processes is already reached.
TEST_F(ChannelTest, StartRecordFailsWhenTheWorkerCannotStart)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer does not support threads after a fork";
#else
    auto* ch = channel("cam");
    const MFormat format = videoFormat();
    // The child reports only through its exit status, because a failed expectation there would be
    // recorded in its own copy of the test state and never reach the parent.
    enum Outcome { kRefusedAndIdle = 0, kStarted = 1, kWroteAnyway = 2, kCannotRefuseThreads = 3 };
    // The channel is opened before the fork, so the child has a copy of it; of the parent's
    // threads, only the calling one exists in the child.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // Each way out of this block is _exit, so the child runs no destructors or exit handlers and
    // never goes on to the remaining tests.
    if (child == 0) {
        constexpr uid_t kNobody = 65534;
        const struct rlimit none = {0, 0};
        // The order matters: after setuid gives up root, the process may no longer change its
        // group. The user change is needed because Linux does not apply this limit to root. Where
        // the test lacks the rights for these calls, it is skipped.
        if (setgid(kNobody) != 0 || setuid(kNobody) != 0 || setrlimit(RLIMIT_NPROC, &none) != 0)
            _exit(kCannotRefuseThreads);
        pthread_t probe;
        // Proves that the limit really works here. If this thread starts, a successful startRecord
        // would say nothing about the channel, so the test is skipped.
        if (pthread_create(&probe, nullptr, [](void*) -> void* { return nullptr; }, nullptr) == 0)
            _exit(kCannotRefuseThreads);
        if (ch->startRecord(&format))
            _exit(kStarted);
        const auto key = keyFrameWithSets();
        const MPacket p = packet(key, 0, 0, true);
        // After the refused start the channel must be idle: the write answers 0, as on a channel
        // never started, and no file is opened.
        _exit(ch->writePacket(&p) == 0 && ch->currentPath().empty() ? kRefusedAndIdle : kWroteAnyway);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Checked before the exit status is read, which has a meaning only if the child ended by
    // itself and not by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kCannotRefuseThreads)
        GTEST_SKIP() << "this system cannot be made to refuse a thread here";
    EXPECT_EQ(WEXITSTATUS(status), kRefusedAndIdle);
#endif
}

// Two files in one second (stop and start) get two paths, and so do two channels of one name.
TEST_F(ChannelTest, PathsAreUniqueWithinOneSecond)
{
    auto* a = channel("cam");
    auto* b = channel("cam");
    const MFormat format = videoFormat();
    ASSERT_TRUE(a->startRecord(&format));
    ASSERT_TRUE(b->startRecord(&format));
    const auto key = keyFrameWithSets();
    MPacket p = packet(key, 0, 0, true);
    // A set, so two equal paths would merge and the size would fall below 3 rounds times 2
    // channels, or 6.
    std::set<std::string> paths;
    // The clock never moves, so the time part of a name cannot tell the files apart. A new path
    // must differ from the other channel's open file and also from files closed in earlier rounds.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(a->writePacket(&p), 0);
        ASSERT_EQ(b->writePacket(&p), 0);
        paths.insert(a->currentPath());
        paths.insert(b->currentPath());
        a->stopRecord();
        b->stopRecord();
        ASSERT_TRUE(a->startRecord(&format));
        ASSERT_TRUE(b->startRecord(&format));
    }
    EXPECT_EQ(paths.size(), 6u);
    ASSERT_TRUE(waitEvents(av::STORE_EVENT_FILE_CLOSED, 6));
    std::set<std::string> rowPaths;
    for (const auto& r : rows())
        rowPaths.insert(r.filePath);
    // The worker must store the path the channel really used, including whatever made it unique.
    EXPECT_EQ(rowPaths, paths);
}

// Records one file of 42 s with two events and compares its row with the file on disk and with the
// closing event sent to the sink.
TEST_F(ChannelTest, ClosedRowCarriesStopTimeDurationSizeAndEvents)
{
    auto* ch = channel("cam");
    const MFormat format = videoFormat();
    ASSERT_TRUE(ch->startRecord(&format));
    const auto key = keyFrameWithSets();
    const auto audio = audioFrame();
    MPacket k = packet(key, 0, 0, true);
    MPacket a = packet(audio, 1, 0, false);
    ASSERT_EQ(ch->writePacket(&k), 0);
    ASSERT_EQ(ch->writePacket(&a), 0);
    EXPECT_TRUE(store->writeEvent("cam", 0x40, "motion", "zone 1"));
    EXPECT_TRUE(store->writeEvent("cam", 0x100, "alarm", nullptr));
    // An event for a device without an open channel is accepted too, but its 0x8 must not show up
    // in the row of "cam".
    EXPECT_TRUE(store->writeEvent("other", 0x8, "elsewhere", nullptr));
    clock->setNow(kStart_s + 42);
    ch->stopRecord();
    ch->stopRecord();  // no file: nothing more
    ASSERT_TRUE(waitEvents(av::STORE_EVENT_FILE_CLOSED, 1));

    const auto all = rows();
    ASSERT_EQ(all.size(), 1u);
    const av::StoreRecord& r = all[0];
    EXPECT_STREQ(r.device, "cam");
    EXPECT_EQ(r.startTime, kStart_s);
    EXPECT_EQ(r.stopTime, kStart_s + 42);
    EXPECT_EQ(r.duration, 42);
    // The finished file's size, not the bytes handed over.
    EXPECT_EQ(r.fileSize, sizeOnDisk(r.filePath));
    EXPECT_GE(r.fileSize, static_cast<int64_t>(key.size() + audio.size()));
    // The flags of both events are combined: 0x40 | 0x100 = 0x140. The later event does not
    // replace the earlier one.
    EXPECT_EQ(r.events, 0x140);
    EXPECT_STREQ(r.fileName, comn::getFileName(r.filePath).c_str());

    const auto closed = events.ofType(av::STORE_EVENT_FILE_CLOSED);
    ASSERT_EQ(closed.size(), 1u);
    // The event carries the finished record, so a host can use its id and size without querying
    // the store.
    EXPECT_EQ(closed[0].record.id, r.id);
    EXPECT_EQ(closed[0].record.fileSize, r.fileSize);
    EXPECT_STREQ(closed[0].device, "cam");
    EXPECT_EQ(events.count(av::STORE_EVENT_FILE_OPENED), 1);
}

// The writer's "file closed" event carries the file that closed and arrives after its row.
TEST_F(ChannelTest, WriterClosedEventCarriesTheClosedFile)
{
    auto* ch = channel("cam");
    ch->setFileDuration(1);
    const MFormat format = videoFormat();
    ASSERT_TRUE(ch->startRecord(&format));
    const auto key = keyFrameWithSets();
    MPacket k = packet(key, 0, 0, true);
    ASSERT_EQ(ch->writePacket(&k), 0);
    const std::string first = ch->currentPath();
    // 2 s is over the limit of 1 s, so the next key frame switches files.
    clock->setNow(kStart_s + 2);
    ASSERT_EQ(ch->writePacket(&k), 0);
    // The second file is already open by now, so an event filled from the channel's current state
    // would name the wrong file.
    ASSERT_TRUE(waitEvents(av::STORE_EVENT_WRITER_CLOSED, 1));
    const StoreEvent e = events.ofType(av::STORE_EVENT_WRITER_CLOSED)[0];
    EXPECT_EQ(std::string(e.record.filePath), first);
    EXPECT_EQ(e.record.stopTime, kStart_s + 2);
    // A row id and a stop time in the event show that the row had been written and completed
    // before the event was sent.
    EXPECT_NE(e.record.id, 0);
}

// A file that is never created leaves no row and no "closed" event.
TEST_F(ChannelTest, FileNeverCreatedLeavesNoRow)
{
    writers->failCreate = true;
    auto* ch = channel("cam");
    const MFormat format = videoFormat();
    ASSERT_TRUE(ch->startRecord(&format));
    const auto key = keyFrameWithSets();
    MPacket k = packet(key, 0, 0, true);
    EXPECT_EQ(ch->writePacket(&k), 14);
    ch->stopRecord();
    ASSERT_TRUE(waitEvents(av::STORE_EVENT_WRITER_OPEN_FAILED, 1));
    // Missing events cannot be waited for, so the channel is closed before the rows and events are
    // counted.
    store->closeChannel(ch);
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(events.count(av::STORE_EVENT_FILE_OPENED), 0);
    EXPECT_EQ(events.count(av::STORE_EVENT_FILE_CLOSED), 0);
    // The path reserved for the failed file must be given back, or it would stay taken.
    EXPECT_TRUE(store->reservedPaths()->list().empty());
}

// Both failures happen before a file is open. They give the same answer and must leave no path
// reserved, and the channel stays started between them.
TEST_F(ChannelTest, NoWriterOrNoDirectoryMeansNoFile)
{
    auto* ch = channel("cam");
    const MFormat format = videoFormat();
    ASSERT_TRUE(ch->startRecord(&format));
    const auto key = keyFrameWithSets();
    MPacket k = packet(key, 0, 0, true);
    writers->makeNone = true;
    EXPECT_EQ(ch->writePacket(&k), 2);
    // Undone first, so that the next refusal can only come from the lack of space.
    writers->makeNone = false;
    // SetUp gave this directory 50000. It is the only one added to the store, so there is no other
    // to fall back on, and the write itself must notice, since no watch pass runs here.
    probe->setSpace(recordDir, 100000, 10);  // full
    EXPECT_EQ(ch->writePacket(&k), 2);
    EXPECT_TRUE(store->reservedPaths()->list().empty());
}

// A device name of 250 characters makes the path too long. The write is refused before a writer
// has created anything, so no file under a shortened name appears.
TEST_F(ChannelTest, OverlongPathIsRefused)
{
    auto* ch = channel(std::string(250, 'c').c_str());
    const MFormat format = videoFormat();
    ASSERT_TRUE(ch->startRecord(&format));
    const auto key = keyFrameWithSets();
    MPacket k = packet(key, 0, 0, true);
    EXPECT_EQ(ch->writePacket(&k), 2);
    EXPECT_EQ(writers->log->created, 0);
}

// A program-stream writer counts its own clocks: 90 kHz video, the sample rate for audio.
TEST_F(ChannelTest, ProgramStreamGetsItsOwnClocks)
{
    writers->lazy = false;
    auto* ch = channel("cam");
    ch->setFileFormat(av::MEDIA_FILE_PS);
    const MFormat format = videoFormat();
    ASSERT_TRUE(ch->startRecord(&format));
    const auto key = keyFrameWithSets();
    const auto audio = audioFrame();
    // 2,000,000 us at 90,000 ticks per second gives 180,000.
    MPacket k = packet(key, 0, 2000000, true);
    // 1,000,000 us at 44,100 samples per second gives 44,100. Although this is a second before the
    // video, neither time is shifted to the start of the file.
    MPacket a = packet(audio, 1, 1000000, false);
    ASSERT_EQ(ch->writePacket(&k), 0);
    ASSERT_EQ(ch->writePacket(&a), 0);
    std::lock_guard<std::mutex> guard(writers->log->lock);
    ASSERT_EQ(writers->log->videoPts.size(), 1u);
    EXPECT_EQ(writers->log->videoPts[0], 180000);
    ASSERT_EQ(writers->log->audioPts.size(), 1u);
    EXPECT_EQ(writers->log->audioPts[0], 44100);
}

// A restart of the same stream keeps its parameter sets; another picture size drops them.
TEST_F(ChannelTest, RestartKeepsParameterSetsOnlyForTheSameStream)
{
    auto* ch = channel("cam");
    const auto key = keyFrameWithSets();
    const auto bare = bareKeyFrame();
    MPacket k = packet(key, 0, 0, true);
    MPacket b = packet(bare, 0, 0, true);
    const MFormat small = videoFormat(320, 240);
    ASSERT_TRUE(ch->startRecord(&small));
    ASSERT_EQ(ch->writePacket(&k), 0);
    ch->stopRecord();
    ASSERT_TRUE(ch->startRecord(&small));
    // This key frame brings no sets, so it can open a file only with those remembered from before
    // the stop.
    EXPECT_EQ(ch->writePacket(&b), 0);
    ch->stopRecord();
    const MFormat large = videoFormat(640, 480);
    ASSERT_TRUE(ch->startRecord(&large));
    // The new size has dropped the old sets, so the same frame is now answered as on a fresh
    // channel.
    EXPECT_EQ(ch->writePacket(&b), 9);
    EXPECT_EQ(ch->writePacket(&k), 0);
}

// Raw units arrive one per call, with no key flag. The channel joins them into pictures and finds
// out a picture is complete only when the next one begins, so each answer lags one picture behind.
TEST_F(ChannelTest, RawVideoIsJoinedAndHeldUntilTheSetsAreKnown)
{
    auto* ch = channel("cam");
    const MFormat format = videoFormat();
    ASSERT_TRUE(ch->startRecord(&format));
    const auto sps = spsUnit();
    const auto pps = ppsUnit();
    const auto idr = bareKeyFrame();
    const auto p = deltaFrame();
    EXPECT_EQ(ch->writeVideo(sps.data(), static_cast<int>(sps.size()), 0), 9);
    EXPECT_EQ(ch->writeVideo(pps.data(), static_cast<int>(pps.size()), 0), 9);
    EXPECT_EQ(ch->writeVideo(idr.data(), static_cast<int>(idr.size()), 0), 9);  // held one picture
    // The P slice ends the picture made of SPS, PPS and IDR. That picture is written now and opens
    // the file, while the P slice is held in its turn.
    EXPECT_EQ(ch->writeVideo(p.data(), static_cast<int>(p.size()), 40000), 0);  // the key picture
    EXPECT_FALSE(ch->currentPath().empty());
    ch->stopRecord();  // the held P picture goes into this file
    ASSERT_TRUE(waitEvents(av::STORE_EVENT_FILE_CLOSED, 1));
    const auto all = rows();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].fileSize, sizeOnDisk(all[0].filePath));
    // The four units are 28 + 9 + 9 + 8 = 54 bytes. Losing the held P picture at the stop would
    // leave only 46 bytes of video.
    EXPECT_GE(all[0].fileSize, static_cast<int64_t>(sps.size() + pps.size() + idr.size() + p.size()));
}

// Without an alias a channel answers with its name, and a channel without a name answers with an
// empty string.
TEST_F(ChannelTest, SettersFollowTheirRules)
{
    auto* ch = channel("cam");
    ch->setAlias(nullptr);
    EXPECT_EQ(ch->getAlias(), "cam");
    ch->setAlias("front door");
    EXPECT_EQ(ch->getAlias(), "front door");
    // Built directly instead of through the store, which is how a channel without a name comes
    // about.
    av::CDorvaneChannel unnamed;
    unnamed.setAlias("");
    EXPECT_EQ(unnamed.getAlias(), "");
    EXPECT_FALSE(unnamed.setName(""));
    EXPECT_FALSE(unnamed.isOpen());
}

// Sets the descriptive fields and a name pattern before the start, then checks that they reach the
// row and the file name.
TEST_F(ChannelTest, RowCarriesTypeRecorderAndPlaceholders)
{
    // A setting outside the store, put back by TearDown. Without the device's subdirectory the
    // file lies directly in the record directory, as the last check expects.
    av::recordingSettings::setDeviceSubDir(false);
    auto* ch = channel("cam");
    ch->setRecordType(3);
    ch->setRecorder("night shift");
    ch->setFileNamePattern("{c}_{z}_%H%M%S");
    ch->setPlaceholder('z', "lobby");
    ch->setFileFormat(av::MEDIA_FILE_TS);
    const MFormat format = videoFormat();
    ASSERT_TRUE(ch->startRecord(&format));
    const auto key = keyFrameWithSets();
    MPacket k = packet(key, 0, 0, true);
    ASSERT_EQ(ch->writePacket(&k), 0);
    ch->stopRecord();
    ASSERT_TRUE(waitEvents(av::STORE_EVENT_FILE_CLOSED, 1));
    const auto r = rows().at(0);
    EXPECT_EQ(r.type, 3);
    EXPECT_STREQ(r.recorder, "night shift");
    const std::string name = r.fileName;
    // Searching backwards from position 0 can match only at the start, so this tests the prefix:
    // {c} became "cam" and {z} became "lobby". The time digits are not compared.
    EXPECT_EQ(name.rfind("cam_lobby_", 0), 0u) << name;
    // The pattern names no extension, so this one follows from the file format set on the channel.
    EXPECT_EQ(name.substr(name.size() - 3), ".ts");
    EXPECT_EQ(comn::getDirectory(std::string(r.filePath)), store->getRecordDir());
}

}  // namespace
}  // namespace storetest
