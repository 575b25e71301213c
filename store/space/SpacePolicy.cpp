/*
 * Each function works from its arguments alone, the time included, and returns its answer by
 * value, leaving the deleting, switching and storing to the caller.
 */
#include "SpacePolicy.h"

#include <cstring>
#include <string>

#include "StoreText.h"

namespace av {
namespace spacepolicy {

Decision decideOnShortage(const std::string& dir, int policy, int channelCount)
{
    // Tested before the policy, so one full directory leads to a switch even with a policy below
    // 1.
    if (!dir.empty())
        return {Action::SwitchAll, 0};
    if (policy < 1)
        return {Action::StopAll, 0};
    // Three open channels give 3 rounds, so at most 3 * 12 = 36 records; a negative count gives 0.
    return {Action::DeleteOldest, channelCount > 0 ? channelCount : 0};
}

Action decideAfterDeletion(bool dirAvailable)
{
    return dirAvailable ? Action::SwitchAll : Action::StopAll;
}

StoreEvent makeShortageEvent(const std::string& dir, int64_t totalMB, int64_t freeMB,
                             double freeRatio, int64_t now)
{
    StoreEvent event;
    // Zeroes the fields not set below; StoreEvent must stay trivially copyable for this.
    std::memset(&event, 0, sizeof(event));
    event.type = STORE_EVENT_NO_SPACE;
    event.time = now;
    copyText(event.space.dir, dir);
    event.space.totalMB = totalMB;
    event.space.freeMB = freeMB;
    event.space.freeRatio = static_cast<float>(freeRatio);
    return event;
}

StoreEventRecord makeShortageRow(const std::string& dir, int64_t freeMB, int64_t now)
{
    StoreEventRecord row;
    std::memset(&row, 0, sizeof(row));
    row.type = STORE_EVENT_ROW_NO_SPACE;
    row.startTime = now;
    copyText(row.name, dir);
    copyText(row.memo, std::to_string(freeMB));
    return row;
}

StoreEvent makeDeletedEvent(const StoreRecord& record, int64_t now)
{
    StoreEvent event;
    // Must come before the assignments, which it would wipe.
    std::memset(&event, 0, sizeof(event));
    event.type = STORE_EVENT_RECORD_DELETED;
    event.time = now;
    event.record = record;
    return event;
}

}  // namespace spacepolicy
}  // namespace av
