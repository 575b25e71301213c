/*
 * Keeps one property set in a function-local static that callers share.
 */
#include "AppProperties.h"

comn::IniProperties& AppProperties::instance() {
    static comn::IniProperties properties;
    return properties;
}
