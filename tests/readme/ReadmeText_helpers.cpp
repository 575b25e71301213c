/*
 * Cuts code and commands out of the README by scanning it line by line, and runs them with bash in
 * a temporary directory. The two block finders return an empty string when nothing matches, which
 * the tests check before they go on. Each run starts a new shell, but the directory stays, so a
 * later run can use a program that an earlier one built.
 */
#include "ReadmeText.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace readmetest {

namespace {

const char* const kIndent = "    ";

// A text shorter than the prefix compares unequal, so short and empty lines need no check.
bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

std::string quoted(const std::string& text) {
    return "'" + text + "'";
}

}  // namespace

std::string readme() {
    std::ifstream in(MT_README);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string fencedBlock(const std::string& text, const std::string& firstLine) {
    std::string code;
    bool inside = false;
    bool wanted = false;
    bool first = false;
    for (const std::string& line : lines(text)) {
        if (startsWith(line, "```")) {
            // The closing fence of the wanted block ends the search; a block that is never closed
            // gives an empty string.
            if (wanted) return code;
            inside = !inside;
            first = inside;
            continue;
        }
        // Only the line right after an opening fence decides, so the same text further down a
        // block does not select it.
        if (first) wanted = startsWith(line, firstLine);
        first = false;
        if (wanted) code += line + "\n";
    }
    return "";
}

std::string commandBlock(const std::string& text, const std::string& command) {
    std::string block;
    bool found = false;
    bool fenced = false;
    for (const std::string& line : lines(text)) {
        if (startsWith(line, "```")) fenced = !fenced;
        if (!fenced && startsWith(line, kIndent)) {
            block += line.substr(std::string(kIndent).size()) + "\n";
            // The command may stand on any line of the block, so the lines before it are collected
            // too.
            found = found || line.find(command) != std::string::npos;
            continue;
        }
        // Any line without the indent ends a block, even an empty one; a block without the command
        // is dropped.
        if (found) return block;
        block.clear();
    }
    // The text may end inside the block, with no line after it to return it.
    return found ? block : "";
}

ReaderShell::ReaderShell() {
    if (symlink(MT_BUILD_DIR, dir_.file("build").c_str()) != 0) std::perror("symlink");
}

bool ReaderShell::write(const std::string& name, const std::string& content) const {
    std::ofstream out(file(name), std::ios::binary);
    out << content;
    // Flushing here makes a failed write show in the result, not get lost when the stream closes.
    return static_cast<bool>(out.flush());
}

Outcome ReaderShell::run(const std::string& commands) const {
    std::string script = "set -e\ncd " + quoted(dir()) + "\nexport HOME=" + quoted(dir()) + "\n";
    const std::string flags = MT_HOST_EXTRA_FLAGS;
    if (!flags.empty()) {
        // Shell functions take precedence over programs on the PATH, so the printed commands pick
        // up the flags unchanged.
        script += "cc() { " + quoted(MT_CC) + " " + flags + " \"$@\"; }\n";
        script += "c++() { " + quoted(MT_CXX) + " " + flags + " \"$@\"; }\n";
    }
    script += commands;
    const std::string scriptPath = file("commands.sh");
    write("commands.sh", script);

    Outcome outcome;
    FILE* pipe = popen(("bash " + quoted(scriptPath) + " 2>&1").c_str(), "r");
    if (!pipe) return outcome;
    char buffer[4096];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) outcome.output.append(buffer, got);
    const int status = pclose(pipe);
    // A command that fails with 1 gives 1; -1 means that bash itself did not exit normally, or was
    // never started.
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

}  // namespace readmetest
