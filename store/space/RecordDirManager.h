#pragma once

// The record directories: a list of directories, each with its free-space threshold, the
// choice of the directory for a new file, and a watch that tells a sink when directories run
// short of space.
//
// Threading: every operation may be called from any thread (the store's API, channel threads
// choosing a directory, the sink during its call). The sink is called on the watch thread
// with no lock of the manager held, so it may call back into the manager.

#include <cstdint>
#include <string>
#include <vector>

class RecordDirManager {
public:
    class Sink {
    public:
        virtual ~Sink() = default;
        // A directory has just been measured full (dir = its path and its disk's figures), or
        // no directory has room and at least one was measured full (dir empty, 1, 1, 1.0), on
        // every such pass. Never for figures that were not measured.
        virtual void onNotEnoughSpace(const std::string& dir, int64_t totalMB, int64_t freeMB, double freeRatio) = 0;
        // A directory has just become unusable: it cannot be measured (gone, not a directory,
        // its disk unplugged).
        virtual void onDirUnusable(const std::string& dir) = 0;
    };

    // One record directory with its last measurement.
    struct DirEntry {
        std::string path;      // absolute
        bool measured = false; // the last measurement succeeded; else the figures are 0
        int64_t totalMB = 0;   // size of the disk holding the path
        int64_t freeMB = 0;    // space available to this process there
        double freeRatio = 0;  // freeMB / totalMB (0 when totalMB is 0)
        double minRatio = 0;   // full when freeRatio <= minRatio
        int32_t fullCount = 0; // consecutive watch passes that found it full
        int32_t unusableCount = 0; // consecutive watch passes that found it unusable
    };

    // What a directory choice found.
    enum class Choice {
        Chosen,    // a directory with room is current and was given out
        NoRoom,    // none has room and at least one was measured full: a space shortage
        Unusable,  // none listed, or none could be measured even after making it again
    };

    virtual ~RecordDirManager() = default;

    // Not owned; null tells nobody.
    virtual void setDirSink(Sink* sink) = 0;
    // Starts the watch when it is not running. True.
    virtual bool startChecking() = 0;
    // Stops and joins the watch when it runs; the current directory goes back to the first.
    virtual void stopChecking() = 0;
    virtual bool isChecking() = 0;
    // Asks the running watch for a pass at once instead of at its next interval: a channel
    // found no directory with room, and the space policy must act before its next file. While
    // the watch's last pass found none with room it passes often already and this does nothing.
    virtual void requestCheck() = 0;

    // Adds a directory (made absolute) with its threshold (above 0.99 becomes 0.99), measured at
    // once; a listed directory only takes the new threshold. False for an empty path.
    virtual bool addDir(const std::string& path, float minRatio) = 0;
    // Removes the directory (made absolute as addDir does); false when it is not listed.
    virtual bool removeDir(const std::string& path) = 0;
    virtual void clearDirs() = 0;
    // The current directory; "" when there is none.
    virtual std::string currentDir() = 0;
    // Copies of the entries as last measured, in list order.
    virtual std::vector<DirEntry> getDirs() = 0;

    // Starting at the preferred directory when it is listed, else at the current one, and going
    // round the list, the first directory with room becomes current and goes to out. A listed
    // directory that is missing is made again first. out is untouched unless Chosen.
    virtual Choice chooseDir(const std::string& preferred, std::string& out) = 0;
    // chooseDir answering whether a directory was chosen.
    bool selectDir(const std::string& preferred, std::string& out) { return chooseDir(preferred, out) == Choice::Chosen; }

    // A directory with this many MB free or fewer is full; values below 100 are ignored.
    virtual void setMinFree(int64_t mb) = 0;
    // selectDir without a preferred directory, discarding the path.
    virtual bool selectNextDir() = 0;
    // Sums over the directories whose last measurement succeeded; freeRatio of the sums. True.
    virtual bool getTotals(int64_t& totalMB, int64_t& freeMB, double& freeRatio) = 0;
};
