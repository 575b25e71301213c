#pragma once

// The process-wide table of encoder handles: 32 slots, handles 1 to 31 (slot 0 is never given
// out). A handle search starts at the last handle given, so a handle freed and asked for again
// at once comes back, and otherwise moves on round the table.
//
// Threading: every member may be called from any thread; one lock guards the slots and is held
// only while a slot is searched, read, filled or emptied, never while an encoder runs. find
// hands out a shared owner, so a concurrent remove never frees an encoder under a running call.

#include <memory>

#include "CTavrel.h"
#include "CriticalSection.h"

namespace av {

class EncoderTable {
public:
    static constexpr int kSlots = 32;

    EncoderTable() = default;
    EncoderTable(const EncoderTable&) = delete;
    EncoderTable& operator=(const EncoderTable&) = delete;

    // The table behind the flat interface. It is never destroyed: encoders still open at exit
    // are left to the operating system rather than closed from a static destructor, when the
    // overlay library they call may already be gone.
    static EncoderTable& global();

    // Stores the encoder, tells it its handle and returns it (1 to 31); -1 when all are in use.
    int add(const std::shared_ptr<CTavrel>& encoder);
    // The encoder behind the handle; empty for one out of range, free or already removed.
    std::shared_ptr<CTavrel> find(int handle);
    // Takes the encoder out of the table and hands it over; empty when there is none.
    std::shared_ptr<CTavrel> remove(int handle);
    int count();

private:
    comn::CriticalSection m_lock;  // guards everything below
    std::shared_ptr<CTavrel> m_slots[kSlots];
    bool m_inUse[kSlots] = {};
    int m_count = 0;
    int m_lastHandle = 0;
};

}  // namespace av
