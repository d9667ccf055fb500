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
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vesk {

// The exclusive lock of one court folder, released by the destructor.
class CourtFolderLock {
 public:
  CourtFolderLock() = default;
  ~CourtFolderLock();
  CourtFolderLock(const CourtFolderLock&) = delete;
  CourtFolderLock& operator=(const CourtFolderLock&) = delete;

  // Takes the lock of `folder` (an existing folder), waiting at most
  // `wait_ms` milliseconds for another process that holds it. False when
  // the lock file cannot be opened or the wait runs out.
  bool take(std::string_view folder, uint64_t wait_ms);

  // Releases the lock now (the destructor does it otherwise).
  void release();

 private:
  int fd_ = -1;
};

// Makes a new private folder "<forged>/<key>.forging.<random>" for one run
// of the forge program; its path goes to `out`. False when it cannot be
// made (or memory runs out).
bool make_forging_folder(std::string_view forged, std::string_view key, std::string* out);

// Renames every regular file of the folder `from` into the folder `into`,
// each replacing a file of the same name there. False when one could not be
// moved (those moved before stay).
bool move_forged_files(const std::string& from, std::string_view into);

// Removes a forging folder with the files left in it (one level: the forge
// program writes files, not folders).
void remove_forging_folder(const std::string& folder);

}  // namespace vesk
