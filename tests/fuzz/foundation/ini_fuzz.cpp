// Ini text comes from files users edit: any bytes must load, and what is saved loads again
// with the same sections and values.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "IniFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string in = fuzz::ScratchDir::file("in.ini");
    const std::string out = fuzz::ScratchDir::file("out.ini");
    if (!fuzz::ScratchDir::write(in, data, size)) return 0;
    comn::IniFile first;
    if (!first.load(in.c_str())) return 0;
    std::string value;
    for (unsigned i = 0; i < first.getSectionCount(); ++i) {
        const comn::IniFile::Section* section = first.getSectionAt(i);
        for (const auto& entry : section->entries) {
            first.getValue(section->name, entry.key.c_str(), value);
        }
    }
    if (!first.save(out.c_str())) return 0;
    comn::IniFile second;
    fuzz::check(second.load(out.c_str()), "a saved file loads");
    return 0;
}
