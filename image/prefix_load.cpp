// Opening a kept library's prefix file for a run, and what a prefix that
// applies changes in the process.
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

#include "image/prefix.h"
#include "platform/env_settings.h"
#include "platform/stderr_lock.h"
#include "vm/vm_state.h"

namespace vesk {

namespace {

void note_line(std::string_view a, std::string_view b) {
  if (!env_settings().image_notes) return;
  StderrLock lock;
  writer_write(lock.writer(), a);
  writer_write(lock.writer(), b);
  writer_write(lock.writer(), "\n");
}

bool on_main_thread() { return ::syscall(SYS_gettid) == ::getpid(); }

}  // namespace

bool load_prefix_file(AllocatorRef allocator, std::string_view prefix_path, const BuildIdentity& identity,
                      ProgramBuilder& builder, PrefixListing* listing) {
  char name[4096];
  int fd = -1;
  if (prefix_path.size() < sizeof name && prefix_path.find('\0') == std::string_view::npos) {
    std::memcpy(name, prefix_path.data(), prefix_path.size());
    name[prefix_path.size()] = 0;
    // Without blocking: a pipe named like the prefix is no prefix.
    fd = ::open(name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  }
  if (fd < 0) {
    note_line("image: no prefix at ", prefix_path);
    return false;
  }
  // A prefix is compiled code: only a private regular file is read.
  uint64_t size = 0;
  switch (check_cache_file(fd, &size)) {
    case CacheFileState::Usable:
      break;
    case CacheFileState::NotAFile:
      ::close(fd);
      note_line("image: no prefix at ", prefix_path);
      return false;
    case CacheFileState::NotPrivate:
      ::close(fd);
      note_cache_file_refused(prefix_path);
      return false;
  }
  ImageReader reader = image_file_reader(fd);
  PrefixRead answer = PrefixRead::NotApplying;
  ErrorCode e = read_prefix(reader, allocator, identity, true, builder, listing, &answer);
  ::close(fd);
  if (e != ErrorCode::Ok) {
    note_line("image: prefix unusable: ", error_name(e));
    return false;
  }
  if (answer != PrefixRead::Applies) return false;
  // A library's load that would now find another file makes another library.
  if (!loads_resolve_as_recorded(allocator, listing->loads.items, listing->loads.count, listing->exe_folder,
                                 listing->forge_home)) {
    note_line("image: prefix: ", "a load resolves elsewhere now");
    AllocatorRef kept = builder.allocator;
    builder = ProgramBuilder{};
    builder.allocator = kept;
    *listing = PrefixListing{};
    return false;
  }
  // The masks take effect only now that the prefix applies, and only on the
  // main thread (the tables a running program reads are the main thread's).
  if (on_main_thread()) std::memcpy(program_tables().mask_table, listing->masks, sizeof listing->masks);
  return true;
}


}  // namespace vesk
