// The findings list: appending, messages in the list's arena, and the
// findings that carry a catalogue row.
#include "check/findings.h"

#include <cstring>

namespace vesk {

std::string_view severity_name(Severity severity) {
  switch (severity) {
    case Severity::error: return "error";
    case Severity::warn: return "warn";
    case Severity::perf: return "perf";
    case Severity::note: return "note";
    case Severity::adv: return "adv";
  }
  // Reached only by a value that is no enumerator. With no default in the switch, a compiler can
  // warn when a new member lacks its case.
  return "error";
}

FindingsList make_findings_list(AllocatorRef allocator) {
  FindingsList list;
  list.arena = make_arena(allocator);
  return list;
}

void release_findings_list(FindingsList& list, AllocatorRef allocator) {
  // The size is built from the capacity, not the count, because that is what add_finding
  // allocated.
  if (list.items != nullptr) allocator.free(list.items, list.capacity * sizeof(Finding), 3);
  list.items = nullptr;
  list.count = list.capacity = 0;
  arena_deinit(list.arena);
}

Err add_finding(FindingsList& list, AllocatorRef allocator, const Finding& finding) {
  if (list.count == list.capacity) {
    // The plus one lets an empty list grow: 0 gives 1, then 2, 4, 7, 11.
    uint64_t capacity = list.capacity + list.capacity / 2 + 1;
    // Limits the block to 2^40 bytes, so the multiplication below cannot overflow.
    if (capacity > (uint64_t(1) << 40) / sizeof(Finding)) return Err::OutOfMemory;
    void* block = allocator.alloc(capacity * sizeof(Finding), 3);
    if (block == nullptr) return Err::OutOfMemory;
    if (list.count != 0) std::memcpy(block, list.items, list.count * sizeof(Finding));
    // The old block goes only after its items are copied, and the list changes only once the new
    // block exists.
    if (list.items != nullptr) allocator.free(list.items, list.capacity * sizeof(Finding), 3);
    list.items = static_cast<Finding*>(block);
    list.capacity = capacity;
  }
  list.items[list.count++] = finding;
  return Err::Ok;
}

Finding make_finding(Explanation explanation, std::string_view file, std::string_view message, uint32_t line,
                     uint32_t column) {
  const ExplanationEntry& e = explanation_entry(explanation);
  Finding f;
  f.file = file;
  f.rule = rule_entry(e.rule).id;
  f.message = message;
  f.explanation = e.text;
  f.line = line;
  f.column = column;
  // Taken from the explanation row, since a per_site rule has no single severity.
  f.severity = e.severity;
  return f;
}

Err make_message(FindingsList& list, std::initializer_list<std::string_view> parts, std::string_view* out) {
  uint64_t total = 0;
  for (std::string_view p : parts) total += p.size();
  *out = std::string_view();
  if (total == 0) return Err::Ok;
  char* bytes = static_cast<char*>(arena_allocator(list.arena).alloc(total, 0));
  if (bytes == nullptr) return Err::OutOfMemory;
  uint64_t at = 0;
  for (std::string_view p : parts) {
    // An empty part may have a null pointer, which memcpy must not receive.
    if (!p.empty()) std::memcpy(bytes + at, p.data(), p.size());
    at += p.size();
  }
  *out = std::string_view(bytes, total);
  return Err::Ok;
}

std::string_view unsigned_decimal(uint64_t value, char* buffer) {
  // The digits are written backwards from the end, so the result rarely starts at `buffer`: 407
  // fills bytes 21 to 23. The largest value needs 20 digits.
  char* end = buffer + 24;
  char* p = end;
  // The body runs once before the test, so that 0 gives "0" and not an empty text.
  do {
    *--p = char('0' + value % 10);
    value /= 10;
  } while (value != 0);
  return std::string_view(p, size_t(end - p));
}

Err raise_finding(FindingsList& list, AllocatorRef allocator, Explanation explanation, std::string_view file,
                  uint32_t line, uint32_t column, std::initializer_list<std::string_view> parts) {
  std::string_view message;
  VESK_TRY(make_message(list, parts, &message));
  return add_finding(list, allocator, make_finding(explanation, file, message, line, column));
}

Err raise_finding_at(FindingsList& list, AllocatorRef allocator, Explanation explanation, std::string_view file,
                     const SourceNode& node, std::initializer_list<std::string_view> parts) {
  TSPoint start = ts_node_is_null(node.node) ? TSPoint{0, 0} : ts_node_start_point(node.node);
  return raise_finding(list, allocator, explanation, file, start.row + 1, start.column + 1, parts);
}

}  // namespace vesk
