// The kept-library lookup and the merged load.
#include "driver/kept_library.h"

#include <new>

#include "compiler/compiler.h"
#include "compiler/program_records.h"
#include "driver/kept_notes.h"
#include "forge/forge.h"
#include "front/node_kinds.h"
#include "front/parse_source.h"
#include "image/prefix.h"
#include "image/cache.h"
#include "platform/files.h"

namespace vesk {

namespace {

bool g_kept_library_stale = false;

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// The main file's first load target, read and parsed on its own; empty when
// the file cannot be read or parsed, or does not begin with a load.
std::string_view read_first_load_target(AllocatorRef allocator, TSParser* parser, std::string_view program_path) {
  FileText file = read_whole_file(allocator, program_path, kMaxSourceFileBytes);
  if (file.error != ErrorCode::Ok) return {};
  ParsedSource parsed = parse_zuze_source(allocator, parser, file.text, ends_with(program_path, ".vesk"));
  if (!parsed.parsed) return {};
  std::string_view target = first_load_target(SourceNode{ts_tree_root_node(parsed.tree), parsed.text});
  // The target is a view into the file's text, which stays in the allocator;
  // only the tree (and a lowered copy of the text) goes.
  std::string_view kept_target;
  if (!target.empty() && !copy_text(allocator, target, &kept_target)) kept_target = {};
  release_parsed_source(allocator, parsed, file.text);
  return kept_target;
}

// Puts the kept library's files in front of the files loaded on top of it.
bool merge_loads(AllocatorRef allocator, const PrefixListing& listing, const LoadedProgram& on_top,
                 LoadedProgram& merged) {
  merged.trees = on_top.trees;
  merged.implicit_file = on_top.implicit_file;
  merged.unread_files = on_top.unread_files;
  merged.unclosed_files = on_top.unclosed_files;
  merged.vantra_front_end = on_top.vantra_front_end;
  merged.resolutions = on_top.resolutions;
  for (uint64_t k = 0; k < listing.sources.count; ++k) {
    std::string_view path = listing.sources[k].path;
    std::string_view name = k < listing.recorded_names.count ? listing.recorded_names[k] : path;
    if (!merged.paths.push(allocator, path) || !merged.display_names.push(allocator, name) ||
        !merged.files.push(allocator, LoadedFile{}) || !merged.read_texts.push(allocator, std::string_view{}) ||
        !merged.positions.push(allocator, PositionTable{})) {
      return false;
    }
  }
  for (uint32_t i = 0; i < on_top.files.count; ++i) {
    if (!merged.paths.push(allocator, on_top.paths[i]) || !merged.display_names.push(allocator, on_top.display_names[i]) ||
        !merged.files.push(allocator, on_top.files[i]) || !merged.read_texts.push(allocator, on_top.read_texts[i]) ||
        !merged.positions.push(allocator, i < on_top.positions.count ? on_top.positions[i] : PositionTable{})) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool kept_library_stale() { return g_kept_library_stale; }

bool prefix_file_path(AllocatorRef allocator, std::string_view library_path, std::string_view* out) {
  std::string_view folder;
  if (!find_cache_dir(allocator, &folder)) return false;
  return cache_file_path(allocator, folder, "lib", cache_path_key(library_path), ".veskp", out);
}

std::string_view first_load_target(const SourceNode& root) {
  for (SourceNode child : named_children(root)) {
    if (is_kind(child, NodeKind::Comment)) continue;
    if (!is_kind(child, NodeKind::LoadStatement)) return {};
    SourceNode written{};
    for (SourceNode part : named_children(child)) {
      written = part;
      break;
    }
    if (ts_node_is_null(written.node)) return {};
    uint32_t start = ts_node_start_byte(written.node);
    uint32_t end = ts_node_end_byte(written.node);
    if (start > end || end > root.source.size()) return {};
    std::string_view target = root.source.substr(start, end - start);
    // Only the first byte is looked at: the last one goes with it.
    if (target.size() >= 2 && (target[0] == '"' || target[0] == '\'' || target[0] == '`')) {
      target = target.substr(1, target.size() - 2);
    }
    return target;
  }
  return {};
}

bool fingerprint_forge_tools(AllocatorRef allocator, List<PrefixSource>* out) {
  for (const std::string& tool : forge_tool_files()) {
    std::string_view path;
    if (!copy_text(allocator, tool, &path)) return false;
    FileText read = read_whole_file(allocator, path, kMaxSourceFileBytes);
    if (read.error == ErrorCode::OutOfMemory) return false;
    if (read.error != ErrorCode::Ok) continue;
    SourceFingerprint f = fingerprint_source(read.text);
    if (!out->push(allocator, PrefixSource{path, f.size, f.hash})) return false;
  }
  return true;
}

bool check_may_use_kept_library(const char* const* args, uint32_t count) {
  if (count < 3 || std::string_view(args[2]).starts_with("--")) return false;
  for (uint32_t i = 3; i < count; ++i) {
    std::string_view arg = args[i];
    if (arg == "--facts" || arg == "--all" || arg.starts_with("--subst=")) return false;
  }
  return true;
}

bool find_kept_library(AllocatorRef allocator, TSParser* parser, std::string_view program_path, bool no_cache,
                       KeptLibrary* kept) {
  *kept = KeptLibrary{};
  if (no_cache) return false;
  std::string_view target = read_first_load_target(allocator, parser, program_path);
  if (target.empty()) return false;

  // The library as the loader would find it from the main file.
  std::string_view folder = path_folder(program_path);
  std::string_view resolved;
  if (resolve_load_target(allocator, target, folder, true, &resolved) != ErrorCode::Ok) return false;
  std::string_view library_path = resolved;
  std::string_view real;
  if (real_path(allocator, resolved, &real) == ErrorCode::Ok) library_path = real;

  std::string_view prefix_path;
  if (!prefix_file_path(allocator, library_path, &prefix_path)) return false;
  // A prefix is compiled code: it is never read from a cache folder that
  // another user owns or can write to (the image lookup has said so under
  // VESK_IMAGE). A missing one holds no prefix, which the reader says.
  if (check_cache_dir(path_folder(prefix_path)) == CacheDirState::Refused) return false;
  BuildIdentity identity;
  // Without the build's identity nothing is cached, kept libraries included.
  if (!read_build_identity(&identity)) return false;

  void* block = allocator.alloc(sizeof(ProgramBuilder), 4);
  if (block == nullptr) return false;
  auto* builder = new (block) ProgramBuilder();
  start_run_builder(*builder, allocator);
  PrefixListing listing;
  if (!load_prefix_file(allocator, prefix_path, identity, *builder, &listing)) {
    if (path_exists(prefix_path)) g_kept_library_stale = true;
    return false;
  }
  const uint64_t kept_count = listing.sources.count;
  if (kept_count == 0 || kept_count > UINT16_MAX) return false;

  // The library's main file is named as this program's loader names it.
  if (listing.recorded_names.count > 0) {
    std::string_view current;
    if (current_folder(allocator, &current) != ErrorCode::Ok) current = ".";
    std::string_view name;
    if (name_loaded_file(allocator, target, folder, true, resolved, current, &name) == ErrorCode::Ok) {
      listing.recorded_names[0] = name;
    }
  }

  void* loaded_block = allocator.alloc(sizeof(LoadedProgram), 4);
  void* merged_block = allocator.alloc(sizeof(LoadedProgram), 4);
  auto* known = static_cast<std::string_view*>(allocator.alloc(kept_count * sizeof(std::string_view), 3));
  if (loaded_block == nullptr || merged_block == nullptr || known == nullptr) return false;
  for (uint64_t k = 0; k < kept_count; ++k) known[k] = listing.sources[k].path;
  auto* on_top = new (loaded_block) LoadedProgram();
  ErrorCode error = load_program(allocator, parser, program_path, *on_top, false, known, uint32_t(kept_count));
  if (error != ErrorCode::Ok || on_top->files.count == 0) {
    release_loaded_trees(*on_top);
    return false;
  }
  auto* merged = new (merged_block) LoadedProgram();
  if (!merge_loads(allocator, listing, *on_top, *merged)) {
    release_loaded_trees(*on_top);
    return false;
  }
  note_image_on_prefix(on_top->files.count);
  kept->builder = builder;
  kept->program = merged;
  kept->file_count = uint32_t(kept_count);
  kept->listing = listing;
  return true;
}

}  // namespace vesk
