// Playback benchmark. Prints, for one clip played to its end at normal speed with SDL's dummy
// video and audio drivers (unless the caller set others):
//   - side by side with FFmpeg's own player when `ffplay` is on the PATH (Debian's ffmpeg
//     package; bench/setup.sh installs it): each side played in a process of its own, at least
//     twice, alternating; whole-process CPU time, peak memory and the time from process start to
//     the first frame shown, per run and as medians, and the engine's ratio to ffplay;
//   - for each engine run: frames shown and dropped, and the largest audio-video offset;
//   - live delay: a generated H.264 stream without audio, sent over loopback TCP as MPEG-TS with
//     the sender's time stamp on every frame, a one-second burst first and then in real time,
//     played in live mode; the time from each frame's arrival at the player to its display,
//     synchronised and with "video.nosync" (the floor: shown as soon as it is decoded).
//
// usage: bench_playback_bench [clip] [--runs N] [--live-seconds S] [--no-live] [--live-only]
//                             [--no-ffplay] [--write-clip path]
//   without a clip, a 10 s 1920x1080 30 fps H.264 (4 Mb/s, veryfast, GOP 60) + AAC clip is
//   generated first; --write-clip only writes that clip to path, for profiling one side alone.
// internal: bench_playback_bench --engine-run clip   (one engine run, in the child process)

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CSorvan.h"
#include "MediaFixtures.h"
#include "SdlVideoWindow.h"
#include "SorvanFactory.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/time.h>
}

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWindowWidth = 640;  // the engine's stand-alone window; ffplay is given the same
constexpr int kWindowHeight = 480;

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int64_t monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, static_cast<size_t>(p * (values.size() - 1) + 0.5));
    return values[at];
}

class Events : public av::MediaEventSink {
public:
    void onMediaEvent(av::Sorvan*, int type, int64_t) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (type == av::MEDIA_EVENT_END) ended_ = true;
        if (type == av::MEDIA_EVENT_FAILED) failed_ = true;
        changed_.notify_all();
    }

    // Waits for the end (or a failure); false on failure or time-out.
    bool waitEnd(std::chrono::seconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, limit, [this] { return ended_ || failed_; });
        return ended_ && !failed_;
    }

    bool failed() {
        std::lock_guard<std::mutex> lock(mutex_);
        return failed_;
    }

    bool ended() {
        std::lock_guard<std::mutex> lock(mutex_);
        return ended_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ended_ = false;
    bool failed_ = false;
};

class Packets : public av::MediaPacketSink {
public:
    void onMediaFormat(const MFormat*) override {}
    void onMediaPacket(const MPacket* packet) override {
        if (packet->mediaIndex == 0) {
            ++video;
            lastVideoPts_us = std::max<int64_t>(lastVideoPts_us, packet->pts);
            if (recordArrivals) {
                std::lock_guard<std::mutex> lock(mutex_);
                arrival_us_[packet->pts] = av_gettime_relative();
            }
        } else {
            ++audio;
        }
    }
    void onMediaEnd() override {}

    // Monotonic time at which the packet with this pts reached the player; 0 when unknown.
    int64_t arrival_us(int64_t pts) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = arrival_us_.find(pts);
        return it == arrival_us_.end() ? 0 : it->second;
    }

    bool recordArrivals = false;
    std::atomic<int> video{0};
    std::atomic<int> audio{0};
    std::atomic<int64_t> lastVideoPts_us{0};

private:
    std::mutex mutex_;
    std::map<int64_t, int64_t> arrival_us_;
};

// After the reader's end the renders still show what they hold: waits until the last video
// packet read is on screen, or until nothing new has been drawn for a while. Answers when the
// last frame was drawn.
Clock::time_point waitForLastFrame(av::SdlVideoWindow& window, int64_t lastPts_us) {
    const auto idleLimit = std::chrono::seconds(2);
    int drawn = window.lastDraw().framesDrawn;
    Clock::time_point lastChange = Clock::now();
    while (Clock::now() - lastChange < idleLimit) {
        const av::SdlVideoWindow::DrawRecord record = window.lastDraw();
        if (record.framePts >= lastPts_us) return Clock::now();
        if (record.framesDrawn != drawn) {
            drawn = record.framesDrawn;
            lastChange = Clock::now();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return lastChange;
}

// ---------------------------------------------------------------------------------------------
// One engine run, in the child process: plays the clip and prints one line of figures.

int engineRun(const std::string& clip) {
    av::SorvanFactory::startup();
    av::SorvanFactory::enableLog("");

    Events events;
    Packets packets;
    auto* player = static_cast<av::CSorvan*>(av::SorvanFactory::create(nullptr));
    player->setEventSink(&events);
    player->setPacketSink(&packets);
    auto* window = dynamic_cast<av::SdlVideoWindow*>(player->videoWindow());

    const double cpuStart = cpuSeconds();
    const Clock::time_point opened = Clock::now();
    player->open(clip.c_str(), nullptr);
    player->play();

    // Time to the first frame on screen: the window's draw record, polled. The reader may reach
    // the end long before the first frame is drawn; a clip without video has none to wait for.
    double firstFrameMs = -1.0;
    const Clock::time_point limit = opened + std::chrono::seconds(30);
    while (window != nullptr && Clock::now() < limit && !events.failed() &&
           !(events.ended() && packets.video == 0)) {
        if (window->lastDraw().framesDrawn > 0) {
            firstFrameMs = std::chrono::duration<double, std::milli>(Clock::now() - opened).count();
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }

    const bool ended = events.waitEnd(std::chrono::seconds(600));
    if (ended && window != nullptr && packets.video > 0) waitForLastFrame(*window, packets.lastVideoPts_us);
    const double cpu = cpuSeconds() - cpuStart;

    av::MediaFormat format;
    player->getFormat(format);
    const av::SdlVideoWindow::DrawRecord record =
        window != nullptr ? window->lastDraw() : av::SdlVideoWindow::DrawRecord();
    const int videoPackets = packets.video;
    const int maxOffset = player->maxAvOffsetMs();

    av::SorvanFactory::destroy(player);
    av::SorvanFactory::cleanup();

    if (!ended) {
        std::fprintf(stderr, "playback did not reach the end of %s\n", clip.c_str());
        return 1;
    }
    std::printf("first_ms %.1f shown %d packets %d offset_ms %d cpu_s %.3f media_s %.2f\n", firstFrameMs,
                record.framesDrawn, videoPackets, maxOffset, cpu, format.duration / 1000.0);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Side by side: each player in a process of its own, measured by the parent.

struct RunFigures {
    bool ok = false;
    double cpu_s = 0;       // user + system, the whole process
    double peakMb = 0;      // peak resident set (VmHWM, sampled every 20 ms)
    double firstFrameMs = -1;  // process start to the first frame presented
    std::string output;     // what the process printed
};

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string findOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

RunFigures runProcess(const std::vector<std::string>& args, const std::string& workDir) {
    RunFigures figures;
    const std::string probeFile = workDir + "/first-present";
    const std::string outFile = workDir + "/output";
    std::remove(probeFile.c_str());

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "LD_PRELOAD=", 11) != 0 && std::strncmp(*e, "PRESENT_PROBE_FILE=", 19) != 0) {
            env.emplace_back(*e);
        }
    }
    env.push_back(std::string("LD_PRELOAD=") + PRESENT_PROBE_PATH);
    env.push_back("PRESENT_PROBE_FILE=" + probeFile);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    std::vector<std::string> argCopy = args;
    std::vector<char*> argv;
    for (auto& a : argCopy) argv.push_back(&a[0]);
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);

    const int64_t started = monotonicNs();
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        std::fprintf(stderr, "cannot start %s: %s\n", argv[0], std::strerror(rc));
        return figures;
    }
    // The peak comes from the child's own memory map: the exit's ru_maxrss also counts the
    // parent's, which the child ran in until its exec.
    const std::string status_path = "/proc/" + std::to_string(pid) + "/status";
    int status = 0;
    rusage usage{};
    long peakKb = 0;
    for (;;) {
        const pid_t done = wait4(pid, &status, WNOHANG, &usage);
        if (done == pid) break;
        if (done < 0) return figures;
        std::ifstream proc(status_path);
        std::string line;
        while (std::getline(proc, line)) {
            if (line.compare(0, 6, "VmHWM:") == 0) peakKb = std::max(peakKb, std::atol(line.c_str() + 6));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    figures.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    figures.cpu_s = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                    static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    figures.peakMb = static_cast<double>(peakKb) / 1024.0;
    const std::string present = readFile(probeFile);
    if (!present.empty()) figures.firstFrameMs = static_cast<double>(std::stoll(present) - started) / 1e6;
    figures.output = readFile(outFile);
    return figures;
}

void printRun(const char* who, int run, const RunFigures& f) {
    std::printf("  %-7s run %d   cpu %6.3f s   peak %7.1f MB   first frame %6.1f ms%s\n", who, run, f.cpu_s,
                f.peakMb, f.firstFrameMs, f.ok ? "" : "   (FAILED)");
}

// The one-minute load average: the CPU ratio holds only on an otherwise idle machine (memory and
// caches shared with other work cost the two players differently).
double loadAverage() {
    double load = -1;
    std::ifstream in("/proc/loadavg");
    in >> load;
    return load;
}

int sideBySide(const std::string& self, const std::string& clip, int runs, bool withFfplay) {
    const std::string ffplay = withFfplay ? findOnPath("ffplay") : "";
    const double loadBefore = loadAverage();
    testsupport::TempDir work;
    std::vector<RunFigures> engine;
    std::vector<RunFigures> other;
    std::printf("\nplayback, each side in its own process, %d run(s) each, alternating\n", runs);
    if (ffplay.empty()) std::printf("  (ffplay not on the PATH: engine only; bench/setup.sh installs it)\n");
    for (int i = 0; i < runs; ++i) {
        RunFigures e = runProcess({self, "--engine-run", clip}, work.path());
        printRun("engine", i + 1, e);
        if (!e.ok) std::printf("%s", e.output.c_str());
        // The engine's own figures: frames shown and dropped, a/v offset.
        double first = 0, cpu = 0, media = 0;
        int shown = 0, packets = 0, offset = 0;
        const size_t at = e.output.find("first_ms ");
        if (at != std::string::npos &&
            std::sscanf(e.output.c_str() + at, "first_ms %lf shown %d packets %d offset_ms %d cpu_s %lf media_s %lf",
                        &first, &shown, &packets, &offset, &cpu, &media) == 6) {
            std::printf("                  frames shown %d of %d (dropped %d), largest a/v offset %d ms, "
                        "open to first frame %.1f ms in-process\n",
                        shown, packets, std::max(0, packets - shown), offset, first);
        }
        engine.push_back(e);
        if (!ffplay.empty()) {
            RunFigures f = runProcess({ffplay, "-autoexit", "-nostats", "-hide_banner", "-loglevel", "error", "-x",
                                       std::to_string(kWindowWidth), "-y", std::to_string(kWindowHeight), clip},
                                      work.path());
            printRun("ffplay", i + 1, f);
            if (!f.ok) std::printf("%s", f.output.c_str());
            other.push_back(f);
        }
    }
    auto medianOf = [](const std::vector<RunFigures>& runs, double RunFigures::*field) {
        std::vector<double> values;
        for (const auto& r : runs) {
            if (r.ok) values.push_back(r.*field);
        }
        return median(values);
    };
    const double eCpu = medianOf(engine, &RunFigures::cpu_s);
    const double eMem = medianOf(engine, &RunFigures::peakMb);
    const double eFirst = medianOf(engine, &RunFigures::firstFrameMs);
    std::printf("  median  engine  cpu %6.3f s   peak %7.1f MB   first frame %6.1f ms\n", eCpu, eMem, eFirst);
    if (!other.empty()) {
        const double fCpu = medianOf(other, &RunFigures::cpu_s);
        const double fMem = medianOf(other, &RunFigures::peakMb);
        const double fFirst = medianOf(other, &RunFigures::firstFrameMs);
        std::printf("  median  ffplay  cpu %6.3f s   peak %7.1f MB   first frame %6.1f ms\n", fCpu, fMem, fFirst);
        if (fCpu > 0 && fMem > 0) {
            std::printf("  ratio   engine/ffplay   cpu %.2f   peak memory %.2f   first frame %+.1f ms\n", eCpu / fCpu,
                        eMem / fMem, eFirst - fFirst);
        }
    }
    std::printf("  load average (1 min) %.1f before, %.1f after on %ld cores\n", loadBefore, loadAverage(),
                sysconf(_SC_NPROCESSORS_ONLN));
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Live delay over loopback.

int freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(addr);
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0) {
        port = ntohs(addr.sin_port);
    }
    ::close(fd);
    return port;
}

// Sends the packets as MPEG-TS to a player listening on TCP: the first burst_us of media at once
// (a relay handing out what it has cached), the rest at the pace of their time stamps.
class LiveSender {
public:
    LiveSender(std::vector<testsupport::EncodedPacket> packets, const testsupport::ClipSpec& spec, int port,
               int64_t burst_us)
        : packets_(std::move(packets)), spec_(spec), port_(port), burst_us_(burst_us) {}
    ~LiveSender() { join(); }

    void start() { thread_ = std::thread([this] { ok_ = run(); }); }
    void stop() { stop_ = true; }
    bool join() {
        if (thread_.joinable()) thread_.join();
        return ok_;
    }

private:
    bool run() {
        AVFormatContext* oc = nullptr;
        if (avformat_alloc_output_context2(&oc, nullptr, "mpegts", nullptr) < 0) return false;
        std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> owner(oc, [](AVFormatContext* c) {
            if (c->pb) avio_closep(&c->pb);
            avformat_free_context(c);
        });
        AVStream* st = avformat_new_stream(oc, nullptr);
        st->time_base = AVRational{1, 90000};
        st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        st->codecpar->codec_id = AV_CODEC_ID_H264;
        st->codecpar->width = spec_.width;
        st->codecpar->height = spec_.height;
        oc->flags |= AVFMT_FLAG_FLUSH_PACKETS;
        // The player's listener comes up when its open runs: connect until it is there.
        const std::string url = "tcp://127.0.0.1:" + std::to_string(port_);
        const int64_t giveUp_us = av_gettime_relative() + 30000000;
        while (avio_open2(&oc->pb, url.c_str(), AVIO_FLAG_WRITE, nullptr, nullptr) < 0) {
            if (stop_ || av_gettime_relative() > giveUp_us) return false;
            av_usleep(10000);
        }
        if (avformat_write_header(oc, nullptr) < 0) return false;
        const int64_t start_us = av_gettime_relative();
        for (const auto& p : packets_) {
            if (stop_) break;
            const int64_t due_us = start_us + p.pts_us - burst_us_;
            const int64_t wait_us = due_us - av_gettime_relative();
            if (wait_us > 0) av_usleep(static_cast<unsigned>(wait_us));
            AVPacket* pkt = av_packet_alloc();
            if (av_new_packet(pkt, static_cast<int>(p.data.size())) < 0) {
                av_packet_free(&pkt);
                return false;
            }
            std::memcpy(pkt->data, p.data.data(), p.data.size());
            pkt->pts = av_rescale_q(p.pts_us, AVRational{1, 1000000}, st->time_base);
            pkt->dts = av_rescale_q(p.dts_us, AVRational{1, 1000000}, st->time_base);
            pkt->stream_index = 0;
            if (p.key) pkt->flags |= AV_PKT_FLAG_KEY;
            const int rc = av_write_frame(oc, pkt);
            av_packet_free(&pkt);
            if (rc < 0) return false;
        }
        av_write_trailer(oc);
        return true;
    }

    std::vector<testsupport::EncodedPacket> packets_;
    testsupport::ClipSpec spec_;
    int port_;
    int64_t burst_us_;
    std::atomic<bool> stop_{false};
    bool ok_ = false;
    std::thread thread_;
};

struct LiveFigures {
    bool ok = false;
    int sent = 0;
    int shown = 0;
    std::vector<double> early;              // delays (ms) in the first 3 s after the first frame
    std::vector<double> steady;             // delays (ms) afterwards
    std::vector<double> intervals;          // ms between frames shown, after the first 3 s
    std::vector<std::vector<double>> perSecond;
};

constexpr int64_t kSettle_us = 3000000;  // the goal holds after the first 3 s
constexpr int kLiveFps = 25;

LiveFigures liveRun(const std::vector<testsupport::EncodedPacket>& packets, const testsupport::ClipSpec& spec,
                    bool noSync, int64_t burst_us) {
    LiveFigures figures;
    figures.sent = static_cast<int>(packets.size());
    const int port = freeLoopbackPort();
    LiveSender sender(packets, spec, port, burst_us);
    sender.start();

    Events events;
    Packets sink;
    sink.recordArrivals = true;
    auto* player = static_cast<av::CSorvan*>(av::SorvanFactory::create(nullptr));
    player->setEventSink(&events);
    player->setPacketSink(&sink);
    if (noSync) player->setProp("video.nosync", "1");
    auto* window = dynamic_cast<av::SdlVideoWindow*>(player->videoWindow());
    const std::string url = "tcp://127.0.0.1:" + std::to_string(port) + "?listen=1";
    player->open(url.c_str(), nullptr);
    player->play();

    int64_t lastPts = -1;
    int64_t first_us = 0;
    int64_t lastShown_us = 0;
    const int64_t end_us = av_gettime_relative() + packets.back().pts_us + 30000000;
    while (window != nullptr && av_gettime_relative() < end_us && !events.failed() && !events.ended()) {
        const av::SdlVideoWindow::DrawRecord record = window->lastDraw();
        if (record.framesDrawn > 0 && record.framePts != lastPts) {
            const int64_t now_us = av_gettime_relative();
            lastPts = record.framePts;
            const int64_t arrived_us = sink.arrival_us(record.framePts);
            if (arrived_us > 0) {
                if (first_us == 0) first_us = now_us;
                const double delay_ms = static_cast<double>(now_us - arrived_us) / 1000.0;
                const bool settled = now_us - first_us >= kSettle_us;
                (settled ? figures.steady : figures.early).push_back(delay_ms);
                if (settled) figures.intervals.push_back(static_cast<double>(now_us - lastShown_us) / 1000.0);
                lastShown_us = now_us;
                const size_t second = static_cast<size_t>((now_us - first_us) / 1000000);
                if (figures.perSecond.size() <= second) figures.perSecond.resize(second + 1);
                figures.perSecond[second].push_back(delay_ms);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    figures.shown = window != nullptr ? window->lastDraw().framesDrawn : 0;
    sender.stop();
    av::SorvanFactory::destroy(player);
    figures.ok = sender.join() && !figures.steady.empty();
    return figures;
}

void printLive(const char* label, const LiveFigures& f) {
    std::printf("  %-22s frames sent %d, shown %d\n", label, f.sent, f.shown);
    std::printf("  %-22s first 3 s: median %6.1f ms, max %6.1f ms\n", "", median(f.early),
                f.early.empty() ? 0.0 : *std::max_element(f.early.begin(), f.early.end()));
    if (f.steady.empty()) return;
    std::printf("  %-22s after 3 s: min %6.1f  median %6.1f  p95 %6.1f  max %6.1f ms\n", "",
                *std::min_element(f.steady.begin(), f.steady.end()), median(f.steady), percentile(f.steady, 0.95),
                *std::max_element(f.steady.begin(), f.steady.end()));
    std::printf("  %-22s frame to frame after 3 s: median %5.1f  p99 %5.1f  max %5.1f ms (sent every %d ms)\n", "",
                median(f.intervals), percentile(f.intervals, 0.99),
                *std::max_element(f.intervals.begin(), f.intervals.end()), 1000 / kLiveFps);
    std::printf("  %-22s median per second:", "");
    for (size_t s = 0; s < f.perSecond.size(); ++s) {
        if (s % 15 == 0) std::printf("\n  %-22s", "");
        std::printf(" %5.0f", median(f.perSecond[s]));
    }
    std::printf("\n");
}

int liveDelay(int seconds) {
    testsupport::ClipSpec spec;
    spec.width = 640;
    spec.height = 360;
    spec.fps = kLiveFps;
    spec.gop = 2 * kLiveFps;
    spec.seconds = seconds;
    spec.audio = false;
    spec.videoBitRate = 1000000;
    std::printf("\nlive delay: %dx%d %d fps H.264, no audio, %d s over loopback TCP as MPEG-TS,\n"
                "a 1 s burst then real time; display time minus arrival at the player\n",
                spec.width, spec.height, spec.fps, seconds);
    const std::vector<testsupport::EncodedPacket> packets = testsupport::encodeH264(spec);
    if (packets.empty()) {
        std::fprintf(stderr, "cannot encode the live stream\n");
        return 1;
    }
    constexpr int64_t kBurst_us = 1000000;
    av::SorvanFactory::startup();
    av::SorvanFactory::enableLog("");
    const LiveFigures synced = liveRun(packets, spec, false, kBurst_us);
    const LiveFigures floor = liveRun(packets, spec, true, kBurst_us);
    av::SorvanFactory::cleanup();
    printLive("live mode", synced);
    printLive("live mode, video.nosync", floor);
    if (synced.ok && floor.ok) {
        std::printf("  display latency above the nosync floor after 3 s: median %+.1f ms, p95 %+.1f ms\n",
                    median(synced.steady) - median(floor.steady),
                    percentile(synced.steady, 0.95) - percentile(floor.steady, 0.95));
    } else {
        std::printf("  (a live run failed: no frames measured)\n");
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);

    std::string clip;
    int runs = 3;
    int liveSeconds = 20;
    bool live = true;
    bool withFfplay = true;
    std::string writeClip;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--engine-run" && i + 1 < argc) return engineRun(argv[i + 1]);
        if (arg == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--live-seconds" && i + 1 < argc) {
            liveSeconds = std::max(5, std::atoi(argv[++i]));
        } else if (arg == "--no-live") {
            live = false;
        } else if (arg == "--live-only") {
            runs = 0;
        } else if (arg == "--no-ffplay") {
            withFfplay = false;
        } else if (arg == "--write-clip" && i + 1 < argc) {
            writeClip = argv[++i];
        } else {
            clip = arg;
        }
    }

    std::unique_ptr<testsupport::TempDir> dir;
    if ((runs > 0 && clip.empty()) || !writeClip.empty()) {
        if (writeClip.empty()) {
            dir = std::make_unique<testsupport::TempDir>();
            clip = dir->file("bench-1080p30.mp4");
        } else {
            clip = writeClip;
        }
        testsupport::ClipSpec spec;
        spec.width = 1920;
        spec.height = 1080;
        spec.fps = 30;
        spec.gop = 60;
        spec.bframes = true;
        spec.preset = "veryfast";
        spec.videoBitRate = 4000000;
        spec.seconds = 10.0;
        spec.sampleRate = 48000;
        std::printf("generating %s (1920x1080 30 fps H.264 4 Mb/s veryfast GOP 60 + AAC, 10 s) ...\n", clip.c_str());
        if (!testsupport::writeClip(clip, spec)) {
            std::fprintf(stderr, "cannot generate the clip\n");
            return 1;
        }
        if (!writeClip.empty()) return 0;
    }
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0) return 1;
    self[n] = '\0';

    if (runs > 0) {
        std::printf("clip %s, window %dx%d, SDL drivers video %s audio %s\n", clip.c_str(), kWindowWidth,
                    kWindowHeight, std::getenv("SDL_VIDEODRIVER"), std::getenv("SDL_AUDIODRIVER"));
        sideBySide(self, clip, runs, withFfplay);
    }
    if (live) return liveDelay(liveSeconds);
    return 0;
}
