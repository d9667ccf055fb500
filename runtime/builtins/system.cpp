// Folder, system and environment builtins: sysargv, filename, version, the
// OS predicates, currentdir, exefolder, exefilename, direxists,
// getpathtype, dir, windowsnl, sysget/sysset/sysunset, giveline (the give
// statement) and cmdguard. bye and chdir, which touch the interpreter, are
// in vm/bcall.cpp.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/process.h"
#include "platform/stdout_buffer.h"
#include "runtime/builtins/builtins.h"
#include "runtime/values/heap.h"
#include "runtime/values/text_builder.h"

namespace vesk {

namespace {

// Answers questions about the process and its surroundings: arguments, paths, folders, environment
// variables and lines from standard input. run_system_builtin selects by call id and either
// answers at once or hands over to a helper, which talks to the POSIX calls. Texts bound for those
// calls pass through c_string first, and in most cases an unusable one gives an empty text or 0
// instead of stopping the program. The one piece of state kept here is the end-of-input flag,
// which give_line sets and console_input_has_ended reports.
Value empty_text() { return make_text(static_empty_text()); }
Value text_value(std::string_view s) { return s.empty() ? empty_text() : make_text(new_text(s)); }

// Copies a Text into a terminated string, if it is shorter than limit and holds no zero byte. A C
// call stops at the first zero byte and would otherwise act on a shorter name than the program
// gave. The tag of v is not tested here.
bool c_string(const Value& v, size_t limit, std::string* out) {
  std::string_view t = text_view(as_text(v));
  if (t.size() >= limit || t.find('\0') != std::string_view::npos) return false;
  out->assign(t);
  return true;
}

// Goes from false to true once and is not reset, so it stays set for the rest of the process.
bool console_input_ended = false;

// The list starts with argument 0, so its first item is not yet the script name that id 60 reads
// from index 1.
bool program_arguments(BuiltinCall& call) {
  ListHeader* list = new_list_object(static_cast<uint32_t>(call.program_arg_count));
  for (uint64_t i = 0; i < call.program_arg_count; ++i) {
    (void)list_append(list, make_text(new_text(call.program_args[i])), true);
  }
  return call.give(make_list(list));
}

bool folder_exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Gives 1 for a regular file, 2 for a folder, -1 for anything else that exists, such as a device,
// and 0 when nothing can be reached. stat follows links, so a link counts as its target and a
// dangling one gives 0.
bool path_type(BuiltinCall& call) {
  if (call.args[0].tag != ValueTag::Text) return call.fail(kMsgBadParameterType);
  std::string path;
  if (!c_string(call.args[0], 4096, &path)) return call.give(make_integer(0));
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return call.give(make_integer(0));
  if (S_ISREG(st.st_mode)) return call.give(make_integer(1));
  if (S_ISDIR(st.st_mode)) return call.give(make_integer(2));
  return call.give(make_integer(-1));
}

// Returns a list of pairs, each a name and 1 for a folder or 0 otherwise. Entries come in the
// order readdir yields them, which is not sorted.
bool list_folder(BuiltinCall& call) {
  if (call.args[0].tag != ValueTag::Text) return call.fail(kMsgBadParameterType);
  std::string path;
  // An unusable path becomes a null handle, so it shares the error for a folder that cannot be
  // opened.
  DIR* d = c_string(call.args[0], 4096, &path) ? opendir(path.empty() ? "." : path.c_str()) : nullptr;
  if (d == nullptr) return call.fail("Error, Couldn't open the directory");
  ListHeader* list = new_list_object(8);
  while (dirent* e = readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    bool folder = e->d_type == DT_DIR;
    // Some file systems do not report a type, and for a link the entry describes the link and not
    // its target. stat settles both cases; if it fails, the entry is listed as no folder.
    if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
      struct stat st;
      std::string full = path + "/" + std::string(name);
      folder = stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    ListHeader* item = new_list_object(2);
    (void)list_append(item, make_text(new_text(name)), true);
    (void)list_append(item, make_integer(folder ? 1 : 0), false);
    (void)list_append(list, make_list(item), true);
  }
  closedir(d);
  return call.give(make_list(list));
}

// Id 125 reads a variable, 126 sets it and 127 removes it. Reading gives a text, and the other two
// give 1 or 0. A variable that is unset and one that is empty both read as an empty text.
bool environment(BuiltinCall& call) {
  const Value* a = call.args;
  if (a[0].tag != ValueTag::Text || (call.id == 126 && a[1].tag != ValueTag::Text)) {
    return call.fail(kMsgBadParameterType);
  }
  std::string name, value;
  bool name_ok = c_string(a[0], 1024, &name);
  if (call.id == 125) {
    if (!name_ok) return call.give(empty_text());
    const char* v = std::getenv(name.c_str());
    return call.give(text_value(v ? v : ""));
  }
  // An equals sign separates name from value in the environment block, so a name cannot contain
  // one.
  if (!name_ok || name.empty() || name.find('=') != std::string::npos) return call.give(make_integer(0));
  if (call.id == 126) {
    if (!c_string(a[1], 32768, &value)) return call.give(make_integer(0));
    return call.give(make_integer(setenv(name.c_str(), value.c_str(), 1) == 0 ? 1 : 0));
  }
  return call.give(make_integer(unsetenv(name.c_str()) == 0 ? 1 : 0));
}

bool give_line(BuiltinCall& call) {
  // Pending output is written before the read can block, so a prompt is visible while the program
  // waits.
  if (stdout_buffer_created()) (void)flush_stdout();
  TextBuilder line;
  for (;;) {
    char c;
    // Reading one byte at a time takes nothing past the newline, which leaves the rest of the
    // input on the descriptor for whoever reads next.
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    // End of input and a read error are treated alike. Bytes already collected are still returned,
    // so a last line without a newline is not lost; the flag tells an empty line from the end.
    if (n <= 0) {
      console_input_ended = true;
      break;
    }
    if (c == '\n') break;
    line.push(c);
  }
  std::string_view text = line.view();
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  return call.give(text_value(text));
}

bool executable_path(std::string* out) {
  char buffer[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
  // readlink writes no terminator and cuts a long path silently. A count equal to the buffer size
  // may mean such a cut, so it is refused.
  if (n <= 0 || n >= static_cast<ssize_t>(sizeof buffer)) return false;
  out->assign(buffer, static_cast<size_t>(n));
  return true;
}

}  // namespace

bool console_input_has_ended() { return console_input_ended; }

bool run_system_builtin(BuiltinCall& call) {
  switch (call.id) {
    case 11: return program_arguments(call);
    case 60:
      return call.give(call.program_arg_count >= 2 ? text_value(call.program_args[1]) : empty_text());
    case 100: return call.give(text_value("1.27"));
    // These answers are constants; nothing is asked of the host at run time.
    case 102: case 103: case 105: case 106: case 108: case 109: return call.give(make_integer(0));
    case 104: case 107: return call.give(make_integer(1));
    case 93: {
      char buffer[4096];
      if (getcwd(buffer, sizeof buffer) == nullptr) return call.give(empty_text());
      return call.give(text_value(buffer));
    }
    case 94: {
      std::string folder(exe_folder());
      if (folder.empty()) return call.give(empty_text());
      // The closing slash lets a program append a file name directly: "/opt/app" becomes
      // "/opt/app/". A folder of 4096 bytes or more is returned without it.
      if (folder.back() != '/' && folder.size() < 4096) folder.push_back('/');
      return call.give(text_value(folder));
    }
    case 130: {
      std::string path;
      return call.give(executable_path(&path) ? text_value(path) : empty_text());
    }
    case 92: {
      std::string path;
      bool ok = c_string(call.args[0], 4096, &path) && folder_exists(path);
      return call.give(make_integer(ok ? 1 : 0));
    }
    case 131: return path_type(call);
    case 119: return list_folder(call);
    case 132: return call.give(text_value("\r\n"));
    case 125: case 126: case 127: return environment(call);
    case 118: return give_line(call);
    case 41:
      // Only the tag is examined: a Text stops the program, and any other value passes with true
      // and no result given here.
      if (call.args[0].tag == ValueTag::Text) {
        return call.fail(
            "Error (COMMAND_LINE_BUILT) : a command line is written at the call, or is an invocation of a declared "
            "COMMAND; this text was made elsewhere");
      }
      return true;
    default: return call.fail("Error (R3) : Calling Function without definition");
  }
}

}  // namespace vesk
