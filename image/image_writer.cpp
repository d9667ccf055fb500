// Building an image file and writing it into the cache.
#include <cstddef>
#include <cstring>

#include "image/image_file.h"
#include "platform/files.h"

namespace vesk {

namespace {

// Each call runs only while the ones before it returned Ok, so the first failure stops the writing
// and its code is what comes back. The order of the calls is the layout: five texts, the strict
// word, the load count, then the loads. Moving a line changes the format.
ErrorCode append_program(ImageBuffer& b, const ImageProgram& p) {
  ErrorCode e = append_image_text(b, p.typed_path);
  if (e == ErrorCode::Ok) e = append_image_text(b, p.real_path);
  if (e == ErrorCode::Ok) e = append_image_text(b, p.working_folder);
  if (e == ErrorCode::Ok) e = append_image_text(b, p.exe_folder);
  if (e == ErrorCode::Ok) e = append_image_text(b, p.forge_home);
  if (e == ErrorCode::Ok) e = append_image_u64(b, p.strict);
  // The count goes ahead of the records it counts. Each load that follows is three texts and one
  // word.
  if (e == ErrorCode::Ok) e = append_image_u64(b, p.loads.count);
  for (uint64_t i = 0; i < p.loads.count && e == ErrorCode::Ok; ++i) {
    const ImageLoad& load = p.loads.items[i];
    e = append_image_text(b, load.name);
    if (e == ErrorCode::Ok) e = append_image_text(b, load.folder);
    if (e == ErrorCode::Ok) e = append_image_text(b, load.resolved);
    if (e == ErrorCode::Ok) e = append_image_u64(b, load.is_main);
  }
  return e;
}

// The sparse dispatch index: T, the number of non-zero cells, their
// (index, value) pairs in index order, padding.
ErrorCode append_dispatch(ImageBuffer& b, const ImageArray<uint32_t>& dispatch) {
  // The number of used cells stands in front of the pairs, so a first pass counts them. For the
  // cells 0, 7, 0, 9 the section holds 4, 2, then the pairs (1, 7) and (3, 9).
  uint64_t used = 0;
  for (uint64_t i = 0; i < dispatch.count; ++i) used += dispatch.items[i] != 0;
  ErrorCode e = append_image_u64(b, dispatch.count);
  if (e == ErrorCode::Ok) e = append_image_u64(b, used);
  for (uint64_t i = 0; i < dispatch.count && e == ErrorCode::Ok; ++i) {
    // A zero cell takes no space; its index is simply absent from the pairs, and the total written
    // first still tells how long the full table is.
    if (dispatch.items[i] == 0) continue;
    uint32_t pair[2] = {uint32_t(i), dispatch.items[i]};
    e = append_image_raw(b, pair, sizeof pair);
  }
  // A pair is 8 bytes, so an odd number of pairs ends 8 bytes off a 16-byte boundary. The padding
  // brings the next section back onto one.
  if (e == ErrorCode::Ok) e = append_image_padding(b);
  return e;
}

// Taking the record size from the element type keeps it in step with the array, whichever table is
// passed.
template <class T>
ErrorCode append_array(ImageBuffer& b, const ImageArray<T>& a) {
  return append_image_records(b, a.items, a.count, sizeof(T));
}

// The call order fixes where each section lies, and text lists, the dispatch index, constants and
// masks have encodings of their own. The masks must stay last, because build_image relies on their
// padding to end the file on a 16-byte boundary.
ErrorCode append_sections(ImageBuffer& b, const ImageTables& t) {
  ErrorCode e = append_array(b, t.code);
  if (e == ErrorCode::Ok) e = append_array(b, t.lines);
  if (e == ErrorCode::Ok) e = append_array(b, t.file_indices);
  if (e == ErrorCode::Ok) e = append_array(b, t.fn_of);
  if (e == ErrorCode::Ok) e = append_array(b, t.fn_entry);
  if (e == ErrorCode::Ok) e = append_array(b, t.fn_frame);
  if (e == ErrorCode::Ok) e = append_array(b, t.fn_method);
  if (e == ErrorCode::Ok) e = append_image_texts(b, t.names.items, t.names.count);
  if (e == ErrorCode::Ok) e = append_image_texts(b, t.fn_names.items, t.fn_names.count);
  if (e == ErrorCode::Ok) e = append_image_texts(b, t.file_names.items, t.file_names.count);
  if (e == ErrorCode::Ok) e = append_dispatch(b, t.dispatch);
  if (e == ErrorCode::Ok) e = append_array(b, t.method_entries);
  if (e == ErrorCode::Ok) e = append_array(b, t.class_slots);
  if (e == ErrorCode::Ok) e = append_array(b, t.attr_from);
  if (e == ErrorCode::Ok) e = append_array(b, t.attr_ent);
  if (e == ErrorCode::Ok) e = append_image_texts(b, t.global_names.items, t.global_names.count);
  if (e == ErrorCode::Ok) e = append_array(b, t.class_konst);
  if (e == ErrorCode::Ok) e = append_array(b, t.class_parent);
  if (e == ErrorCode::Ok) e = append_array(b, t.fn_owner);
  if (e == ErrorCode::Ok) e = append_array(b, t.fn_local_from);
  if (e == ErrorCode::Ok) e = append_image_texts(b, t.local_names.items, t.local_names.count);
  if (e == ErrorCode::Ok) e = append_array(b, t.local_regs);
  if (e == ErrorCode::Ok) e = append_array(b, t.local_boxed);
  if (e == ErrorCode::Ok) e = append_array(b, t.class_attrs_fn);
  if (e == ErrorCode::Ok) e = append_array(b, t.getters);
  if (e == ErrorCode::Ok) e = append_array(b, t.setters);
  if (e == ErrorCode::Ok) e = append_image_values(b, t.constants.items, t.constants.count);
  if (e == ErrorCode::Ok) e = append_image_masks(b, t.masks);
  return e;
}

}  // namespace

// Folds the 64-bit hash into 32 bits by xoring its halves, so both halves affect the result. A
// hash of 0x0000000100000003 gives 1 ^ 3 = 2.
uint32_t image_checksum(const uint8_t* body, uint64_t length) {
  uint64_t h = source_hash(body, length);
  return uint32_t(h ^ (h >> 32));
}

// The buffer must come in empty, since the header is patched at offsets from its first byte. The
// header goes in first with length and checksum still zero, and both are filled in once the body
// is complete. On an error the buffer is left partly filled for the caller to free.
ErrorCode build_image(ImageBuffer& buffer, const BuildIdentity& identity, const SourceEntry* sources,
                      uint64_t source_count, const ImageProgram& program, const ImageTables& tables) {
  // The header keeps this count in 32 bits, so a larger one is refused before anything is
  // appended.
  if (source_count > UINT32_MAX) return ErrorCode::Unsupported;
  ImageHeader header{};
  std::memcpy(header.magic, kImageMagic, 8);
  header.version = IMAGE_VERSION;
  header.build_size = identity.size;
  header.build_time = identity.time;
  header.start = tables.start;
  header.global_count = tables.global_count;
  header.fallback_function = tables.fallback_function;
  header.dispatch_width = tables.dispatch_width;
  header.source_count = uint32_t(source_count);
  header.flags = (tables.failed_own_body ? kImageFailedOwnBody : 0) | (tables.unusable ? kImageUnusable : 0);
  ErrorCode e = append_image_raw(buffer, &header, sizeof header);
  if (e == ErrorCode::Ok) e = append_source_entries(buffer, sources, source_count);
  if (e == ErrorCode::Ok) e = append_program(buffer, program);
  if (e == ErrorCode::Ok) e = append_sections(buffer, tables);
  if (e != ErrorCode::Ok) return e;
  // The mask table's padding ends the file on a multiple of 16 bytes.
  if (buffer.length % kImageAlignment != 0 || buffer.length / kImageAlignment > UINT32_MAX) {
    return ErrorCode::Unsupported;
  }
  // The length is stored in units of 16 bytes: a file of 4096 bytes records 256. The check above
  // makes the division exact and the result fit in 32 bits.
  uint32_t length = uint32_t(buffer.length / kImageAlignment);
  std::memcpy(buffer.bytes + offsetof(ImageHeader, length), &length, 4);
  // The sum covers only the bytes after the header, so patching the header's own fields does not
  // disturb it.
  uint32_t sum = image_checksum(buffer.bytes + kImageHeaderBytes, buffer.length - kImageHeaderBytes);
  std::memcpy(buffer.bytes + offsetof(ImageHeader, checksum), &sum, 4);
  return ErrorCode::Ok;
}

// Nothing is returned: when building, making the folder or writing fails, the remaining steps are
// skipped and the run goes on without a new cache file. The buffer is freed on every path.
void write_image_cache(AllocatorRef allocator, std::string_view image_path, const BuildIdentity& identity,
                       const SourceEntry* sources, uint64_t source_count, const ImageProgram& program,
                       const ImageTables& tables) {
  ImageBuffer buffer = make_image_buffer(allocator);
  if (build_image(buffer, identity, sources, source_count, program, tables) == ErrorCode::Ok) {
    // The folder is what precedes the last slash: "cache/a.img" gives "cache", and "a.img" gives
    // an empty folder, for which no folder is created.
    std::string_view folder = image_path.substr(0, image_path.rfind('/') == std::string_view::npos
                                                       ? 0
                                                       : image_path.rfind('/'));
    if ((folder.empty() || ensure_cache_dir(folder)) &&
        write_file_atomically(image_path, buffer.bytes, buffer.length) == ErrorCode::Ok) {
      // Trimming runs only after the new file has been written, and receives its bare name along
      // with the folder, "." standing for an empty one.
      size_t slash = image_path.rfind('/');
      trim_image_cache(folder.empty() ? std::string_view(".") : folder,
                       slash == std::string_view::npos ? image_path : image_path.substr(slash + 1));
    }
  }
  free_image_buffer(buffer);
}

}  // namespace vesk
