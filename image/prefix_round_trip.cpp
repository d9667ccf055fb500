// The onto road through a prefix in memory: a test switch
// (VESK_ONTO_THROUGH_PREFIX) that writes the kept library's builder as a
// prefix, reads it back into a fresh builder and compiles the program on top
// of that one, so that every listing and run of the onto road can be
// compared with the road through the builder itself.
#include <cstdio>
#include <cstring>

#include "compiler/compiler.h"
#include "compiler/reread.h"
#include "image/prefix.h"
#include "platform/stderr_lock.h"

namespace vesk {

namespace {

ErrorCode fault(std::string_view what) {
  StderrLock lock;
  writer_write(lock.writer(), "prefix round trip: ");
  writer_write(lock.writer(), what);
  writer_write(lock.writer(), "\n");
  return ErrorCode::Unexpected;
}

bool same_bytes(const ImageBuffer& x, const ImageBuffer& y) {
  return x.length == y.length && (x.length == 0 || std::memcmp(x.bytes, y.bytes, x.length) == 0);
}

// The first byte where two writes differ, for the message (the checksum
// left out: it differs whenever anything does).
uint64_t first_difference(const ImageBuffer& x, const ImageBuffer& y) {
  uint64_t n = x.length < y.length ? x.length : y.length;
  for (uint64_t i = 0; i < n; ++i) {
    if (i >= 72 && i < 80) continue;
    if (x.bytes[i] != y.bytes[i]) return i;
  }
  return n;
}

ErrorCode differ(const char* what, const ImageBuffer& x, const ImageBuffer& y) {
  char text[160];
  std::snprintf(text, sizeof text, "%s (lengths %llu and %llu, first difference at byte %llu)", what,
                static_cast<unsigned long long>(x.length), static_cast<unsigned long long>(y.length),
                static_cast<unsigned long long>(first_difference(x, y)));
  return fault(text);
}

}  // namespace

ErrorCode round_trip_kept_library(AllocatorRef allocator, ProgramBuilder& library, const std::string_view* names,
                                  uint32_t count) {
  // A library with a layout refusal pending gives a prefix that does not
  // apply (the program then compiles whole): nothing to compare.
  if (library.pending_file_refusal.pending) return ErrorCode::Ok;
  List<PrefixSource> sources;
  for (uint32_t i = 0; i < count; ++i) {
    if (!sources.push(allocator, PrefixSource{names[i], 0, 0})) return ErrorCode::OutOfMemory;
  }
  const BuildIdentity identity{1, 2};
  ImageBuffer first = make_image_buffer(allocator);
  ImageBuffer second = make_image_buffer(allocator);
  ImageBuffer again = make_image_buffer(allocator);
  ErrorCode e = write_program_image(first, identity, sources.items, count, names, count, library);
  if (e == ErrorCode::Ok) e = write_program_image(second, identity, sources.items, count, names, count, library);
  if (e == ErrorCode::Ok && !same_bytes(first, second)) e = differ("two writes of one builder differ", first, second);

  ProgramBuilder fresh;
  start_run_builder(fresh, allocator);
  PrefixListing listing;
  PrefixRead answer = PrefixRead::NotApplying;
  if (e == ErrorCode::Ok) {
    ImageReader reader = image_memory_reader(first.bytes, first.length);
    e = read_prefix(reader, allocator, identity, false, fresh, &listing, &answer);
    if (e != ErrorCode::Ok) {
      fault(error_name(e));
    } else if (answer != PrefixRead::Applies) {
      e = fault("the prefix does not apply");
    }
  }
  if (e == ErrorCode::Ok) e = write_program_image(again, identity, sources.items, count, names, count, fresh);
  if (e == ErrorCode::Ok && !same_bytes(first, again)) e = differ("the builder read back writes other bytes", first, again);
  free_image_buffer(again);
  free_image_buffer(second);
  free_image_buffer(first);
  if (e != ErrorCode::Ok) return e;

  // What the prefix road has without the library's trees: its files count as
  // present (the loader does not hand them to the compile), and the split of
  // the top level is checked only when the library's files are in the unit.
  fresh.library_sources = library.library_sources;
  if (library.library_top_level.present) {
    fresh.functions[library.library_top_level.value].statements =
        library.functions[library.library_top_level.value].statements;
  }
  // The trees the library's glued statements were re-read into are done
  // with once its bodies compiled; the builder that held them goes.
  release_reread_state(library);
  fresh.usable_analysis = library.usable_analysis;
  fresh.collect_refusals = library.collect_refusals;
  fresh.analysis_trace = library.analysis_trace;
  library = fresh;
  return ErrorCode::Ok;
}

}  // namespace vesk
