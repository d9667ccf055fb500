// The Ziri-style report of an uncaught run-time error, and the JumpLineLog
// that lets it name the statement that jumped.
#include <charconv>
#include <cstdio>

#include "vm/host.h"
#include "vm/interp_internal.h"

namespace vesk {

// Turns an uncaught run-time error into text on standard output and then ends the process with
// status 1. While the program runs, log_jump_line keeps one entry per call depth, so just the
// latest jump at a depth is known. When an error arrives, find_place turns an instruction index
// into line, file and function, asking corrected_line whether the logged jump should supply the
// line. write_error_report prints that place, then walks the frames outwards until it reaches
// top-level code. Output goes through a ReportWriter, which drops the rest after the first failed
// write.
JumpLineEntry g_jump_line_log[kJumpLineLogDepth];

// Needs depth below kJumpLineLogDepth: the index is not checked here, whereas corrected_line
// checks it before reading.
void log_jump_line(uint32_t depth, const Instruction& jump, const Instruction& reached) {
  // A negative reached.d is stored as 0, and since no unsigned index is below 0, such an entry
  // never changes a line.
  g_jump_line_log[depth] = JumpLineEntry{jump.line24(), static_cast<uint32_t>(jump.d),
                                         reached.d < 0 ? 0u : static_cast<uint32_t>(reached.d), reached.line24()};
}

uint32_t corrected_line(const VmState& vm, uint32_t q, uint32_t depth) {
  uint32_t line = q < vm.line_of.length ? vm.line_of[q] : 0;
  if (depth < kJumpLineLogDepth) {
    const JumpLineEntry& e = g_jump_line_log[depth];
    if (e.jumping_line != 0 && q >= e.target && q < e.reached_start && line == e.reached_line) {
      line = e.jumping_line;
    }
  }
  return line;
}

namespace {

// Writes pieces until one fails.
struct ReportWriter {
  bool ok = true;
  void put(std::string_view s) {
    if (!ok || s.empty()) return;
    ok = vm_write_stdout(s);
  }
  void put_number(uint64_t n) {
    // The largest uint64_t has 20 digits, so 24 bytes suffice. to_chars writes no terminating
    // zero, hence the length taken from r.ptr.
    char buffer[24];
    auto r = std::to_chars(buffer, buffer + sizeof buffer, n);
    put(std::string_view(buffer, static_cast<size_t>(r.ptr - buffer)));
  }
  // cut must not exceed kMaxNameInMessage, because it is the only bound on what is written to the
  // buffer.
  void put_lower(std::string_view s, size_t cut) {
    if (s.size() > cut) s = s.substr(0, cut);
    char buffer[kMaxNameInMessage];
    for (size_t i = 0; i < s.size(); ++i) buffer[i] = ascii_lower(s[i]);
    put(std::string_view(buffer, s.size()));
  }
};

struct Place {
  uint32_t line;
  uint32_t file;
  uint32_t function;
};

Place find_place(const VmState& vm, uint32_t q, uint32_t depth) {
  // An index past line_of belongs to code appended at run time, so the eval() call at the same
  // depth stands in for it. The search runs from the newest site and goes on while the index found
  // is itself appended code. With 100 lines known and sites 60 and 130 at this depth, index 150
  // becomes 130, then 60.
  if (q >= vm.line_of.length && vm.eval_depth != 0) {
    // eval_depth may exceed the number of recorded sites, so it is clamped to stay inside
    // eval_sites.
    for (uint32_t e = vm.eval_depth < kMaxEvalSites ? vm.eval_depth : kMaxEvalSites; e > 0; --e) {
      if (vm.eval_sites[e - 1].depth == depth) q = vm.eval_sites[e - 1].index;
      if (q < vm.line_of.length) break;
    }
  }
  Place p;
  p.line = corrected_line(vm, q, depth);
  p.file = q < vm.file_of.length ? vm.file_of[q] : 0;
  p.function = q < vm.fn_of.length ? vm.fn_of[q] : vm.top_fn;
  return p;
}

std::string_view file_name(const VmState& vm, uint32_t f) {
  return f < vm.file_names.length ? vm.file_names[f] : std::string_view("?");
}

void write_frame_line(ReportWriter& w, const VmState& vm, uint32_t function, uint32_t file) {
  bool method = function < vm.fn_method.length && vm.fn_method[function] != 0;
  w.put("In ");
  w.put(method ? "method" : "function");
  w.put(" ");
  w.put_lower(function < vm.fn_names.length ? vm.fn_names[function] : std::string_view(), kMaxNameInMessage);
  w.put("() in file ");
  w.put(file_name(vm, file));
  w.put("\n");
}

// The name the place line shows for the instruction at p, or empty.
std::string_view place_name(const VmState& vm, uint32_t p, char* buffer) {
  if (p >= vm.code_length) return {};
  const Instruction& ins = vm.code[p];
  switch (static_cast<Opcode>(ins.op)) {
    case Opcode::bcall: {
      uint32_t id = static_cast<uint32_t>(ins.d) & 0xFFFF;
      // Answered before builtin_display_name is asked, since that function returns null for 195.
      if (id == 195) return vm.error_from_eval ? "eval" : std::string_view();
      if (id > 219) return {};
      const char* name = builtin_display_name(id);
      return name ? std::string_view(name) : std::string_view();
    }
    case Opcode::ncall: {
      if (!vm.error_from_native || ins.d < 0 || static_cast<uint64_t>(ins.d) >= vm.names.length) return {};
      std::string_view n = vm.names[ins.d];
      if (n.size() > kMaxNameInMessage) n = n.substr(0, kMaxNameInMessage);
      // The result is a view into the caller's buffer, which must hold kMaxNameInMessage bytes and
      // outlive the view.
      for (size_t i = 0; i < n.size(); ++i) buffer[i] = ascii_lower(n[i]);
      return std::string_view(buffer, n.size());
    }
    case Opcode::vpush: return ins.d == 1 ? "add" : std::string_view();
    case Opcode::dlen: return ins.d == 1 ? "len" : std::string_view();
    case Opcode::vdel: return "del";
    case Opcode::vins: return "insert";
    case Opcode::sfind:
    case Opcode::substr2d: return "substr";
    case Opcode::clsname: return ins.c == 1 ? "parentclassname" : "classname";
    default: return {};
  }
}

}  // namespace

const char* builtin_display_name(uint32_t id) {
  switch (id) {
    case 6: return "copy";
    case 44: return "type";
    case 46: case 47: case 196: return "find";
    case 48: case 49: return "sort";
    case 62: return "remove";
    case 69: case 70: case 71: return "substr";
    case 73: return "read";
    case 74: return "write";
    case 96: return "random";
    case 163: case 164: case 165: return "list2str";
    case 173: case 174: return "unsigned";
    case 175: case 176: return "list";
    case 192: return "ref";
    case 197: case 198: return "newlist";
    case 199: return "reference";
    case 214: case 215: case 216: return "admitstart";
    case 217: case 218: return "admitstate";
    case 101: case 118: case 194: case 195: return nullptr;
    default: break;
  }
  // Null makes place_name return an empty name, and the report then leaves out its "In ...() "
  // part.
  if ((id >= 11 && id <= 14) || (id >= 18 && id <= 41)) return nullptr;
  return builtin_id_name(id);
}

// Whether a frame runs top-level code, which a report names by its file
// alone: the entry function, and on top of a kept library the library's top
// level and the program's, each a function "@@main" of its own.
static bool is_top_level_frame(const VmState& vm, uint32_t function) {
  return function == vm.top_fn || function >= vm.fn_names.length || vm.fn_names[function] == "@@main";
}

void write_error_report(VmState& vm, std::string_view message, uint32_t index, uint32_t depth,
                        bool raised_by_raise) {
  ReportWriter w;
  if (vm.line_of.length == 0 || vm.fn_of.length == 0) {
    w.put("Error: ");
    w.put(message);
    w.put("\n");
    vm_flush_stdout();
    return;
  }
  Place place = find_place(vm, index, depth);
  w.put("\nLine ");
  w.put_number(place.line);
  w.put(" ");
  w.put(message);
  w.put(" \n");
  if (raised_by_raise) {
    w.put("In raise() ");
  } else {
    char buffer[kMaxNameInMessage];
    // Takes the original index, not the one find_place may have swapped for an eval() site. An
    // error inside eval text thus shows the line of the eval() call but the name of the
    // instruction that failed.
    std::string_view name = place_name(vm, index, buffer);
    if (!name.empty()) {
      w.put("In ");
      w.put(name);
      w.put("() ");
    }
  }
  if (is_top_level_frame(vm, place.function)) {
    w.put("in file ");
    w.put(file_name(vm, place.file));
    w.put(" ");
    vm_flush_stdout();
    return;
  }
  write_frame_line(w, vm, place.function, place.file);
  // frames[k] holds the return point in the caller, which runs at depth k. With depth 2, frames[1]
  // gives the caller at depth 1, then frames[0] the one at depth 0.
  for (uint32_t k = depth; k-- > 0;) {
    uint32_t return_pc = vm.frames[k].return_pc;
    // return_pc is where the caller goes on, so the instruction before it supplies the line. The
    // test for 0 keeps the subtraction from wrapping round.
    Place caller = find_place(vm, return_pc ? return_pc - 1 : 0, k);
    w.put("\nCalled from line ");
    w.put_number(caller.line);
    w.put(" ");
    if (is_top_level_frame(vm, caller.function)) {
      w.put("in file ");
      w.put(file_name(vm, caller.file));
      w.put(" ");
      break;
    }
    write_frame_line(w, vm, caller.function, caller.file);
  }
  vm_flush_stdout();
}

void report_error_and_exit(VmState& vm, std::string_view message, uint32_t index, uint32_t depth,
                           bool raised_by_raise) {
  // The report is flushed before the stderr line is written, so that line appears only once the
  // report has been handed over.
  write_error_report(vm, message, index, depth, raised_by_raise);
  if (vm_watchdog_seconds() >= 1 || vm_trace_native()) {
    vm_write_stderr("  -- report complete, calling exit(1)\n");
  }
  vm_exit_process(1);
}

}  // namespace vesk
