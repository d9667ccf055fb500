// Refused statements: their causes, their records, and the stop that
// replaces their code so that a run never goes past them.
#include <charconv>
#include <cstring>

#include "compiler/core.h"
#include "compiler/opcode_numbers.h"
#include "compiler/reread.h"
#include "compiler/unit_files.h"

namespace vesk {

namespace {

constexpr Text kWindowCause = "the register window is full (200 locals and temporaries)";

Text node_type_or_empty(const SourceNode& n) {
  if (ts_node_is_null(n.node)) return Text();
  return node_type_name(n);
}

uint32_t node_line(const SourceNode& n) {
  if (ts_node_is_null(n.node)) return 0;
  return ts_node_start_point(n.node).row + 1;
}

// The file name's last component: trailing separators skipped, then what
// follows the last "/", "\" or drive colon.
Text base_name(Text path) {
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  size_t cut = path.find_last_of("/\\:");
  return cut == Text::npos ? path : path.substr(cut + 1);
}

}  // namespace

Text node_excerpt(const SourceNode& n, uint64_t limit) {
  if (ts_node_is_null(n.node)) return Text();
  Text t = node_text(n);
  return t.size() > limit ? t.substr(0, limit) : t;
}

void refuse_node_because(ProgramBuilder& b, const SourceNode& node, Text cause) {
  if (cause.empty()) cause = node_type_or_empty(node);
  Text function = b.current_function != nullptr ? b.current_function->name : Text();
  // Inside re-read text the refusal belongs to the file's statement.
  const RereadContext& context = reread_context(b);
  uint32_t line = context.active ? context.line : node_line(node);
  Text source = context.active ? context.file_text : node.source;
  uint32_t start = context.active ? context.statement_start
                                  : (ts_node_is_null(node.node) ? 0 : ts_node_start_byte(node.node));
  b.latest_refusal.cause = cause;
  b.latest_refusal.line = line;
  b.latest_refusal.excerpt = node_excerpt(node, 60);
  b.latest_refusal.source = source;
  if (b.collect_refusals) {
    RefusalRecord r{cause, node_excerpt(node, 50), function, source, line, start};
    b.refusal_records.push(b.allocator, r);  // a lost record only thins a report
  }
  if (b.first_refusal.cause.empty()) {
    b.first_refusal.cause = cause;
    b.first_refusal.line = line;
    b.first_refusal.excerpt = node_excerpt(node, 60);
    b.first_refusal.function = function;
  }
}

Err refuse_node(ProgramBuilder& b, const SourceNode& node) {
  refuse_node_because(b, node, Text());
  return Err::Unsupported;
}

void record_fallback_refusal(ProgramBuilder& b, const SourceNode& statement, uint64_t records_before) {
  if (!b.collect_refusals || b.refusal_records.count != records_before) return;
  const FunctionRecord* f = b.current_function;
  bool full = f != nullptr && (f->window_full || f->locals.count >= kRegisterWindow);
  RefusalRecord r{full ? kWindowCause : Text("unsupported, no cause recorded"), node_excerpt(statement, 50),
                  f != nullptr ? f->name : Text(), statement.source, node_line(statement),
                  ts_node_start_byte(statement.node)};
  b.refusal_records.push(b.allocator, r);
}

Err report_refused_statement(ProgramBuilder& b, const SourceNode& statement, uint64_t code_before,
                             uint64_t patches_before) {
  cut_code(b, code_before);
  b.call_patches.truncate(patches_before);

  bool has_cause = !b.latest_refusal.cause.empty();
  Text cause = has_cause ? b.latest_refusal.cause : node_type_name(statement);
  uint32_t line = has_cause ? b.latest_refusal.line : node_line(statement);
  Text source = has_cause && b.latest_refusal.source.data() != nullptr ? b.latest_refusal.source : statement.source;
  Text excerpt = has_cause ? b.latest_refusal.excerpt : Text();
  Text file;
  if (b.eval_marker == 0) {
    int32_t fi = unit_file_index(source.data());
    if (fi >= 0) file = base_name(unit_file_table().files[fi].name);
  }
  // The refused node's line; a window-full refusal without a node has none.
  if (line == 0) line = node_line(statement);

  char digits[16];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, line);
  (void)ec;
  Text number(digits, size_t(end - digits));
  bool located = !excerpt.empty() && !file.empty();
  Text parts[8];
  size_t n = 0;
  parts[n++] = "Vesk refused this statement (";
  parts[n++] = cause;
  if (located) {
    parts[n++] = " `";
    parts[n++] = excerpt;
    parts[n++] = "`, line ";
    parts[n++] = number;
    parts[n++] = " of ";
    parts[n++] = file;
  } else {
    parts[n++] = ", line ";
    parts[n++] = number;
  }
  Text tail = ") and did not compile it -- running past it would give a wrong answer";
  size_t total = tail.size();
  for (size_t i = 0; i < n; ++i) total += parts[i].size();
  char* message = static_cast<char*>(b.allocator.alloc(total, 0));
  if (message == nullptr) return Err::OutOfMemory;
  size_t at = 0;
  for (size_t i = 0; i < n; ++i) {
    std::memcpy(message + at, parts[i].data(), parts[i].size());
    at += parts[i].size();
  }
  std::memcpy(message + at, tail.data(), tail.size());

  b.latest_refusal = RefusalSlot{};
  uint32_t k = 0;
  VESK_TRY(intern_text_constant(b, Text(message, total), &k));
  RefusalNote note{cause, excerpt, source.data(), line, k, uint8_t(located)};
  if (!b.refusal_notes.push(b.allocator, note)) return Err::OutOfMemory;

  // The stop needs one register. When the window has none left, the message
  // goes into the last register: the run ends here, so nothing reads the
  // value it overwrites, and a refused statement is never run past.
  uint32_t r = b.next_temp;
  if (r >= kRegisterWindow) {
    if (b.eval_marker == 0 && b.current_function != nullptr &&
        b.current_function->local_registers >= kWindowFullLocals) {
      b.current_function->window_full = 1;
    }
    r = kRegisterWindow - 1;
  }
  if (b.temp_high_water < r) b.temp_high_water = uint8_t(r);
  VESK_TRY(emit_instruction(b, op::loadk, uint8_t(r), 0, 0, int32_t(k)));
  // c = 1: no try handler takes this stop.
  VESK_TRY(emit_instruction(b, op::trap, uint8_t(r), 0, 1, 0));
  return Err::Ok;
}

void note_cause(ProgramBuilder& b, Text cause, Text written) {
  if (!b.pending_cause.empty() || cause.empty()) return;
  b.pending_cause = cause;
  b.pending_cause_span = written;
}

}  // namespace vesk
