#pragma once

#include "IniProperties.h"
#include "ParamSet.h"

namespace av {

// Property and event-name helpers of the engine. No state; any thread.
class Utility {
public:
    virtual ~Utility() {}

    // Copies every entry of one section into out as ("section.key", value).
    // Answers the number of keys in the section.
    static unsigned copyPropsWithPrefix(comn::IniProperties& properties, const std::string& section,
                                        util::ParamSet& out);
    // copyPropsWithPrefix for every section; answers the sum.
    static int copyProps(comn::IniProperties& properties, util::ParamSet& out);

    // "opening", "failed", ... for the media event codes; "unknown" for any other code.
    static const char* getEventName(int code);

private:
    Utility() {}
};

}  // namespace av
