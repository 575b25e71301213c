#pragma once

#include <string>
#include <vector>

namespace comn {

// The text of an ini file in memory: sections in file order, each with its entries in file
// order, and the comments around them, so that a file can be read, changed and written back
// with its comments. Names are compared exactly (case-sensitive, blanks included); the first
// match in order wins. Blank lines are not kept; a save puts one before each section line.
//
// Not thread-safe: one thread at a time. References returned by getSection and getEntry stay
// valid until the next section or entry is added.
class IniFile {
public:
    struct Entry {
        std::string key;
        std::string value;
        std::string comment;  // comment and unrecognised lines that stood right before, each + "\n"
    };

    struct Section {
        std::string name;  // empty for entries that stand before the first section line
        std::vector<Entry> entries;

        bool hasKey(const char* key) const;
        // The first entry of that key; appended with an empty value and comment when missing.
        Entry& getEntry(const char* key);
        const Entry* findEntry(const char* key) const;
    };

    IniFile() = default;

    // Reads the file. Lines may end in "\n" or "\r\n". False when it cannot be read; the content
    // is then unchanged.
    bool load(const char* path);

    // Writes the file, replacing an existing one. False when it cannot be written.
    bool save(const char* path) const;

    bool hasSection(const char* name) const;
    // The first section of that name; an empty one is appended when missing.
    Section& getSection(const char* name);
    const Section* findSection(const char* name) const;

    // The index must be below getSectionCount().
    Section* getSectionAt(unsigned index) { return &sections_[index]; }
    const Section* getSectionAt(unsigned index) const { return &sections_[index]; }
    unsigned getSectionCount() const { return static_cast<unsigned>(sections_.size()); }

    // Sets the value of the entry, creating the section and the entry when missing.
    void setValue(const char* section, const char* key, const std::string& value);

    // True with the whole value copied into out when the section and key exist and the value is
    // not empty; else false and out unchanged.
    bool getValue(const std::string& section, const char* key, std::string& out) const;

    // The comment lines before the first section or entry, and those after the last entry.
    const std::string& header() const { return header_; }
    const std::string& trailer() const { return trailer_; }

private:
    std::vector<Section> sections_;
    std::string header_;
    std::string trailer_;
};

}  // namespace comn
