#pragma once

// The README's own text, and a shell that runs its printed commands as a reader would: in a
// fresh directory where `build` is this build's directory and HOME is that directory itself.

#include <string>

#include "MediaFixtures.h"

namespace readmetest {

// README.md of the source tree.
std::string readme();

// The code of the fenced block whose first line begins with firstLine; "" when there is none.
std::string fencedBlock(const std::string& text, const std::string& firstLine);

// The indented block of commands (outside fenced blocks) that has a line containing `command`,
// without its indentation; "" when there is none.
std::string commandBlock(const std::string& text, const std::string& command);

struct Outcome {
    int exitCode = -1;
    std::string output;  // standard output and standard error
};

class ReaderShell {
public:
    ReaderShell();

    const std::string& dir() const { return dir_.path(); }
    std::string file(const std::string& name) const { return dir_.file(name); }
    bool write(const std::string& name, const std::string& content) const;

    // Runs the lines with bash in the directory, stopping at the first command that fails. In a
    // sanitizer build cc and c++ are the build's compilers with its sanitizer flags, as the
    // libraries need their runtime in the host.
    Outcome run(const std::string& lines) const;

private:
    testsupport::TempDir dir_;
};

}  // namespace readmetest
