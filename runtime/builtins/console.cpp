// Console builtins: tui_init (raw key input), tui_key (one key by name),
// tui_size ([columns, rows]) and tui_done. On a terminal raw mode is the
// termios non-canonical mode without echo, and keys arrive as bytes and
// escape sequences, which are read back into the key names.
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "runtime/builtins/builtins.h"
#include "runtime/values/heap.h"

namespace vesk {

namespace {

struct ConsoleState {
  termios saved{};
  bool raw = false;
};
ConsoleState& console() {
  static ConsoleState state;
  return state;
}

const char* const kCtrlNames[26] = {
    "<ctrl-a>", "<ctrl-b>", "<ctrl-c>", "<ctrl-d>", "<ctrl-e>", "<ctrl-f>", "<ctrl-g>", "<ctrl-h>", "<ctrl-i>",
    "<ctrl-j>", "<ctrl-k>", "<ctrl-l>", "<ctrl-m>", "<ctrl-n>", "<ctrl-o>", "<ctrl-p>", "<ctrl-q>", "<ctrl-r>",
    "<ctrl-s>", "<ctrl-t>", "<ctrl-u>", "<ctrl-v>", "<ctrl-w>", "<ctrl-x>", "<ctrl-y>", "<ctrl-z>"};

// One byte from standard input; -1 at the end or on failure. With a
// time-out (ms >= 0), -2 when nothing arrives in time.
int read_byte(int timeout_ms) {
  if (timeout_ms >= 0) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return -2;
  }
  for (;;) {
    unsigned char c;
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n == 1) return c;
    if (n < 0 && errno == EINTR) continue;
    return -1;
  }
}

bool console_raw_on() {
  ConsoleState& s = console();
  termios mode;
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &mode) != 0) return false;
  s.saved = mode;
  mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &mode) != 0) return false;
  s.raw = true;
  return true;
}

void console_raw_off() {
  ConsoleState& s = console();
  if (!s.raw) return;
  tcsetattr(STDIN_FILENO, TCSANOW, &s.saved);
  s.raw = false;
}

// The name of an escape sequence's key after ESC (its bytes read here);
// empty for a sequence that names no key.
std::string escape_key() {
  int first = read_byte(50);
  if (first == -2 || first < 0) return "<esc>";
  if (first == 'O') {
    int c = read_byte(50);
    switch (c) {
      case 'P': return "<f1>";
      case 'Q': return "<f2>";
      case 'R': return "<f3>";
      case 'S': return "<f4>";
      case 'H': return "<home>";
      case 'F': return "<end>";
      default: return "";
    }
  }
  if (first != '[') return "";
  std::string body;
  for (;;) {
    int c = read_byte(50);
    if (c < 0) return "";
    body.push_back(static_cast<char>(c));
    if ((c >= 'A' && c <= 'Z') || c == '~' || body.size() > 8) break;
  }
  static const struct {
    const char* seq;
    const char* name;
  } kSequences[] = {{"A", "<up>"},       {"B", "<down>"},     {"C", "<right>"},  {"D", "<left>"},
                    {"H", "<home>"},     {"F", "<end>"},      {"1~", "<home>"},  {"7~", "<home>"},
                    {"4~", "<end>"},     {"8~", "<end>"},     {"3~", "<delete>"}, {"5~", "<pageup>"},
                    {"6~", "<pagedown>"}, {"11~", "<f1>"},    {"12~", "<f2>"},   {"13~", "<f3>"},
                    {"14~", "<f4>"},     {"15~", "<f5>"},     {"17~", "<f6>"},   {"18~", "<f7>"},
                    {"19~", "<f8>"},     {"20~", "<f9>"},     {"21~", "<f10>"},  {"23~", "<f11>"},
                    {"24~", "<f12>"}};
  for (const auto& s : kSequences) {
    if (body == s.seq) return s.name;
  }
  return "";
}

// A key in raw mode: a name, a character's UTF-8 bytes, or empty at the end.
std::string console_read_key() {
  for (;;) {
    int c = read_byte(-1);
    if (c < 0) return "";
    if (c == 27) {
      std::string name = escape_key();
      if (!name.empty()) return name;
      continue;
    }
    // The Backspace key of a terminal sends 127.
    if (c == 8 || c == 127) return "<backspace>";
    if (c == 9) return "<tab>";
    if (c == 10 || c == 13) return "<enter>";
    if (c >= 1 && c <= 26) return kCtrlNames[c - 1];
    if (c == 0 || (c >= 28 && c <= 31)) continue;
    if (c < 0x80) return std::string(1, static_cast<char>(c));
    // UTF-8: characters of two and three bytes; four-byte ones (outside 16 bits) are skipped.
    int more = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    if (more < 0) continue;
    std::string bytes(1, static_cast<char>(c));
    bool ok = true;
    for (int i = 0; i < more; ++i) {
      int next = read_byte(50);
      if (next < 0 || (next & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      bytes.push_back(static_cast<char>(next));
    }
    if (ok && more < 3) return bytes;
  }
}

}  // namespace

bool run_console_builtin(BuiltinCall& call) {
  switch (call.id) {
    case 110: return call.give(make_integer(console_raw_on() ? 1 : 0));
    case 111: {
      std::string key;
      if (console().raw) {
        key = console_read_key();
      } else {
        int c = read_byte(-1);
        if (c >= 0) key.push_back(static_cast<char>(c));
      }
      return call.give(make_text(key.empty() ? static_empty_text() : new_text(key)));
    }
    case 112: {
      winsize ws{};
      int64_t cols = 0, rows = 0;
      if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0) {
        cols = ws.ws_col;
        rows = ws.ws_row;
      }
      ListHeader* list = new_list_object(2);
      (void)list_append(list, make_integer(cols), false);
      (void)list_append(list, make_integer(rows), false);
      return call.give(make_list(list));
    }
    case 113: console_raw_off(); return call.give(make_integer(0));
    default: return call.fail("Error (R3) : Calling Function without definition");
  }
}

}  // namespace vesk
