// The two forms of `dump`: the outline of the main file's syntax tree (common
// path) and the "vesk-dump/1" JSON document of one file (first dispatch, before
// anything is loaded).
#include "driver/dump_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "front/front.h"
#include "platform/stderr_lock.h"
#include "reports/dump.h"

namespace vesk {

namespace {

// The largest file `dump --json` reads (256 MiB).
constexpr uint64_t kDumpFileLimit = 268435456;

// Reads the whole file into memory from `allocator`. Fails with the error of
// the operating system, or StreamTooLong past `limit` bytes.
ErrorCode read_whole_file(AllocatorRef allocator, const char* path, uint64_t limit, std::string_view& text) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return error_from_errno(errno);
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    ErrorCode error = error_from_errno(errno);
    ::close(fd);
    return error;
  }
  if (S_ISDIR(info.st_mode)) {
    ::close(fd);
    return ErrorCode::IsDir;
  }
  // Files whose size the system does not know (pipes) grow the buffer as they go.
  uint64_t capacity = info.st_size > 0 ? static_cast<uint64_t>(info.st_size) + 1 : 4096;
  if (capacity > limit + 1) capacity = limit + 1;
  auto* buffer = static_cast<char*>(allocator.alloc(capacity, 0));
  if (!buffer) {
    ::close(fd);
    return ErrorCode::OutOfMemory;
  }
  uint64_t length = 0;
  for (;;) {
    if (length == capacity) {
      if (capacity > limit) break;
      uint64_t grown = capacity * 2 > limit + 1 ? limit + 1 : capacity * 2;
      auto* bigger = static_cast<char*>(allocator.alloc(grown, 0));
      if (!bigger) {
        allocator.free(buffer, capacity, 0);
        ::close(fd);
        return ErrorCode::OutOfMemory;
      }
      for (uint64_t i = 0; i < length; ++i) bigger[i] = buffer[i];
      allocator.free(buffer, capacity, 0);
      buffer = bigger;
      capacity = grown;
    }
    ssize_t got = ::read(fd, buffer + length, capacity - length);
    if (got < 0) {
      if (errno == EINTR) continue;
      ErrorCode error = error_from_errno(errno);
      allocator.free(buffer, capacity, 0);
      ::close(fd);
      return error;
    }
    if (got == 0) break;
    length += static_cast<uint64_t>(got);
  }
  ::close(fd);
  if (length > limit) {
    allocator.free(buffer, capacity, 0);
    return ErrorCode::StreamTooLong;
  }
  text = std::string_view(buffer, length);
  return ErrorCode::Ok;
}

void report_unread(std::string_view path, ErrorCode error) {
  StderrLock lock;
  writer_write(lock.writer(), "note: could not read ");
  writer_write(lock.writer(), path);
  writer_write(lock.writer(), " (");
  writer_write(lock.writer(), error_name(error));
  writer_write(lock.writer(), ")\n");
}

bool is_vantra_path(std::string_view path) { return path.size() >= 5 && path.substr(path.size() - 5) == ".vesk"; }

// A parser with the Ziri grammar, deleted with its holder.
class ZuzeParser {
 public:
  ZuzeParser() : parser_(ts_parser_new()) { ts_parser_set_language(parser_, tree_sitter_zuze()); }
  ~ZuzeParser() { ts_parser_delete(parser_); }
  ZuzeParser(const ZuzeParser&) = delete;
  ZuzeParser& operator=(const ZuzeParser&) = delete;
  TSParser* get() const { return parser_; }

 private:
  TSParser* parser_;
};

}  // namespace

ErrorCode dump_json_command(CommandContext& context) {
  const char* path = context.file;
  ZuzeParser parser;
  auto* buffer = static_cast<char*>(context.allocator.alloc(kStdoutBufferSize, 4));
  if (!buffer) return ErrorCode::OutOfMemory;
  Writer report = make_fd_writer(1, buffer, kStdoutBufferSize);

  std::string_view text;
  if (ErrorCode error = read_whole_file(context.allocator, path, kDumpFileLimit, text); error != ErrorCode::Ok) {
    report_unread(path, error);
    writer_flush(report);
    context.exit_status = 1;
    return ErrorCode::Ok;
  }
  ParsedSource parsed = parse_zuze_source(context.allocator, parser.get(), text, is_vantra_path(path));
  if (!parsed.parsed) {
    {
      StderrLock lock;
      writer_write(lock.writer(), unparsed_file_note(path, parsed, text));
    }
    writer_flush(report);
    context.exit_status = 1;
    return ErrorCode::Ok;
  }
  // Offsets of the tree hold for the text as read (a lowered copy has the
  // same length), and every text of the document comes from the file.
  ErrorCode error = write_dump_document(report, path, text, parsed.tree);
  release_parsed_source(context.allocator, parsed, text);
  if (error != ErrorCode::Ok) return error;
  if (ErrorCode flushed = writer_flush(report); flushed != ErrorCode::Ok) return flushed;
  context.exit_status = 0;
  return ErrorCode::Ok;
}

ErrorCode dump_command(CommandContext& context) {
  // The main file's tree as the loader parses it for `dump`: the text as
  // read, Vantra verbatim, no rewriter.
  ZuzeParser parser;
  std::string_view text;
  if (ErrorCode error = read_whole_file(context.allocator, context.file, kDumpFileLimit, text);
      error != ErrorCode::Ok) {
    report_unread(context.file, error);
    context.exit_status = 1;
    return ErrorCode::Ok;
  }
  ParsedSource parsed = parse_zuze_source(context.allocator, parser.get(), text, is_vantra_path(context.file));
  if (parsed.gave_up) {
    write_stderr(unparsed_file_note(context.file, parsed, text));
    context.exit_status = 1;
    return ErrorCode::Ok;
  }
  if (!parsed.parsed) return ErrorCode::OutOfMemory;
  TSNode root = ts_tree_root_node(parsed.tree);
  if (ts_node_has_error(root)) write_stderr_line("NOTE: tree contains errors");
  ErrorCode error = print_tree_outline({root, text}, 0, *context.report, text);
  release_parsed_source(context.allocator, parsed, text);
  context.exit_status = 0;
  return error;
}

}  // namespace vesk
