/*
 * Walks a program that is about to be refused and prints the error lines that explain why.
 * `refuse_unscannable_program` looks for an unclosed literal in the main file and, if there is
 * one, reports only that; otherwise `zuze_compat_check_file` parses the file, tries each load in
 * turn and calls itself for the files it finds. The writer and the set of visited paths are shared
 * by the whole walk. A loaded file's lines come out before the syntax error line of the file that
 * loads it, and buffered output is flushed before the process ends.
 */
#include "front/scan_check.h"

#include <cstdlib>

#include <unistd.h>

#include "platform/stderr_lock.h"

#include "front/load_program.h"
#include "front/source_scan.h"
#include "platform/files.h"

namespace vesk {

namespace {

// At most this many ancestors of a load statement are looked at for the
// control structure it stands in.
constexpr uint32_t kMaxAncestors = 256;

// Writes the pieces one after another; the first error stops it.
ErrorCode put_all(Writer& writer, std::initializer_list<std::string_view> pieces) {
  for (std::string_view piece : pieces) {
    ErrorCode error = writer_write(writer, piece);
    if (error != ErrorCode::Ok) return error;
  }
  return ErrorCode::Ok;
}

// The code and missing word for a load inside an unclosed control structure,
// found among the statement's ancestors; empty code when there is none.
struct ControlStructure {
  std::string_view code;
  std::string_view missing;
};

// Climbs from the statement's parent, so the innermost structure decides: a load in an `if` inside
// a `for` gives C3, not C5. Reaching the root, or the ancestor limit, gives the empty code, which
// the caller turns into a plain syntax error.
ControlStructure enclosing_control_structure(const SourceNode& statement) {
  SourceNode at = node_parent_with_source(statement);
  for (uint32_t seen = 0; seen < kMaxAncestors && !ts_node_is_null(at.node); ++seen) {
    std::string_view type = node_type_name(at);
    if (type == "if_statement") return {"C3", "'ok'"};
    if (type == "while_statement") return {"C4", "'end'"};
    if (type == "for_statement") return {"C5", "next"};
    if (type == "source_file") break;
    at = node_parent_with_source(at);
  }
  return {};
}

// Deletes a tree on every way out.
struct TreeHolder {
  TSTree* tree;
  ~TreeHolder() {
    if (tree) ts_tree_delete(tree);
  }
};

}  // namespace

ErrorCode zuze_scan_error_line(Writer& writer, uint32_t line, bool is_string, std::string_view display_name,
                               bool called_from_other) {
  ErrorCode error = put_all(writer, {is_string ? "Error (S1) In file: " : "Error (S2) In file: ", display_name, " \n",
                                   "In Line (", std::to_string(line), ") ",
                                   is_string ? "Literal not closed" : "Unclosed comment", " \n"});
  // Written only if the lines before it went out, so the first write error is the one returned.
  if (error == ErrorCode::Ok && called_from_other) error = writer_write(writer, "Called from other source code file");
  return error;
}

ErrorCode zuze_syntax_error_line(Writer& writer, std::string_view display_name, uint32_t line) {
  return put_all(writer, {"\n", display_name, " Line (", std::to_string(line), ") Error (C27) : Syntax Error!\n"});
}

void note_refused_unscannable() {
  write_stderr("refused: the file does not scan (an unclosed literal or comment), and Ziri runs nothing then "
                    "either\n");
}

void note_refused_unopenable_load() {
  write_stderr("refused: a load names a file that cannot be opened or does not scan, and Ziri runs nothing "
                    "then either\n");
}

ScanCheckResult zuze_compat_check_file(AllocatorRef allocator, TSParser* parser, std::string_view path,
                                       std::string_view display_name, bool top, std::string_view current,
                                       FoldedPathSet& visited, Writer& writer) {
  // Starts as no error and nothing shown; the early returns below for an unreadable or unparsed
  // file hand back just that, and the loading file then adds no line for it.
  ScanCheckResult result;
  FileText read = read_whole_file(allocator, path, kMaxSourceFileBytes);
  if (read.error != ErrorCode::Ok) return result;
  // The main file skips this step because `refuse_unscannable_program` has already scanned it.
  if (!top) {
    if (path.size() > 4 && path.ends_with(".vesk") && starts_with_declaration(read.text)) return result;
    UnclosedLiteral open = find_unclosed_literal(read.text);
    if (open.found) {
      // A file that does not scan is not parsed, so its own loads are not followed. `errors_shown`
      // makes the loading file add its syntax error line.
      result.error = zuze_scan_error_line(writer, open.line, open.is_string, display_name, true);
      result.errors_shown = true;
      return result;
    }
  }
  ParsedSource parsed = parse_zuze_source(allocator, parser, read.text, path.size() > 4 && path.ends_with(".vesk"));
  if (!parsed.parsed) return result;
  TreeHolder holder{parsed.tree};
  // The root is paired with `parsed.text`, not `read.text`, since the tree may have been built
  // from the lowered copy.
  SourceNode root{ts_tree_root_node(parsed.tree), parsed.text};

  std::string_view folder = path_folder(path);
  ArenaList<SourceNode> statements;
  if ((result.error = collect_load_statements(allocator, root, statements)) != ErrorCode::Ok) return result;
  uint32_t errors = 0;
  for (const SourceNode& statement : statements) {
    std::string_view name = load_statement_name(statement);
    // A load without a usable name is passed over and adds nothing to the count.
    if (name.empty()) continue;
    uint32_t line = ts_node_start_point(statement.node).row + 1;
    std::string_view resolved;
    if ((result.error = resolve_load_target(allocator, name, folder, top, &resolved)) != ErrorCode::Ok) return result;
    if (!path_exists(resolved)) {
      result.error = put_all(writer, {"\n\nError (E9) : Can't open file ", name, " \n"});
      if (result.error != ErrorCode::Ok) return result;
      // The load that failed is reported a second time as the parse error it leads to, worded by
      // the structure around it. The two reports count as one error.
      ControlStructure control = enclosing_control_structure(statement);
      if (control.code.empty()) {
        result.error = zuze_syntax_error_line(writer, display_name, line);
      } else {
        result.error = put_all(writer, {"\n", display_name, " Line (", std::to_string(line), ") Error (", control.code,
                                      ") : Unclosed control structure, ", control.missing, " is missing\n"});
      }
      if (result.error != ErrorCode::Ok) return result;
      ++errors;
      continue;
    }
    std::string key;
    if ((result.error = folded_identity(allocator, resolved, &key)) != ErrorCode::Ok) return result;
    // The key goes in before the recursion, so files that load each other do not recurse without
    // end. A later load of the same file is skipped, and its errors are not shown or counted
    // again.
    if (!visited.insert(key).second) continue;
    std::string_view loaded_name;
    if ((result.error = name_loaded_file(allocator, name, folder, top, resolved, current, &loaded_name)) !=
        ErrorCode::Ok)
      return result;
    ScanCheckResult loaded =
        zuze_compat_check_file(allocator, parser, resolved, loaded_name, false, current, visited, writer);
    if (loaded.error != ErrorCode::Ok) {
      result.error = loaded.error;
      return result;
    }
    // However many errors the loaded file showed, it counts once here: one missing file and one
    // loaded file with three errors give "errors count : 2".
    if (loaded.errors_shown) {
      if ((result.error = zuze_syntax_error_line(writer, display_name, line)) != ErrorCode::Ok) return result;
      ++errors;
    }
  }
  if (errors != 0) {
    result.error = put_all(writer, {"\n", display_name, " errors count : ", std::to_string(errors), " \n"});
  }
  result.errors_shown = errors != 0;
  return result;
}

void refuse_unscannable_program(AllocatorRef allocator, TSParser* parser, std::string_view program_path) {
  // Static storage keeps the 16 KiB off the stack; the function ends the process, so the buffer is
  // used by one walk only.
  static char buffer[16 * 1024];
  Writer writer = make_fd_writer(1, buffer, sizeof buffer);
  std::string_view current;
  if (current_folder(allocator, &current) != ErrorCode::Ok) current = ".";
  FoldedPathSet visited;
  std::string key;
  // The main file counts as visited from the start, so a load that leads back to it is not checked
  // as a loaded file.
  if (folded_identity(allocator, program_path, &key) == ErrorCode::Ok) visited.insert(key);

  FileText read = read_whole_file(allocator, program_path, kMaxSourceFileBytes);
  if (read.error == ErrorCode::Ok) {
    UnclosedLiteral open = find_unclosed_literal(read.text);
    if (open.found) {
      (void)zuze_scan_error_line(writer, open.line, open.is_string, program_path, false);
      (void)writer_flush(writer);
      note_refused_unscannable();
      std::_Exit(1);
    }
  }
  (void)zuze_compat_check_file(allocator, parser, program_path, program_path, true, current, visited, writer);
  (void)writer_flush(writer);
  note_refused_unopenable_load();
  // `_Exit` runs no destructors and flushes no streams, which is why the writer is flushed by hand
  // above. Flushing before the note also puts the error lines out first.
  std::_Exit(1);
}

}  // namespace vesk
