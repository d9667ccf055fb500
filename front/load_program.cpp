// The program loader: reading, preparing, parsing and following the loads of
// every file of a program, breadth first, each file once.
#include "front/load_program.h"

#include <chrono>
#include <string>
#include <unordered_set>
#include <vector>

#include "front/source_scan.h"
#include "platform/ascii.h"
#include "platform/files.h"
#include "platform/stderr_lock.h"

namespace vesk {

std::atomic<uint8_t> main_is_vantra{0};

namespace {

using Clock = std::chrono::steady_clock;

uint64_t nanoseconds_since(Clock::time_point start) {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
}

bool is_vantra_path(std::string_view path) { return path.size() > 4 && path.ends_with(".vesk"); }

// A file waiting to be loaded: the path to read and the name reports show.
struct PendingFile {
  std::string_view path;
  std::string_view display_name;
};

// The state of one call of `load_program`.
struct LoadRun {
  AllocatorRef allocator;
  TSParser* parser;
  LoadedProgram& program;
  std::string_view current;                     // the current folder, "." when unknown
  std::vector<PendingFile> pending;             // grows while it is walked
  std::unordered_set<std::string> visited;      // folded real paths
  std::unordered_set<std::string> probed;       // folders looked at for zuzesyntax.zuze
  uint32_t unread = 0;
};

// Looks for zuzesyntax.zuze beside the file, once per folder, until one is found.
void probe_implicit_syntax_file(LoadRun& run, std::string_view path) {
  if (run.program.implicit_file.present) return;
  if (equal_ignoring_ascii_case(path_base_name(path), "zuzesyntax.zuze")) return;
  std::string_view folder = path_folder(path);
  if (!run.probed.insert(std::string(folder)).second) return;
  std::string_view joined;
  if (join_path(run.allocator, {folder, "zuzesyntax.zuze"}, &joined) != ErrorCode::Ok) return;
  if (path_exists(joined)) run.program.implicit_file = ImplicitFileHit{joined, path, 2, true};
}

// The declared-language step of a Vantra file: may replace the text, give it
// an insertion table and a note.
ErrorCode prepare_declared_languages(LoadRun& run, std::string_view path, bool is_main, std::string_view* text,
                                     PositionTable* positions, FileNote* note, bool* has_note) {
  const FrontEndHooks& hooks = front_end_hooks();
  bool declares = starts_with_declaration(*text);
  if (!is_main && declares) {
    ForgeOutcome forged;
    ErrorCode error = hooks.forge_declaration(run.allocator, path, *text, &forged);
    if (error != ErrorCode::Ok) return error;
    *text = forged.text;
    if (forged.failed) {
      *note = FileNote{forged.message, forged.file_name, forged.line_index};
      *has_note = true;
    }
  } else if (!declares) {
    CourtOutcome judged;
    ErrorCode error = hooks.judge_literals(run.allocator, path, *text, path_folder(path), is_main, &judged);
    if (error != ErrorCode::Ok) return error;
    *text = judged.text;
    *positions = judged.marks;
    if (judged.refused) {
      *note = FileNote{judged.message, judged.written, judged.line_index};
      *has_note = true;
    }
  }
  return ErrorCode::Ok;
}

// The file to read for `path`: the text file of the first substitution whose
// key is byte-equal to the real path of `path` (the path itself when it has
// none), else `path` (left in `*read_from`).
ErrorCode substituted_source(AllocatorRef allocator, const LoadedProgram& program, std::string_view path,
                             std::string_view* read_from) {
  if (program.subst_keys.count == 0) return ErrorCode::Ok;
  std::string_view real;
  if (ErrorCode error = real_or_given_path(allocator, path, &real); error != ErrorCode::Ok) return error;
  for (uint32_t k = 0; k < program.subst_keys.count && k < program.subst_files.count; ++k) {
    if (program.subst_keys[k] == real) {
      *read_from = program.subst_files[k];
      break;
    }
  }
  return ErrorCode::Ok;
}

// Follows the load statements of a loaded file: each name it gives joins the
// pending list with its display name.
ErrorCode follow_loads(LoadRun& run, const SourceNode& root, std::string_view path, bool is_main) {
  ArenaList<SourceNode> statements;
  ErrorCode error = collect_load_statements(run.allocator, root, statements);
  if (error != ErrorCode::Ok) return error;
  std::string_view folder = path_folder(path);
  for (const SourceNode& statement : statements) {
    std::string_view name = load_statement_name(statement);
    if (name.empty()) continue;
    PendingFile next;
    if ((error = resolve_load_target(run.allocator, name, folder, is_main, &next.path)) != ErrorCode::Ok) return error;
    if ((error = name_loaded_file(run.allocator, name, folder, is_main, next.path, run.current, &next.display_name)) !=
        ErrorCode::Ok)
      return error;
    if (!run.program.resolutions.push(run.allocator, LoadResolution{name, folder, next.path, uint8_t(is_main)}))
      return ErrorCode::OutOfMemory;
    run.pending.push_back(next);
  }
  return ErrorCode::Ok;
}

// Loads one pending file. Files that cannot be read or parsed are counted and
// skipped; only running out of memory is an error.
ErrorCode load_one(LoadRun& run, size_t index) {
  AllocatorRef allocator = run.allocator;
  LoadedProgram& program = run.program;
  const FrontEndHooks& hooks = front_end_hooks();
  const PendingFile entry = run.pending[index];
  const bool is_main = index == 0;
  const std::string_view path = entry.path;

  std::string identity;
  ErrorCode error = folded_identity(allocator, path, &identity);
  if (error != ErrorCode::Ok) return error;
  if (!run.visited.insert(identity).second) return ErrorCode::Ok;

  Clock::time_point read_start = Clock::now();
  std::string_view read_from = path;
  if ((error = substituted_source(allocator, program, path, &read_from)) != ErrorCode::Ok) return error;
  std::string_view text;
  if (is_main && program.main_text_present) {
    text = program.main_text;
  } else {
    FileText read = read_whole_file(allocator, read_from, kMaxSourceFileBytes);
    if (read.error == ErrorCode::OutOfMemory) return read.error;
    if (read.error != ErrorCode::Ok) {
      if (!program.as_written) report_unread_file(path, read.error);
      ++run.unread;
      return ErrorCode::Ok;
    }
    text = read.text;
  }
  hooks.add_read_time(nanoseconds_since(read_start));
  const std::string_view read_text = text;

  const bool vantra = is_vantra_path(path);
  PositionTable declared_positions;
  FileNote note;
  bool has_note = false;
  if (program.vantra_front_end && vantra && !program.as_written) {
    error = prepare_declared_languages(run, path, is_main, &text, &declared_positions, &note, &has_note);
    if (error != ErrorCode::Ok) return error;
  }

  if (find_unclosed_literal(text).found) ++program.unclosed_files;
  probe_implicit_syntax_file(run, path);

  Clock::time_point parse_start = Clock::now();
  if (is_main) main_is_vantra.store(vantra ? 1 : 0);
  ParsedSource parsed;
  PositionTable rewriter_positions;
  std::string_view parse_text = text;
  if (program.vantra_front_end && vantra) {
    BlockRewrite rewrite;
    if ((error = hooks.rewrite_blocks(allocator, text, path, &rewrite)) != ErrorCode::Ok) return error;
    if (rewrite.rewritten) {
      parse_text = rewrite.text;
      parsed = parse_zuze_source(allocator, run.parser, rewrite.text, true);
      rewriter_positions = rewrite.positions;
    } else {
      parsed = parse_zuze_source(allocator, run.parser, text, true);
    }
  } else {
    parsed = parse_zuze_source(allocator, run.parser, text, vantra);
  }
  if (!parsed.parsed) {
    // Without a tree nothing of the file can run: it counts like a file that
    // does not scan, so the run refuses the program instead of losing it.
    if (!program.as_written) write_stderr(unparsed_file_note(path, parsed, parse_text));
    ++program.unclosed_files;
    return ErrorCode::Ok;
  }
  hooks.add_parse_time(nanoseconds_since(parse_start));

  PositionTable positions = rewriter_positions;
  if (program.vantra_front_end) {
    error = combine_position_tables(allocator, declared_positions, rewriter_positions, &positions);
    if (error == ErrorCode::Ok) {
      parsed.positions = positions.items;
      parsed.position_count = positions.count;
      error = hooks.lower_dialect_file(allocator, run.parser, &parsed, parsed.text, path, positions, vantra);
    }
    if (error != ErrorCode::Ok) {
      if (parsed.tree) ts_tree_delete(parsed.tree);
      return error;
    }
    positions = PositionTable{parsed.positions, parsed.position_count};
    if (has_note) hooks.put_file_note(path, note);
  }

  LoadedTree tree{parsed.tree, parsed.text};
  if (!program.trees.push(allocator, tree)) {
    ts_tree_delete(parsed.tree);
    return ErrorCode::OutOfMemory;
  }
  LoadedFile file{SourceNode{ts_tree_root_node(parsed.tree), parsed.text}};
  if (!program.files.push(allocator, file) || !program.read_texts.push(allocator, read_text) ||
      !program.positions.push(allocator, positions) || !program.paths.push(allocator, path) ||
      !program.display_names.push(allocator, entry.display_name)) {
    return ErrorCode::OutOfMemory;
  }
  return follow_loads(run, file.root, path, is_main);
}

}  // namespace

void report_unread_file(std::string_view path, ErrorCode error) {
  std::string note = "note: could not read ";
  note += path;
  note += " (";
  note += error_name(error);
  note += ")\n";
  write_stderr(note);
}

void release_loaded_trees(LoadedProgram& program) {
  for (LoadedTree& tree : program.trees) {
    if (tree.tree) ts_tree_delete(tree.tree);
    tree.tree = nullptr;
  }
}

ErrorCode load_program(AllocatorRef allocator, TSParser* parser, std::string_view main_path, LoadedProgram& program,
                       bool quiet, const std::string_view* known_paths, uint32_t known_count) {
  LoadRun run{allocator, parser, program, ".", {}, {}, {}, 0};
  begin_load_number();
  PendingFile main_file;
  if (!copy_text(allocator, main_path, &main_file.path)) return ErrorCode::OutOfMemory;
  main_file.display_name = main_file.path;
  run.pending.push_back(main_file);
  std::string_view current;
  ErrorCode error = current_folder(allocator, &current);
  if (error == ErrorCode::OutOfMemory) return error;
  if (error == ErrorCode::Ok) run.current = current;

  for (uint32_t k = 0; k < known_count; ++k) {
    if (program.seeds_folded) {
      run.visited.insert(std::string(known_paths[k]));
      continue;
    }
    std::string identity;
    if ((error = folded_identity(allocator, known_paths[k], &identity)) != ErrorCode::Ok) return error;
    run.visited.insert(identity);
  }

  for (size_t index = 0; index < run.pending.size(); ++index) {
    if ((error = load_one(run, index)) != ErrorCode::Ok) break;
  }
  program.unread_files += run.unread;
  if (error == ErrorCode::Ok && !quiet && run.unread > 0) {
    write_stderr("note: " + std::to_string(run.unread) + " loaded file(s) could not be read\n");
  }
  return error;
}

}  // namespace vesk
