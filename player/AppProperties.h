#pragma once

#include "IniProperties.h"

// The engine's process-wide application properties, loaded from "Sorvan.ini" at start-up.
// No lock of its own: the host writes them before it creates players, which copy them when
// they are made; afterwards they are only read.
class AppProperties {
public:
    virtual ~AppProperties() {}

    // Made on first use (thread-safe), destroyed at process exit.
    static comn::IniProperties& instance();

private:
    AppProperties() {}
};
