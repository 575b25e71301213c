/*
 * Gives encoders small integer handles by searching the slots in a circle, and maps handles back
 * to shared owners. The slot, its in-use flag and the count change together under the lock.
 */
#include "EncoderTable.h"

namespace av {

EncoderTable& EncoderTable::global() {
    static EncoderTable* table = new EncoderTable();
    return *table;
}

int EncoderTable::add(const std::shared_ptr<CTavrel>& encoder) {
    comn::AutoLock lock(m_lock);
    int index = m_lastHandle;
    // The mask wraps because kSlots is a power of two: after 31, 32 & 31 gives 0, which is
    // skipped.
    for (int tried = 0; tried < kSlots; ++tried, index = (index + 1) & (kSlots - 1)) {
        if (index == 0 || m_inUse[index]) continue;
        encoder->setHandle(index);
        m_slots[index] = encoder;
        m_inUse[index] = true;
        ++m_count;
        m_lastHandle = index;
        return index;
    }
    return -1;
}

std::shared_ptr<CTavrel> EncoderTable::find(int handle) {
    comn::AutoLock lock(m_lock);
    if (handle < 0 || handle >= kSlots) return nullptr;
    return m_slots[handle];
}

std::shared_ptr<CTavrel> EncoderTable::remove(int handle) {
    comn::AutoLock lock(m_lock);
    if (handle < 0 || handle >= kSlots || !m_inUse[handle]) return nullptr;
    m_inUse[handle] = false;
    --m_count;
    // Moving out empties the slot, so find then answers null.
    return std::move(m_slots[handle]);
}

int EncoderTable::count() {
    comn::AutoLock lock(m_lock);
    return m_count;
}

}  // namespace av
