// The `fmt` command: options, the per-file pipeline and its three modes.
#include "fmt/fmt_command.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "fmt/dialect_surface.h"
#include "fmt/fmt.h"
#include "fmt/fmt_node.h"
#include "fmt/passes.h"
#include "fmt/printer.h"
#include "fmt/syntax_copy.h"
#include "fmt/verify.h"
#include "front/front_end_hooks.h"
#include "front/load_targets.h"
#include "front/parse_source.h"
#include "front/source_scan.h"
#include "grammar/language.h"
#include "front/vantra/vantra.h"
#include "platform/arena.h"
#include "platform/arena_list.h"
#include "platform/files.h"
#include "platform/page_allocator.h"
#include "platform/stack_thread.h"
#include "platform/stderr_lock.h"
#include "platform/writer.h"

namespace vesk {

namespace {

constexpr uint64_t kFmtOutputBuffer = 65536;

// The run's state, shared by the thread that waits and the formatter thread.
struct FmtRun {
  Arena arena;                        // the command arena: arguments, parser-wide buffers
  const char* const* args = nullptr;  // the words after `fmt`
  uint32_t count = 0;
  int exit_code = 0;
};

struct FormatOptions {
  ArenaList<std::string_view> files;
  bool write = false;
  bool check = false;
};

// A line on standard error under the lock, from pieces.
void stderr_line(std::initializer_list<std::string_view> pieces) {
  StderrLock lock;
  for (std::string_view piece : pieces) writer_write(lock.writer(), piece);
  writer_write_byte(lock.writer(), '\n');
}

// "<prefix><ErrorName>", then ": " and the detail when there is one.
void error_line(std::string_view prefix, ErrorCode error) {
  std::string_view detail = fmt_error_detail();
  if (detail.empty()) {
    stderr_line({prefix, error_name(error)});
  } else {
    stderr_line({prefix, error_name(error), ": ", detail});
  }
}

// The pages of a file's arena: page memory whose blocks of 2 MiB and more
// ask for huge pages. A large file's trees take hundreds of megabytes, each
// byte written about once; with small pages the page faults alone took much
// of the formatter's time. The advice is only a hint: when the system
// ignores it nothing changes but speed.
constexpr uint64_t kHugePageBytes = 2097152;

void advise_huge_pages(void* block, uint64_t length) {
  if (block != nullptr && length >= kHugePageBytes) madvise(block, length, MADV_HUGEPAGE);
}

void* huge_page_alloc(void*, uint64_t length, uint8_t log2_align, uintptr_t) {
  void* block = page_allocator().alloc(length, log2_align);
  advise_huge_pages(block, length);
  return block;
}

bool huge_page_resize(void*, void* block, uint64_t length, uint8_t log2_align, uint64_t new_length, uintptr_t) {
  if (!page_allocator().resize(block, length, new_length, log2_align)) return false;
  if (new_length > length) advise_huge_pages(block, new_length);
  return true;
}

void* huge_page_remap(void*, void* block, uint64_t length, uint8_t log2_align, uint64_t new_length, uintptr_t) {
  void* moved = page_allocator().remap(block, length, new_length, log2_align);
  if (new_length > length) advise_huge_pages(moved, new_length);
  return moved;
}

void huge_page_free(void*, void* block, uint64_t length, uint8_t log2_align, uintptr_t) {
  page_allocator().free(block, length, log2_align);
}

constexpr AllocatorHooks kHugePageHooks = {huge_page_alloc, huge_page_resize, huge_page_remap, huge_page_free};

AllocatorRef file_pages() { return AllocatorRef{nullptr, &kHugePageHooks}; }

// The syntax tree of one file while the formatter holds it.
struct HeldTree {
  AllocatorRef arena;
  ParsedSource parsed;
  ~HeldTree() {
    if (parsed.tree != nullptr) ts_tree_delete(parsed.tree);
  }
};

std::string_view copy_into(AllocatorRef arena, std::string_view a, std::string_view b, std::string_view c) {
  uint64_t length = a.size() + b.size() + c.size();
  auto* bytes = static_cast<char*>(arena.alloc(length ? length : 1, 0));
  if (bytes == nullptr) return std::string_view();
  // An empty piece may have no bytes at all (a null pointer).
  if (!a.empty()) std::memcpy(bytes, a.data(), a.size());
  if (!b.empty()) std::memcpy(bytes + a.size(), b.data(), b.size());
  if (!c.empty()) std::memcpy(bytes + a.size() + b.size(), c.data(), c.size());
  return std::string_view(bytes, length);
}

// A Vantra text as the compiler reads it: its block syntax rewritten (every
// line kept), parsed verbatim. A layout refusal of the rewriter makes the
// file unprintable, with the refusal as detail.
ErrorCode parse_vantra(AllocatorRef arena, TSParser* parser, std::string_view text, std::string_view path,
                       HeldTree& held, BlockRewrite& rewrite) {
  if (ErrorCode error = rewrite_blocks(arena, text, path, &rewrite); error != ErrorCode::Ok) return error;
  if (!rewrite.rewritten) {
    FileRefusal refusal;
    if (find_file_refusal(path, &refusal)) {
      std::string_view detail = copy_into(arena, refusal.cause, " ", refusal.written);
      if (detail.empty()) return ErrorCode::OutOfMemory;
      set_fmt_error_detail(detail);
      return ErrorCode::Unprintable;
    }
  }
  std::string_view source = rewrite.rewritten ? rewrite.text : text;
  held.parsed = parse_zuze_source(arena, parser, source, true);
  return ErrorCode::Ok;
}

// The `of` annotations of a Vantra file as the compiler reads them when it
// runs the file: the court removes them from the text before anything else
// reads it. The file's declared languages are found from its load lines
// beside it, as for a main file; nothing is forged or judged. A file the
// court refuses, or whose text it would change beyond its annotations (a
// literal of a declared language), is unprintable. A file that declares a
// language is read as written, as the compiler reads a main one.
ErrorCode read_of(AllocatorRef arena, std::string_view text, std::string_view path, OfReading* out) {
  *out = OfReading{};
  out->text = text;
  if (starts_with_declaration(text)) return ErrorCode::Ok;
  if (ErrorCode error = front_end_hooks().read_of_annotations(arena, text, path_folder(path), true, out);
      error != ErrorCode::Ok) {
    return error;
  }
  if (out->refused) {
    std::string_view detail = copy_into(arena, out->note.message, " ", out->note.written);
    if (detail.empty()) return ErrorCode::OutOfMemory;
    set_fmt_error_detail(detail);
    return ErrorCode::Unprintable;
  }
  if (out->rewritten) {
    set_fmt_error_detail("the court of a declared language would rewrite a literal or a name of this file");
    return ErrorCode::Unprintable;
  }
  return ErrorCode::Ok;
}

// Whether the canonical text reads the same `of` annotations, in the same
// order, over the same declared languages (its load lines are printed anew).
ErrorCode check_of_again(AllocatorRef arena, const OfReading& before, std::string_view canonical,
                         std::string_view path) {
  if (before.language_count == 0) return ErrorCode::Ok;
  OfReading after;
  if (ErrorCode error = front_end_hooks().read_of_annotations(arena, canonical, path_folder(path), true, &after);
      error != ErrorCode::Ok) {
    return error;
  }
  bool same = after.language_count == before.language_count && !after.refused && !after.rewritten &&
              after.record_count == before.record_count && !starts_with_declaration(canonical);
  for (uint32_t i = 0; same && i < before.record_count; i++) {
    same = after.records[i].parameter == before.records[i].parameter &&
           after.records[i].language == before.records[i].language;
  }
  if (same) return ErrorCode::Ok;
  set_fmt_error_detail("the canonical text would not read the same `of` annotations");
  return ErrorCode::Unprintable;
}

// The dialect's record and maybe lines of the file. Its `else` operators
// and map literals the lowering finds in the text as written (the rewritten
// `or` and commas stand where the file has `else` and colons).
ErrorCode read_dialect_marks(std::string_view path, FmtDialectLines* out) {
  const DialectMarks* marks = find_dialect_marks(path);
  if (marks == nullptr) return ErrorCode::Ok;
  out->record_lines = marks->record_lines.data();
  out->record_line_count = static_cast<uint32_t>(marks->record_lines.size());
  out->maybe_lines = marks->maybe_lines.data();
  out->maybe_line_count = static_cast<uint32_t>(marks->maybe_lines.size());
  return ErrorCode::Ok;
}

// Steps 6 to 12 over the tree and text of step 5.
ErrorCode lower_and_print(AllocatorRef arena, TSParser* parser, HeldTree& held, std::string_view text,
                          std::string_view written, bool vantra,
                          const FmtDialectLines* dialect, uint64_t output_limit, std::string_view* canonical) {
  InsertedSpans inserted;
  if (text.data() == held.parsed.text.data()) {
    if (ErrorCode error = make_inserted_spans(arena, held.parsed.positions, held.parsed.position_count, &inserted);
        error != ErrorCode::Ok) {
      return error;
    }
  }
  inserted.written = written;
  PlainSyntaxNode* copy = nullptr;
  ErrorCode copied = copy_syntax_tree(arena, ts_tree_root_node(held.parsed.tree), text, 0, &copy);
  // Nothing reads the parser's tree past its copy: its memory goes back
  // before the document tree is made.
  ts_tree_delete(held.parsed.tree);
  held.parsed.tree = nullptr;
  if (copied != ErrorCode::Ok) return copied;
  FmtNode* root = nullptr;
  ErrorCode lowered = lower_copied_file(arena, parser, copy, text, vantra, &root, &inserted);
  if (lowered != ErrorCode::Ok) return lowered;
  // A Vantra definition ends at its `end`, so its tree is nested as
  // written: the passes that nest what follows a Ziri definition, and move
  // the comments around its unwritten end, would change what it holds.
  if (!vantra) {
    if (ErrorCode error = lift_private_sections(arena, root, 0); error != ErrorCode::Ok) return error;
    if (ErrorCode error = attach_following_statements(arena, root, 0); error != ErrorCode::Ok) return error;
    FmtNodeList* hoisted = nullptr;
    if (ErrorCode error = hoist_trailing_comment_lines(arena, root->body, &hoisted); error != ErrorCode::Ok) {
      return error;
    }
    root->body = hoisted;
    sink_trailing_comments(root->body);
  }
  FmtPrinter printer = make_fmt_printer(arena, vantra);
  printer.dialect = dialect;
  printer.limit = output_limit;
  if (ErrorCode error = print_format_tree(printer, root->body, 0); error != ErrorCode::Ok) return error;
  return finish_canonical_text(printer, canonical);
}

}  // namespace

bool is_vantra_path(std::string_view path) { return path.size() >= 5 && path.ends_with(".vesk"); }

namespace {

// What one format read of its file, for the check of its output.
struct FmtReading {
  std::string_view read_text;   // the text formatted (a Vantra file's `of` annotations blanked)
  CommentList comments;         // the file's comments
  uint32_t error_line = 0;      // the first line the parser could not read (1-based; 0: none or unknown)
};

// The first line of the tree that holds a syntax error or a missing token.
uint32_t first_error_line(TSNode root) {
  TSNode node = root;
  for (;;) {
    if (ts_node_is_error(node) || ts_node_is_missing(node)) return ts_node_start_point(node).row + 1;
    bool descended = false;
    const uint32_t count = ts_node_child_count(node);
    for (uint32_t i = 0; i < count; i++) {
      TSNode child = ts_node_child(node, i);
      if (ts_node_has_error(child)) {
        node = child;
        descended = true;
        break;
      }
    }
    if (!descended) return ts_node_start_point(node).row + 1;
  }
}

// Steps 1 to 12 for one text: the canonical text, unchecked.
FmtOutcome format_unchecked(AllocatorRef arena, TSParser* parser, std::string_view text, std::string_view path,
                            uint64_t output_limit, FmtReading* reading) {
  FmtOutcome outcome;
  const bool vantra = is_vantra_path(path);
  HeldTree held{arena, {}};
  BlockRewrite rewrite;
  OfReading of;
  of.text = text;
  if (vantra) {
    outcome.error = read_of(arena, text, path, &of);
    if (outcome.error != ErrorCode::Ok) return outcome;
    // The annotations are blanks in the text read from here on (the same
    // length, so every offset stays); the printer writes them back.
    text = of.text;
    outcome.error = parse_vantra(arena, parser, text, path, held, rewrite);
    if (outcome.error != ErrorCode::Ok) return outcome;
  } else {
    held.parsed = parse_zuze_source(arena, parser, text, false);
  }
  if (!held.parsed.parsed || held.parsed.tree == nullptr) {
    outcome.parse_failed = true;
    outcome.error = ErrorCode::Shape;
    set_fmt_error_detail("the parser gave nothing");
    return outcome;
  }
  if (ts_node_has_error(ts_tree_root_node(held.parsed.tree))) {
    reading->error_line = first_error_line(ts_tree_root_node(held.parsed.tree));
    outcome.parse_failed = true;
    outcome.error = ErrorCode::Shape;
    set_fmt_error_detail("the parser reports an error in the file");
    return outcome;
  }
  reading->read_text = text;
  // A Ziri tree is of a same-length copy of the text: its comments are
  // read from the text as written. A Vantra tree is of the rewritten text.
  collect_comments(ts_tree_root_node(held.parsed.tree), vantra ? held.parsed.text : text, &reading->comments);
  std::string_view lowered = text;
  if (vantra) {
    // The compiler's reading: the within/using lift and the lifts after it.
    std::string_view source = held.parsed.text;
    outcome.error = lower_dialect_file(arena, parser, &held.parsed, source, path, rewrite.positions, true);
    if (outcome.error != ErrorCode::Ok) return outcome;
    lowered = held.parsed.text;
  } else {
    ParsedSource lifted = lift_within_using(arena, parser, held.parsed, false);
    held.parsed = lifted;
    if (held.parsed.text.size() != text.size()) lowered = held.parsed.text;
  }
  FmtDialectLines dialect;
  if (vantra) {
    outcome.error = check_dialect_surface(arena, held.parsed.tree, lowered);
    if (outcome.error == ErrorCode::Ok) outcome.error = build_line_table(arena, lowered, &dialect.lines);
    if (outcome.error == ErrorCode::Ok) outcome.error = read_dialect_marks(path, &dialect);
    if (outcome.error != ErrorCode::Ok) return outcome;
    dialect.of_records = of.records;
    dialect.of_record_count = of.record_count;
  }
  outcome.error = lower_and_print(arena, parser, held, lowered, text, vantra, vantra ? &dialect : nullptr,
                                  output_limit, &outcome.canonical);
  if (outcome.error == ErrorCode::Ok && vantra) outcome.error = check_of_again(arena, of, outcome.canonical, path);
  return outcome;
}

}  // namespace

FmtOutcome format_source_text(AllocatorRef arena, TSParser* parser, std::string_view text, std::string_view path,
                              uint64_t output_limit) {
  // Each format of the check runs in an arena of its own, freed once its
  // text and comments are kept, so that the two formats and the two
  // compiles never hold their trees at the same time.
  FmtReading reading;
  Arena first_arena = make_arena(file_pages());
  FmtOutcome outcome = format_unchecked(arena_allocator(first_arena), parser, text, path, output_limit, &reading);
  // The text as read is the caller's own unless the format changed it (a
  // Vantra file's `of` annotations blanked, in the arena that goes now).
  std::string read_text_copy;
  std::string_view read_text = reading.read_text;
  if (read_text.data() != text.data()) read_text = read_text_copy = reading.read_text;
  if (outcome.error == ErrorCode::Ok) {
    std::string_view canonical = outcome.canonical;
    if (FmtPrintedHook hook = fmt_printed_hook(); hook != nullptr) canonical = hook(arena_allocator(first_arena), canonical);
    outcome.canonical = copy_into(arena, canonical, "", "");
    if (outcome.canonical.empty() && !canonical.empty()) outcome.error = ErrorCode::OutOfMemory;
  } else {
    // The detail of a failure may live in the arena that goes now.
    std::string_view detail = copy_into(arena, fmt_error_detail(), "", "");
    set_fmt_error_detail(detail.size() == fmt_error_detail().size() ? detail : std::string_view());
  }
  arena_deinit(first_arena);
  if (outcome.error != ErrorCode::Ok || !fmt_verify_enabled()) return outcome;
  FmtReading again_reading;
  Arena again_arena = make_arena(file_pages());
  FmtOutcome again =
      format_unchecked(arena_allocator(again_arena), parser, outcome.canonical, path, output_limit, &again_reading);
  std::string again_read_text_copy;
  std::string_view again_read_text = again_reading.read_text;
  if (again_read_text.data() != outcome.canonical.data()) {
    again_read_text = again_read_text_copy = again_reading.read_text;
  }
  // The text the second format printed, kept only where it differs.
  std::string again_text;
  std::string_view again_canonical;
  if (again.error == ErrorCode::Ok) {
    if (again.canonical == outcome.canonical) {
      again_canonical = outcome.canonical;
    } else {
      again_text = again.canonical;
      again_canonical = again_text;
    }
  }
  arena_deinit(again_arena);
  set_fmt_error_detail(std::string_view());
  CanonicalCheck check;
  check.path = path;
  check.read_text = read_text;
  check.comments = &reading.comments;
  check.canonical = outcome.canonical;
  check.again_error = again.error;
  check.again_parse_failed = again.parse_failed;
  check.again_error_line = again_reading.error_line;
  check.again_canonical = again_canonical;
  check.again_read_text = again_read_text;
  check.again_comments = &again_reading.comments;
  outcome.error = check_canonical_text(arena, parser, check);
  if (outcome.error != ErrorCode::Ok) outcome.canonical = std::string_view();
  return outcome;
}

void print_fmt_usage() {
  StderrLock lock;
  writer_write(lock.writer(),
               "usage: vesk fmt <file.vesk>              print the canonical text\n"
               "       vesk fmt --write <file.vesk>...   rewrite each file with it (replaced whole, or not at all)\n"
               "       vesk fmt --check <file.vesk>...   exit 1 if any file is not canonical\n");
}

namespace {

// The file the temporary file replaces: the argument, or the end of the
// chain of symbolic links it names (the links stay).
ErrorCode replaced_path(AllocatorRef arena, std::string_view file, std::string_view* out) {
  struct stat info;
  std::string_view terminated = copy_into(arena, file, std::string_view("\0", 1), "");
  if (terminated.empty()) return ErrorCode::OutOfMemory;
  if (lstat(terminated.data(), &info) != 0) return error_from_errno(errno);
  if (!S_ISLNK(info.st_mode)) {
    *out = file;
    return ErrorCode::Ok;
  }
  return real_path(arena, file, out);
}

void remove_file(std::string_view terminated) { unlink(terminated.data()); }

FmtReplaceHook replace_hook = nullptr;

// What `--write` knows of a file when it read it: enough to tell, before the
// rename, whether it is still the file read.
struct ReadIdentity {
  bool known = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  struct timespec modified = {};
};

ReadIdentity identity_of(const struct stat& info) {
  return ReadIdentity{true, info.st_dev, info.st_ino, info.st_size, info.st_mtim};
}

bool same_identity(const ReadIdentity& a, const ReadIdentity& b) {
  return a.known && b.known && a.device == b.device && a.inode == b.inode && a.size == b.size &&
         a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec;
}

// Whether the file at `target_z` is still the one read as `read_text`: the
// same file (device and inode), size and time of last change, and, since a
// time may be too coarse to show a change made within its tick, the same
// bytes.
bool still_the_file_read(AllocatorRef arena, std::string_view target_z, const ReadIdentity& read_identity,
                         std::string_view read_text) {
  struct stat now;
  if (stat(target_z.data(), &now) != 0) return false;
  if (!same_identity(read_identity, identity_of(now))) return false;
  std::string_view target = target_z.substr(0, target_z.size() - 1);
  FileText again = read_whole_file(arena, target, kFmtFileLimit);
  return again.error == ErrorCode::Ok && again.text == read_text;
}

// A temporary file in the folder of `target`: "<target>.fmt-tmp.<16 hex
// digits>", the digits random, made with O_EXCL and O_NOFOLLOW, so that it
// is new and no earlier run (nor a link planted under its name) can have it.
// A name that exists is drawn again.
ErrorCode make_temporary(AllocatorRef arena, std::string_view target, std::string_view* temp_z, int* fd) {
  for (int attempt = 0; attempt < 64; ++attempt) {
    uint64_t bits = 0;
    if (getentropy(&bits, sizeof bits) != 0) return error_from_errno(errno);
    char digits[17];
    for (int k = 0; k < 16; ++k) digits[k] = "0123456789abcdef"[(bits >> (4 * k)) & 15];
    digits[16] = '\0';
    std::string_view name = copy_into(arena, target, ".fmt-tmp.", std::string_view(digits, 17));
    if (name.empty()) return ErrorCode::OutOfMemory;
    int made = open(name.data(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (made >= 0) {
      *temp_z = name;
      *fd = made;
      return ErrorCode::Ok;
    }
    if (errno != EEXIST) return error_from_errno(errno);
  }
  return ErrorCode::PathAlreadyExists;
}

// How a `--write` of one file ended.
enum class WriteOutcome : uint8_t {
  written,
  not_writable,   // the user may not write the file: it stays
  owner_kept,     // the temporary file could not take the file's owner and group: the file stays
  changed,        // the file changed since it was read: it stays
};

// Writes the canonical text to a new temporary file beside the file (the
// end of its chain of links), gives it the file's owner, group and mode,
// and renames it onto the file, when the file is still the one read. A file
// the user may not write, whose owner cannot be kept, or that changed is
// left alone (`outcome`); a failure to create, write or rename is the run's
// end. The temporary file never outlives the call.
ErrorCode write_through_temporary(AllocatorRef arena, std::string_view file, std::string_view canonical,
                                  const ReadIdentity& read_identity, std::string_view read_text,
                                  WriteOutcome* outcome) {
  *outcome = WriteOutcome::written;
  std::string_view target;
  if (ErrorCode error = replaced_path(arena, file, &target); error != ErrorCode::Ok) return error;
  std::string_view target_z = copy_into(arena, target, std::string_view("\0", 1), "");
  if (target_z.empty()) return ErrorCode::OutOfMemory;
  struct stat info;
  if (stat(target_z.data(), &info) != 0) return error_from_errno(errno);
  // The rename needs only the folder: a file its user may not write would
  // be replaced all the same. A file no one may write (the superuser could)
  // is read-only on purpose and stays too.
  if ((info.st_mode & 0222) == 0 || faccessat(AT_FDCWD, target_z.data(), W_OK, AT_EACCESS) != 0) {
    *outcome = WriteOutcome::not_writable;
    return ErrorCode::Ok;
  }
  std::string_view temp_z;
  int fd = -1;
  if (ErrorCode error = make_temporary(arena, target, &temp_z, &fd); error != ErrorCode::Ok) return error;
  struct stat made;
  ErrorCode error = fstat(fd, &made) == 0 ? ErrorCode::Ok : error_from_errno(errno);
  // Owner and group first: a change of owner may clear the mode's set-id bits.
  if (error == ErrorCode::Ok && (made.st_uid != info.st_uid || made.st_gid != info.st_gid) &&
      fchown(fd, info.st_uid, info.st_gid) != 0) {
    *outcome = WriteOutcome::owner_kept;
  }
  if (error == ErrorCode::Ok && *outcome == WriteOutcome::written && fchmod(fd, info.st_mode & 07777) != 0) {
    error = error_from_errno(errno);
  }
  if (error == ErrorCode::Ok && *outcome == WriteOutcome::written) error = write_all(fd, canonical.data(), canonical.size());
  if (error == ErrorCode::Ok && *outcome == WriteOutcome::written && fsync(fd) != 0) error = error_from_errno(errno);
  if (close(fd) != 0 && error == ErrorCode::Ok) error = error_from_errno(errno);
  if (error == ErrorCode::Ok && *outcome == WriteOutcome::written) {
    if (replace_hook != nullptr) replace_hook(file);
    if (!still_the_file_read(arena, target_z, read_identity, read_text)) *outcome = WriteOutcome::changed;
  }
  if (error == ErrorCode::Ok && *outcome == WriteOutcome::written && rename(temp_z.data(), target_z.data()) != 0) {
    error = error_from_errno(errno);
  }
  if (error != ErrorCode::Ok || *outcome != WriteOutcome::written) remove_file(temp_z);
  return error;
}

// Step 2 of the options: a usage error, or the options.
bool read_options(FmtRun& run, FormatOptions& options, bool* out_of_memory) {
  AllocatorRef arena = arena_allocator(run.arena);
  *out_of_memory = false;
  for (uint32_t i = 0; i < run.count; i++) {
    std::string_view word = run.args[i];
    if (word == "--write") {
      options.write = true;
    } else if (word == "--check") {
      options.check = true;
    } else if (!options.files.push(arena, word)) {
      *out_of_memory = true;
      return false;
    }
  }
  if (options.files.count == 0 || (options.write && options.check)) return false;
  if (!options.write && !options.check && options.files.count != 1) return false;
  return true;
}

// One file, steps 1 to 16. False when the run must end (a fatal error,
// already reported).
bool format_one_file(FmtRun& run, const FormatOptions& options, TSParser* parser, Writer& output,
                     std::string_view file) {
  Arena file_arena = make_arena(file_pages());
  AllocatorRef arena = arena_allocator(file_arena);
  bool go_on = true;
  // The file's identity before its bytes: a change made while they are
  // read shows at the check before the rename.
  ReadIdentity read_identity;
  if (options.write) {
    struct stat info;
    std::string_view file_z = copy_into(arena, file, std::string_view("\0", 1), "");
    if (!file_z.empty() && stat(file_z.data(), &info) == 0) read_identity = identity_of(info);
  }
  FileText read = read_whole_file(arena, file, kFmtFileLimit);
  set_fmt_error_detail(std::string_view());
  if (read.error != ErrorCode::Ok) {
    ErrorCode error = read.error == ErrorCode::FileTooBig ? ErrorCode::StreamTooLong : read.error;
    stderr_line({"vesk fmt: could not read ", file, " (", error_name(error), ")"});
    run.exit_code = 1;
  } else {
    FmtOutcome outcome = format_source_text(arena, parser, read.text, file);
    if (outcome.error != ErrorCode::Ok) {
      if (outcome.parse_failed) {
        stderr_line({"vesk fmt: ", file, ": ", fmt_error_detail(), "; nothing printed"});
      } else {
        std::string_view prefix = copy_into(arena, "vesk fmt: ", file, ": ");
        error_line(prefix.empty() ? std::string_view("vesk fmt: ") : prefix, outcome.error);
      }
      run.exit_code = 1;
    } else if (options.check) {
      if (outcome.canonical != read.text) {
        stderr_line({"vesk fmt: ", file, " is not canonical"});
        run.exit_code = 1;
      }
    } else if (options.write) {
      if (outcome.canonical != read.text) {
        WriteOutcome written = WriteOutcome::written;
        ErrorCode error = write_through_temporary(arena, file, outcome.canonical, read_identity, read.text, &written);
        if (error != ErrorCode::Ok) {
          error_line("vesk fmt: ", error);
          run.exit_code = 1;
          go_on = false;
        } else if (written == WriteOutcome::not_writable) {
          stderr_line({"vesk fmt: ", file, ": AccessDenied"});
          run.exit_code = 1;
        } else if (written == WriteOutcome::owner_kept) {
          stderr_line({"vesk fmt: ", file, ": its owner and group cannot be kept (AccessDenied); not written"});
          run.exit_code = 1;
        } else if (written == WriteOutcome::changed) {
          stderr_line({"vesk fmt: ", file, " changed while it was formatted; not written"});
          run.exit_code = 1;
        }
      }
    } else {
      ErrorCode error = writer_write(output, outcome.canonical);
      if (error == ErrorCode::Ok) error = writer_flush(output);
      if (error != ErrorCode::Ok) {
        error_line("vesk fmt: ", error);
        run.exit_code = 1;
        go_on = false;
      }
    }
  }
  arena_deinit(file_arena);
  return go_on;
}

void format_files(void* context) {
  FmtRun& run = *static_cast<FmtRun*>(context);
  FormatOptions options;
  bool out_of_memory = false;
  if (!read_options(run, options, &out_of_memory)) {
    if (out_of_memory) {
      set_fmt_error_detail(std::string_view());
      error_line("vesk fmt: ", ErrorCode::OutOfMemory);
      run.exit_code = 1;
      return;
    }
    print_fmt_usage();
    run.exit_code = 2;
    return;
  }
  AllocatorRef arena = arena_allocator(run.arena);
  auto* buffer = static_cast<char*>(arena.alloc(kFmtOutputBuffer, 0));
  TSParser* parser = ts_parser_new();
  if (buffer == nullptr || parser == nullptr || !ts_parser_set_language(parser, tree_sitter_zuze())) {
    if (parser != nullptr) ts_parser_delete(parser);
    set_fmt_error_detail(std::string_view());
    error_line("vesk fmt: ", ErrorCode::OutOfMemory);
    run.exit_code = 1;
    return;
  }
  Writer output = make_fd_writer(STDOUT_FILENO, buffer, kFmtOutputBuffer);
  for (std::string_view file : options.files) {
    if (!format_one_file(run, options, parser, output, file)) break;
  }
  ts_parser_delete(parser);
}

}  // namespace

void set_fmt_replace_hook(FmtReplaceHook hook) { replace_hook = hook; }

int fmt_command(const char* const* args, uint32_t count) {
  FmtRun run;
  run.arena = make_arena(page_allocator());
  run.args = args;
  run.count = count;
  if (!run_on_stack_thread(kFmtThreadStack, format_files, &run)) format_files(&run);
  arena_deinit(run.arena);
  return run.exit_code;
}

}  // namespace vesk
