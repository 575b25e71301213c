#pragma once

// A writer that records what it is given and behaves, as the test chooses, like the FFmpeg
// writer (its file appears at the first write, reported by 4096, and 4097 comes as it closes)
// or like the program-stream and raw writers (the file appears at open, no events). Files are
// real, empty-then-appended files, so paths, sizes and deletion behave as on disk.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "MediaWriter.h"
#include "WriterMaker.h"

namespace storetest {

struct WriterLog {
    std::mutex lock;
    int created = 0;              // writers made
    int destroyed = 0;            // writers freed
    std::vector<std::string> opened;   // paths given to openFile
    std::vector<std::string> closed;   // paths finished by closeFile
    std::vector<int64_t> videoPts;
    std::vector<int64_t> audioPts;
    // Set while a writer finishes a file, cleared after: the file is complete only afterwards.
    std::atomic<int> finishing{0};
};

class FakeWriter : public av::MediaWriter {
public:
    FakeWriter(std::shared_ptr<WriterLog> log, bool createOnFirstWrite, bool refuseWrites, bool failCreate)
        : m_log(std::move(log)), m_lazy(createOnFirstWrite), m_refuse(refuseWrites), m_failCreate(failCreate) {}
    ~FakeWriter() override
    {
        closeFile();
        std::lock_guard<std::mutex> guard(m_log->lock);
        ++m_log->destroyed;
    }

    bool openFile(const char* path, const MFormat* format) override
    {
        if (!path || !*path)
            return false;
        m_path = path;
        m_hasVideo = format && format->codec != 0;
        {
            std::lock_guard<std::mutex> guard(m_log->lock);
            m_log->opened.push_back(m_path);
        }
        if (!m_lazy)
            return create();
        return true;
    }
    void closeFile() override
    {
        if (!m_file)
            return;
        if (m_lazy && m_listener)
            m_listener->onWriterEvent(this, av::MEDIA_WRITER_FILE_CLOSING);
        ++m_log->finishing;
        std::fputs("end\n", m_file);
        std::fclose(m_file);
        m_file = nullptr;
        {
            std::lock_guard<std::mutex> guard(m_log->lock);
            m_log->closed.push_back(m_path);
        }
        --m_log->finishing;
    }
    bool isFileOpen() override { return m_file != nullptr; }
    bool setFormat(MFormat*) override { return true; }
    bool writeVideoFrame(const uint8_t* data, int size, int64_t pts, int) override
    {
        createLazily();
        if (!m_file || m_refuse)
            return false;
        std::fwrite(data, 1, static_cast<size_t>(size), m_file);
        std::lock_guard<std::mutex> guard(m_log->lock);
        m_log->videoPts.push_back(pts);
        return true;
    }
    bool writeAudioFrame(const uint8_t* data, int size, int64_t pts, int) override
    {
        if (!m_hasVideo)
            createLazily();
        if (!m_file || m_refuse)
            return false;
        std::fwrite(data, 1, static_cast<size_t>(size), m_file);
        std::lock_guard<std::mutex> guard(m_log->lock);
        m_log->audioPts.push_back(pts);
        return true;
    }
    int64_t getDuration() override { return 0; }
    int64_t getFileSize() override { return 0; }
    bool reopen(const char*) override { return false; }
    bool setAudioTarget(int) override { return false; }
    void setListener(av::MediaWriterListener* listener) override { m_listener = listener; }
    bool isReady(int, int, int) override { return true; }

private:
    // As the FFmpeg writer: the first write creates the file and reports it.
    void createLazily()
    {
        if (m_file || !m_lazy || m_path.empty())
            return;
        const bool ok = create();
        if (m_listener)
            m_listener->onWriterEvent(this, ok ? av::MEDIA_WRITER_FILE_OPENED : av::MEDIA_WRITER_FILE_OPEN_FAILED);
    }

    bool create()
    {
        if (m_failCreate)
            return false;
        m_file = std::fopen(m_path.c_str(), "wb");
        return m_file != nullptr;
    }

    std::shared_ptr<WriterLog> m_log;
    const bool m_lazy;
    const bool m_refuse;
    const bool m_failCreate;
    std::string m_path;
    bool m_hasVideo = false;
    std::FILE* m_file = nullptr;
    av::MediaWriterListener* m_listener = nullptr;
};

class FakeWriterMaker : public av::WriterMaker {
public:
    std::shared_ptr<WriterLog> log = std::make_shared<WriterLog>();
    std::atomic<bool> lazy{true};         // like the FFmpeg writer
    std::atomic<bool> refuse{false};      // every write fails
    std::atomic<bool> failCreate{false};  // the file cannot be created
    std::atomic<bool> makeNone{false};    // the maker has no writer

    std::shared_ptr<av::MediaWriter> create(int) override
    {
        if (makeNone)
            return nullptr;
        {
            std::lock_guard<std::mutex> guard(log->lock);
            ++log->created;
        }
        return std::make_shared<FakeWriter>(log, lazy.load(), refuse.load(), failCreate.load());
    }
};

}  // namespace storetest
