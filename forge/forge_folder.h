// The court folder while it is forged: one process at a time forges a
// folder, and what it forges appears there only whole.
//
// A forge holds an exclusive lock on the court folder's "LOCK" file while it
// looks for a forged court and, finding none, runs the forge program. The
// program writes into a temporary folder beside the court folder; its files
// are then renamed into the court folder one by one, so that a court child
// of another process reads an earlier court or the new one whole, never a
// file still being written; "LANGUAGE" is written last, through a temporary
// file of its own.
//
// A waiter for the lock waits while the lock changes hands, however long the
// queue: every holder is bounded by its own deadline. A forging folder of a
// key that the lock's holder finds was left by a run killed while it forged,
// and goes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vesk {

// How a wait for a court folder's lock ended.
enum class CourtLockWait : uint8_t {
  Taken,   // this process holds the lock
  Stuck,   // one holder kept it past its deadline and margin: the wait gave up
  Failed,  // the lock file could not be opened, or locking failed
};

// How long one holder may keep a court folder's lock before a waiter gives
// up on it: twice the holder's deadline plus a margin for the work around
// its child, saturating (a deadline of any size is a long one).
inline constexpr uint64_t kCourtLockMarginMs = 2000;
uint64_t court_lock_patience_ms(uint64_t deadline_ms);

// The exclusive lock of one court folder, released by the destructor.
//
// A holder writes who it is into the lock file: its process number, when
// it took the lock, and its deadline. Every holder is bounded by its own
// deadline and the lock goes with its process, so a waiter waits as long as
// the lock keeps changing hands; it gives up only when the same holder has
// kept the lock longer than court_lock_patience_ms of the deadline it wrote
// (of the waiter's own deadline when the holder wrote none that reads, or
// its process is gone). The holder clears its text when it lets go.
class CourtFolderLock {
 public:
  CourtFolderLock() = default;
  ~CourtFolderLock();
  CourtFolderLock(const CourtFolderLock&) = delete;
  CourtFolderLock& operator=(const CourtFolderLock&) = delete;

  // Takes the lock of `folder` (an existing folder) for a holder whose
  // children run at most `deadline_ms`, waiting for other holders as above.
  // Stuck: `held_ms` (when given) gets how long the last holder was seen
  // holding it.
  CourtLockWait take(std::string_view folder, uint64_t deadline_ms, uint64_t* held_ms = nullptr);

  // Releases the lock now (the destructor does it otherwise).
  void release();

 private:
  int fd_ = -1;
  bool taken_ = false;  // this process holds the lock (and wrote its text)
};

// Makes a new private folder "<forged>/<key>.forging.<random>" for one run
// of the forge program; its path goes to `out`. False when it cannot be
// made (or memory runs out).
bool make_forging_folder(std::string_view forged, std::string_view key, std::string* out);

// Renames every regular file of the folder `from` into the folder `into`,
// each replacing a file of the same name there. False when one could not be
// moved (those moved before stay).
bool move_forged_files(const std::string& from, std::string_view into);

// Removes a forging folder with everything in it. Links in it are removed,
// never followed; what cannot be removed stays.
void remove_forging_folder(const std::string& folder);

// Removes every forging folder of `key` in `forged` ("<key>.forging." and
// six letters or digits, a folder of this user): left by a run that was
// killed while it forged. Only the holder of the key's court folder lock
// may call it, as only a holder makes such folders. Gives how many it
// removed.
uint32_t remove_left_forging_folders(std::string_view forged, std::string_view key);

}  // namespace vesk
