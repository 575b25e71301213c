/*
 * Flattens sectioned INI properties into one parameter set and turns media event codes into words.
 * copyProps() walks the sections and leaves each to copyPropsWithPrefix(), which builds the full
 * names.
 */
#include "Utility.h"

#include <vector>

#include "MediaEvent.h"

namespace av {

unsigned Utility::copyPropsWithPrefix(comn::IniProperties& properties, const std::string& section,
                                      util::ParamSet& out) {
    std::vector<std::string> keys;
    const unsigned count = properties.getKeys(section, keys);
    for (const std::string& key : keys) {
        const std::string fullName = section + "." + key;
        std::string value;
        // A key whose lookup fails is skipped but still counted: three keys with one failing copy
        // two entries and answer 3.
        if (properties.get(fullName, value)) {
            out.set(fullName, value);
        }
    }
    return count;
}

int Utility::copyProps(comn::IniProperties& properties, util::ParamSet& out) {
    std::vector<std::string> sections;
    properties.getSections(sections);
    int total = 0;
    for (const std::string& section : sections) {
        total += static_cast<int>(copyPropsWithPrefix(properties, section, out));
    }
    return total;
}

const char* Utility::getEventName(int code) {
    static const char* const kNames[] = {
        "opening", "failed", "opened", "closed", "end", "format ready", "seeking", "seeked",
        "fullscreen", "volume", "mute", "scale", "playing", "paused", "stopped",
    };
    if (code < MEDIA_EVENT_OPENING || code > MEDIA_EVENT_STOPPED) {
        return "unknown";
    }
    // The table follows the codes' order: MEDIA_EVENT_OPENING + 2 gives "opened".
    return kNames[code - MEDIA_EVENT_OPENING];
}

}  // namespace av
