#pragma once

// Start-up and clean-up of the store library, run only when the host calls
// av::Dorvane::startup and av::Dorvane::cleanup (nothing runs on load or unload).
//
// Start-up configures the store's logger from "DorvaneLog.ini" (searched in ".", "../bin",
// "../setup" and the program's directory; without it console and standard error at level
// "all"), starts the writers (which read "MediaWriterLog.ini" from the working directory into
// the same logger, and may not undo a store configuration when that file is missing), and
// loads "Dorvane.ini" (".", "../bin", "../Dorvane", the program's directory).
//
// Threading: call from one thread, not concurrently with each other.

#include <string>

class StoreApplication {
public:
    static StoreApplication& instance();
    virtual ~StoreApplication() = default;

    void startup();
    void cleanup();

    // The path of the first existing file of that name in the directories (the bare name when
    // none has it); "" for a directory means the program's directory.
    static std::string findConfig(const char* name, const char* const* dirs, size_t count);

private:
    StoreApplication() = default;
};
