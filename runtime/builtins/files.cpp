// File and stream builtins: whole files by path (read, write, fexists,
// remove, rename, tempname) and the C runtime's FILE streams through
// pointer Values (fopen and the f* family, the standard streams, tempfile,
// freopen, perror, fgetpos/fsetpos). Paths are relative to the current
// folder; a place object has already become its path (vm/bcall.cpp).
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "platform/stdout_buffer.h"
#include "runtime/builtins/builtins.h"
#include "runtime/builtins/cpointers.h"
#include "runtime/environment.h"
#include "runtime/values/heap.h"
#include "runtime/values/text_builder.h"

namespace vesk {

namespace {

// Carries out file and stream calls. run_file_builtin picks the work by call.id: calls on whole
// paths and the three standard streams have their own branch, and any other id goes to
// stream_builtin. Streams stay in the C pointer table: opening registers a FILE pointer and hands
// the program its index, later calls turn the index back through stream_argument, and closing
// zeroes the entry. Failure is either a call.fail with a message or an ordinary result such as -1,
// 0 or an empty text, depending on the call.
constexpr const char* kMsgNullPointer = "Error in parameter, NULL pointer!";
constexpr const char* kMsgCantOpen = "Error (R35) : Can't create/open the file";
constexpr const char* kMsgBufferSize = "Buffer size must be >= 1";
constexpr std::string_view kFile = "file";
constexpr std::string_view kFilePos = "filepos";

// A text as a zero-terminated string, or false when it holds a zero byte or
// does not fit `limit` bytes.
bool c_string(const Value& v, size_t limit, std::string* out) {
  // The limit counts the closing zero byte, so 4096 admits at most 4095 bytes. A zero byte inside
  // is refused because C calls would stop there and act on a shorter path. Callers first make sure
  // that v is a Text.
  std::string_view t = text_view(as_text(v));
  if (t.size() >= limit || t.find('\0') != std::string_view::npos) return false;
  out->assign(t);
  return true;
}

Value pointer_value(uint64_t index) { return Value{index, ValueTag::Pointer, 0}; }

// A null f is registered too. A failed open thus gives the program a pointer Value whose entry
// holds 0, and stream_argument refuses it on first use.
Value register_file(FILE* f) { return pointer_value(register_c_pointer(reinterpret_cast<uint64_t>(f), kFile)); }

// The stream argument check: a pointer Value of a live "file" entry.
bool stream_argument(BuiltinCall& call, const Value& v, FILE** out) {
  // The type name has to match because the table also holds file positions and objects, whose
  // addresses must not be used as a FILE. After a false result the failure is already set, so
  // callers just return false.
  if (v.tag != ValueTag::Pointer) return call.fail(kMsgBadParameterType);
  CPointerEntry* e = c_pointer_entry(v.payload);
  if (e == nullptr || e->type_name != kFile || e->pointer == 0) return call.fail(kMsgNullPointer);
  *out = reinterpret_cast<FILE*>(e->pointer);
  return true;
}

Value standard_stream(int which) {
  // Each stream is registered on its first use and its index kept, so repeated calls give the same
  // pointer Value and the table does not grow. -1 marks a slot not registered yet, as no index is
  // negative.
  static int64_t cached[3] = {-1, -1, -1};
  if (cached[which] < 0) {
    FILE* f = which == 0 ? stdin : (which == 1 ? stdout : stderr);
    cached[which] = static_cast<int64_t>(register_c_pointer(reinterpret_cast<uint64_t>(f), kFile));
  }
  return pointer_value(static_cast<uint64_t>(cached[which]));
}

// Output written to the runtime's stdout comes after the program's buffered output.
void before_stdout(FILE* f) {
  if (f == stdout && stdout_buffer_created()) (void)flush_stdout();
}
// Pairs with before_stdout around a write: the C library's bytes leave at once, so that program
// output buffered later cannot overtake them. Other streams pass both calls untouched.
void after_stdout(FILE* f) {
  if (f == stdout) std::fflush(stdout);
}

Value empty_text() { return make_text(static_empty_text()); }

bool is_regular_file(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// Looks at the link itself, so a symbolic link whose target is gone still counts as existing and
// its name as taken. rename_file and temp_name depend on this.
bool path_exists(const char* path) {
  struct stat st;
  return lstat(path, &st) == 0;
}

bool read_file(BuiltinCall& call) {
  std::string path;
  if (call.args[0].tag != ValueTag::Text) return call.fail(kMsgBadParameterType);
  if (!c_string(call.args[0], 4096, &path)) return call.fail(kMsgCantOpen);
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return call.fail(kMsgCantOpen);
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    return call.fail(kMsgCantOpen);
  }
  // Read to the end whatever the size claims (pipes and special files have none).
  TextBuilder bytes;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Tested before the append, with the sum in 64 bits: exactly 4294967295 bytes pass, one byte
    // more fails the call.
    if (bytes.size() + static_cast<uint64_t>(n) > 0xFFFFFFFFu) {
      close(fd);
      return call.fail(kMsgTextTooLong);
    }
    bytes.append(std::string_view(buffer, static_cast<size_t>(n)));
  }
  close(fd);
  return call.give(bytes.size() == 0 ? empty_text() : make_text(bytes.to_text()));
}

bool write_all(int fd, std::string_view data) {
  // write may take only part of the data: if it accepts 4 of 10 bytes, the next round offers the
  // other 6. A call interrupted by a signal is repeated, and a result of 0 counts as failure so
  // that the loop cannot spin forever.
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool write_file(BuiltinCall& call) {
  if (call.args[0].tag != ValueTag::Text || call.args[1].tag != ValueTag::Text) {
    return call.fail(kMsgBadParameterType);
  }
  std::string path;
  if (!c_string(call.args[0], 4096, &path)) return call.fail(kMsgCantOpen);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return call.fail(kMsgCantOpen);
  bool ok = write_all(fd, text_view(as_text(call.args[1])));
  // close can report an error that the writes did not, for example when the system delays storing
  // the data, so its result counts too.
  if (close(fd) != 0) ok = false;
  // A write that did not reach the file is not reported as done.
  if (!ok) return call.fail("Error (R35) : Can't write the file");
  return call.give(empty_text());
}

bool remove_file(BuiltinCall& call) {
  if (call.args[0].tag != ValueTag::Text) return call.fail(kMsgBadParameterType);
  std::string path;
  if (!c_string(call.args[0], 4096, &path)) return call.give(empty_text());
  // Files only: a folder is not removed, and a failure answers -1.
  struct stat st;
  // lstat judges a symbolic link as itself: a link to a folder is not a folder here, and unlink
  // then removes the link and leaves its target alone.
  if (lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return call.give(make_integer(-1));
  if (unlink(path.c_str()) != 0) return call.give(make_integer(-1));
  return call.give(empty_text());
}

bool rename_file(BuiltinCall& call) {
  if (call.args[0].tag != ValueTag::Text || call.args[1].tag != ValueTag::Text) {
    return call.fail(kMsgBadParameterType);
  }
  std::string from, to;
  if (!c_string(call.args[0], 4096, &from) || !c_string(call.args[1], 4096, &to)) {
    return call.give(make_integer(-1));
  }
  // An existing target is never replaced (checked and renamed in one step).
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return call.give(make_integer(0));
  }
  // The kernel answers ENOSYS without renameat2 and EINVAL where the file system lacks the
  // no-replace flag. Only then is the target looked up separately, because std::rename would
  // replace an existing file. Other errors, such as EEXIST for a taken target, go straight to -1.
  if (errno == EINVAL || errno == ENOSYS) {
    if (path_exists(to.c_str())) return call.give(make_integer(-1));
    return call.give(make_integer(std::rename(from.c_str(), to.c_str()) == 0 ? 0 : -1));
  }
  return call.give(make_integer(-1));
}

bool temp_name(BuiltinCall& call) {
  std::string folder = ".";
  for (const char* name : {"TEMP", "TMP", "TMPDIR"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && std::strlen(v) >= 1 && std::strlen(v) <= 4095) {
      folder = v;
      break;
    }
  }
  char name[4200];
  // Tries random names until one is free. Only the name is returned, no file is created. The
  // longest folder fits: 4095 bytes plus a slash, 8 letters and 8 hex digits make 4112, below the
  // 4200 of the buffer.
  for (;;) {
    uint32_t r = 0;
    if (getrandom(&r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) r = static_cast<uint32_t>(std::rand());
    int n = std::snprintf(name, sizeof name, "%s/zuzetemp%08x", folder.c_str(), r);
    if (n <= 0 || n >= static_cast<int>(sizeof name)) return call.give(empty_text());
    if (!path_exists(name)) return call.give(make_text(new_text(name, static_cast<uint64_t>(n))));
  }
}

// makedir(path): the folder and every missing parent; an existing folder is success.
bool make_folder(BuiltinCall& call) {
  if (call.args[0].tag != ValueTag::Text) return call.fail(kMsgBadParameterType);
  std::string_view given = text_view(as_text(call.args[0]));
  std::string path(given);
  bool ok = !path.empty() && path.find('\0') == std::string::npos;
  // Makes each prefix that ends before a slash, then the whole path: for a/b/c the folders a, a/b
  // and a/b/c. Starting at 1 skips a leading slash, which would give an empty prefix. EEXIST is
  // accepted for parents already there, but a plain file answers it too, hence the stat
  // afterwards.
  for (size_t i = 1; ok && i <= path.size(); ++i) {
    if (i != path.size() && path[i] != '/') continue;
    std::string part = path.substr(0, i);
    if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) ok = false;
  }
  if (ok) {
    struct stat st;
    ok = stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }
  if (!ok) {
    std::string message = "Error (FOLDER_NOT_MADE) : the folder `" + path + "` could not be made";
    size_t n = message.size() < sizeof call.message - 1 ? message.size() : sizeof call.message - 1;
    message.copy(call.message, n);
    return call.fail(std::string_view(call.message, n));
  }
  return call.give(empty_text());
}

bool size_argument(BuiltinCall& call, const Value& v, int* out) {
  if (!is_number(v)) return call.fail(kMsgBadParameterType);
  double x = numeric_float(v);
  if (std::isnan(x) || x < 1 || x > 2147483647.0) return call.fail(kMsgBufferSize);
  *out = static_cast<int>(x);
  return true;
}

bool stream_builtin(BuiltinCall& call) {
  FILE* f = nullptr;
  const Value* a = call.args;
  // The first switch takes the ids whose first argument is not a stream. The rest share one check
  // of a[0] before the second switch.
  switch (call.id) {
    case 135: {
      if (a[0].tag != ValueTag::Text || a[1].tag != ValueTag::Text) return call.fail(kMsgBadParameterType);
      std::string path, mode;
      FILE* opened = nullptr;
      if (c_string(a[0], 4096, &path) && c_string(a[1], 64, &mode) && !path.empty() && !mode.empty()) {
        opened = std::fopen(path.c_str(), mode.c_str());
      }
      return call.give(register_file(opened));
    }
    case 151: return call.give(register_file(std::tmpfile()));
    case 153: {
      if (a[0].tag != ValueTag::Text) return call.fail(kMsgBadParameterType);
      std::string text;
      if (c_string(a[0], 4096, &text)) {
        if (stdout_buffer_created()) (void)flush_stdout();
        std::perror(text.c_str());
      }
      return call.give(empty_text());
    }
    case 152: {
      if (a[0].tag != ValueTag::Text || a[1].tag != ValueTag::Text) return call.fail(kMsgBadParameterType);
      if (!stream_argument(call, a[2], &f)) return false;
      std::string path, mode;
      if (!c_string(a[0], 4096, &path) || !c_string(a[1], 64, &mode)) return call.fail(kMsgBadParameterType);
      return call.give(register_file(std::freopen(path.c_str(), mode.c_str(), f)));
    }
    default: break;
  }
  if (!stream_argument(call, a[0], &f)) return false;
  switch (call.id) {
    case 136: {
      int r = std::fclose(f);
      // The entry is zeroed whatever fclose answered, because the stream may not be used after it
      // either way. Every pointer Value with this index is refused from then on.
      c_pointer_entry(a[0].payload)->pointer = 0;
      return call.give(make_integer(r));
    }
    case 137:
      before_stdout(f);
      return call.give(make_integer(std::fflush(f)));
    case 138: {
      if (a[1].tag != ValueTag::Text) return call.fail(kMsgBadParameterType);
      std::string_view t = text_view(as_text(a[1]));
      before_stdout(f);
      size_t n = t.empty() ? 0 : std::fwrite(t.data(), 1, t.size(), f);
      after_stdout(f);
      return call.give(make_integer(static_cast<int64_t>(n)));
    }
    case 139:
    case 143: {
      int n;
      if (!size_argument(call, a[1], &n)) return false;
      // The size is widened before the addition, since 2147483647 + 1 overflows an int. fread may
      // fill n bytes, while fgets stores at most n - 1 and a closing zero.
      std::string buffer(static_cast<size_t>(n) + 1, '\0');
      if (call.id == 139) {
        size_t got = std::fread(buffer.data(), 1, static_cast<size_t>(n), f);
        if (got == 0) return call.give(make_integer(0));
        return call.give(make_text(new_text(buffer.data(), got)));
      }
      if (std::fgets(buffer.data(), n, f) == nullptr) return call.give(make_integer(0));
      return call.give(make_text(new_text(buffer.data(), std::strlen(buffer.data()))));
    }
    case 140: {
      int c = std::fgetc(f);
      // fgetc gives 0 to 255 for a byte and a negative value at the end or on failure. Testing
      // before the cast to char keeps byte 255 apart from the end.
      if (c < 0) return call.give(make_integer(-1));
      char byte = static_cast<char>(c);
      return call.give(make_text(new_text(&byte, 1)));
    }
    case 141:
    case 150: {
      if (a[1].tag != ValueTag::Text) return call.fail(kMsgBadParameterType);
      std::string_view t = text_view(as_text(a[1]));
      if (t.empty()) return call.give(make_integer(0));
      before_stdout(f);
      // Only the first byte of the text is used. The unsigned cast matters for byte 255, which as
      // a signed char would reach ungetc as -1, the end mark that it refuses.
      int r = call.id == 141 ? std::fputc(static_cast<unsigned char>(t[0]), f)
                             : std::ungetc(static_cast<unsigned char>(t[0]), f);
      after_stdout(f);
      return call.give(make_integer(r < 0 ? 0 : 1));
    }
    case 142: {
      if (a[1].tag != ValueTag::Text) return call.fail(kMsgBadParameterType);
      std::string t(text_view(as_text(a[1])));
      before_stdout(f);
      int r = std::fputs(t.c_str(), f);
      after_stdout(f);
      return call.give(make_integer(r < 0 ? 0 : 1));
    }
    case 144: {
      if (!is_number(a[1]) || !is_number(a[2])) return call.fail(kMsgBadParameterType);
      double offset = numeric_float(a[1]);
      double whence = numeric_float(a[2]);
      if (std::isnan(offset) || std::isnan(whence) || std::fabs(offset) > 2147483647.0 || whence < 0 || whence > 2) {
        return call.fail(kMsgBadRange);
      }
      static const int kWhence[3] = {SEEK_SET, SEEK_CUR, SEEK_END};
      return call.give(make_integer(std::fseek(f, static_cast<int32_t>(offset), kWhence[static_cast<int>(whence)])));
    }
    case 145: return call.give(make_integer(std::ftell(f)));
    case 146: std::rewind(f); return call.give(empty_text());
    case 147:
      if (f == stdin && console_input_has_ended()) return call.give(make_integer(1));
      return call.give(make_integer(std::feof(f)));
    case 148: return call.give(make_integer(std::ferror(f)));
    case 149: std::clearerr(f); return call.give(empty_text());
    case 154: {
      // Position records live as long as the table entries that name them.
      static std::deque<fpos_t> positions;
      fpos_t record;
      int r = std::fgetpos(f, &record);
      if (r != 0) return call.give(make_integer(r));
      // The table keeps the address of the record, so it must never move. A deque leaves its
      // elements in place on push_back, where a vector could relocate them.
      positions.push_back(record);
      fpos_t* pos = &positions.back();
      return call.give(pointer_value(register_c_pointer(reinterpret_cast<uint64_t>(pos), kFilePos)));
    }
    case 155: {
      if (a[1].tag != ValueTag::Pointer) return call.fail(kMsgBadParameterType);
      CPointerEntry* e = c_pointer_entry(a[1].payload);
      if (e == nullptr || e->type_name != kFilePos || e->pointer == 0) return call.fail(kMsgNullPointer);
      return call.give(make_integer(std::fsetpos(f, reinterpret_cast<fpos_t*>(e->pointer))));
    }
    default: return call.fail("Error (R3) : Calling Function without definition");
  }
}

}  // namespace

bool run_file_builtin(BuiltinCall& call) {
  switch (call.id) {
    case 12: return call.give(standard_stream(0));
    case 13: return call.give(standard_stream(1));
    case 14: return call.give(standard_stream(2));
    // Answers 1 only for a regular file that this process may read. A path that cannot be a C
    // string gives 0, not a failure.
    case 72: {
      if (call.args[0].tag != ValueTag::Text) return call.fail(kMsgBadParameterType);
      std::string path;
      if (!c_string(call.args[0], 4096, &path)) return call.give(make_integer(0));
      // A folder is not a file: 0.
      return call.give(make_integer(is_regular_file(path.c_str()) && access(path.c_str(), R_OK) == 0 ? 1 : 0));
    }
    case 73: return read_file(call);
    case 74: return write_file(call);
    case 62: return remove_file(call);
    case 134: return rename_file(call);
    case 128: return temp_name(call);
    case 40: return make_folder(call);
    default: return stream_builtin(call);
  }
}

}  // namespace vesk
