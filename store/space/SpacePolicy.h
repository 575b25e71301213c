#pragma once

// What the store does when its record directories run short of space. Pure decisions: the
// directory manager's report, the configured policy and the store's state come in as
// arguments, and the store carries out the answer on the watch thread.
//
// One directory just became full: every channel moves on to the next directory at its next
// key frame. Every directory full: with a policy below 1 every channel stops writing; with
// any other policy the oldest records are deleted, at most kDeleteBatch per open channel in
// as many rounds, and then the channels switch if a directory has room again, else they stop.

#include <cstdint>
#include <string>

#include "DorvaneSink.h"
#include "StoreRecord.h"

namespace av {
namespace spacepolicy {

// Records deleted per round, whatever the policy's value.
constexpr int kDeleteBatch = 12;

enum class Action {
    SwitchAll,     // every channel opens its next file in the directory chosen then
    StopAll,       // every channel closes its file at its next write
    DeleteOldest,  // delete `rounds` batches of the oldest records, then decideAfterDeletion
};

struct Decision {
    Action action;
    int rounds;  // DeleteOldest only: one per open channel
};

// dir is the directory that became full, empty when every directory is full.
Decision decideOnShortage(const std::string& dir, int policy, int channelCount);

// After the deletion rounds: whether a record directory has room now.
Action decideAfterDeletion(bool dirAvailable);

// Event 256 for the report, stamped `now`.
StoreEvent makeShortageEvent(const std::string& dir, int64_t totalMB, int64_t freeMB,
                             double freeRatio, int64_t now);
// Its Event row (type 32768): name = dir, memo = freeMB in decimal.
StoreEventRecord makeShortageRow(const std::string& dir, int64_t freeMB, int64_t now);
// Event 8 for a record deleted to free space.
StoreEvent makeDeletedEvent(const StoreRecord& record, int64_t now);

}  // namespace spacepolicy
}  // namespace av
