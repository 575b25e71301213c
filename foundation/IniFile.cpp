/*
 * Parses ini text into sections and entries, looks them up by linear search and writes them back
 * out. Loading classifies one line at a time and collects everything in local variables, which
 * replace the object's content only at the end. Comment lines travel with the entry that follows
 * them, so saving can put them back in front of it. The find methods only look, while the get
 * methods for sections and entries append what is missing, and setValue builds on those.
 */
#include "IniFile.h"

#include <cstdio>

#include "StringUtil.h"

namespace comn {

namespace {

enum class LineClass { Empty, Comment, Section, Entry, Other };

// The first character that is not a blank decides before any "=" is looked for, so "; a=1" is a
// comment and "[a=b]" a section. A line of blanks only is not Empty but Other, and load keeps it
// with the comments.
LineClass classify(const std::string& line) {
    if (line.empty()) {
        return LineClass::Empty;
    }
    size_t first = line.find_first_not_of(" \t");
    if (first != std::string::npos) {
        char c = line[first];
        if (c == '#' || c == ';') {
            return LineClass::Comment;
        }
        if (c == '[') {
            return LineClass::Section;
        }
    }
    return line.find('=') != std::string::npos ? LineClass::Entry : LineClass::Other;
}

std::string sectionName(const std::string& line) {
    size_t open = line.find('[');
    // The last "]" closes the name, and text after it is dropped: "[video] main" gives "video".
    // Without a "]" the name keeps its bracket: "[video" stays "[video", is saved as "[[video]"
    // and reads back the same.
    size_t close = line.rfind(']');
    if (close == std::string::npos || close < open) {
        return line.substr(open);
    }
    return line.substr(open + 1, close - open - 1);
}

bool readWholeFile(const char* path, std::string& text) {
    if (!path) {
        return false;
    }
    FILE* file = fopen(path, "rb");
    if (!file) {
        return false;
    }
    std::string content;
    char chunk[8192];
    size_t n;
    // fread returns 0 both at the end of the file and on an error; only ferror below tells them
    // apart, and text is left alone on an error.
    while ((n = fread(chunk, 1, sizeof(chunk), file)) > 0) {
        content.append(chunk, n);
    }
    bool ok = !ferror(file);  // e.g. a directory opens but cannot be read
    fclose(file);
    if (ok) {
        text.swap(content);
    }
    return ok;
}

// A null name stands for the empty one.
bool named(const std::string& name, const char* wanted) { return name == (wanted ? wanted : ""); }

}  // namespace

bool IniFile::Section::hasKey(const char* key) const { return findEntry(key) != nullptr; }

const IniFile::Entry* IniFile::Section::findEntry(const char* key) const {
    for (const Entry& entry : entries) {
        if (named(entry.key, key)) {
            return &entry;
        }
    }
    return nullptr;
}

IniFile::Entry& IniFile::Section::getEntry(const char* key) {
    for (Entry& entry : entries) {
        if (named(entry.key, key)) {
            return entry;
        }
    }
    entries.push_back(Entry{key ? key : "", std::string(), std::string()});
    return entries.back();
}

bool IniFile::load(const char* path) {
    std::string text;
    if (!readWholeFile(path, text)) {
        return false;
    }

    std::vector<Section> sections;
    std::string header;
    // Comment and unrecognised lines wait here for the next entry. A section line does not clear
    // them, so comments above it go to the first entry that follows and are saved below the
    // section line.
    std::string pending;
    Section current;
    bool inHeader = true;

    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        // The last line may lack its "\n": in "a=1\nb=2" the second line starts at 4, finds no end
        // and runs to 7, where the loop stops.
        size_t next = end == std::string::npos ? text.size() : end + 1;
        std::string line = text.substr(pos, (end == std::string::npos ? text.size() : end) - pos);
        pos = next;
        // Files written on Windows end their lines with CR LF.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }

        LineClass kind = classify(line);
        // The header is the unbroken run of comment lines at the top. The first other line, even a
        // blank one, ends it; later comments go to pending.
        if (inHeader) {
            if (kind == LineClass::Comment) {
                header += line;
                header += '\n';
                continue;
            }
            inHeader = false;
        }
        switch (kind) {
        case LineClass::Empty:
            break;
        case LineClass::Comment:
        case LineClass::Other:
            pending += line;
            pending += '\n';
            break;
        case LineClass::Section:
            // Drops the unnamed section the loop starts with unless entries were put into it. A
            // named section is kept even without entries.
            if (!current.name.empty() || !current.entries.empty()) {
                sections.push_back(std::move(current));
            }
            current = Section();
            current.name = sectionName(line);
            break;
        case LineClass::Entry: {
            // Only the first "=" separates, so "url=a=b" gives the value "a=b". Blanks are not
            // trimmed: "k = v" has the key "k " and the value " v".
            size_t eq = line.find('=');
            current.entries.push_back(Entry{line.substr(0, eq), line.substr(eq + 1), std::move(pending)});
            // A moved-from string has no guaranteed content, so it is emptied before it collects
            // again.
            pending.clear();
            break;
        }
        }
    }
    if (!current.name.empty() || !current.entries.empty()) {
        sections.push_back(std::move(current));
    }

    sections_.swap(sections);
    header_.swap(header);
    // Comments after the last entry are kept so that a save does not drop them.
    trailer_.swap(pending);
    return true;
}

bool IniFile::save(const char* path) const {
    std::string text = header_;
    for (const Section& section : sections_) {
        // The unnamed section is written as "[]", which sectionName reads back as an empty name,
        // so its entries stay reachable under that name.
        text += "\n[";
        text += section.name;
        text += "]\n";
        for (const Entry& entry : section.entries) {
            text += entry.comment;
            text += entry.key;
            text += '=';
            text += entry.value;
            text += '\n';
        }
    }
    text += trailer_;
    return writeFile(text.data(), text.size(), path, false);
}

bool IniFile::hasSection(const char* name) const { return findSection(name) != nullptr; }

const IniFile::Section* IniFile::findSection(const char* name) const {
    for (const Section& section : sections_) {
        if (named(section.name, name)) {
            return &section;
        }
    }
    return nullptr;
}

IniFile::Section& IniFile::getSection(const char* name) {
    for (Section& section : sections_) {
        if (named(section.name, name)) {
            return section;
        }
    }
    sections_.push_back(Section());
    sections_.back().name = name ? name : "";
    return sections_.back();
}

void IniFile::setValue(const char* section, const char* key, const std::string& value) {
    // With duplicate names only the first match changes; later duplicates keep their values and
    // are saved as they are.
    getSection(section).getEntry(key).value = value;
}

bool IniFile::getValue(const std::string& section, const char* key, std::string& out) const {
    const Section* found = findSection(section.c_str());
    const Entry* entry = found ? found->findEntry(key) : nullptr;
    // An empty value counts as missing here, unlike in IniProperties::get, which uses findEntry
    // itself and answers true for it.
    if (!entry || entry->value.empty()) {
        return false;
    }
    out = entry->value;
    return true;
}

}  // namespace comn
