// The call-graph listing: lines gathered per file, sorted, then printed.
#include "reports/call_graph.h"

#include <algorithm>
#include <charconv>

#include "check/name_set.h"
#include "compiler/text_map.h"
#include "front/node_kinds.h"
#include "reports/check_facts.h"

namespace vesk {

namespace {

// How far the chain from an anonymous function to the function around it
// is followed.
constexpr uint32_t kOwnerSteps = 64;

bool compiler_made(Text name) { return name.size() >= 2 && name[0] == '@' && name[1] == '@'; }

// The four lists of one file.
struct FileLines {
  List<GraphItem> declarations;
  List<GraphItem> imports;
  List<GraphItem> unfinished;
  List<GraphItem> calls;
};

struct Decimal {
  char digits[24];
  Text text;
  explicit Decimal(uint64_t value) {
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    text = Text(digits, size_t(end - digits));
  }
};

struct GraphWork {
  GraphWork(AllocatorRef allocator, const GraphTables& t, const SourceNode* r, uint32_t n, GraphCounts& c)
      : a(allocator), tables(t), roots(r), file_count(n), counts(c) {}
  AllocatorRef a;
  const GraphTables& tables;
  const SourceNode* roots;
  uint32_t file_count;
  GraphCounts& counts;
  FileLines* files = nullptr;    // one per loaded file (at least one)
  Text* display = nullptr;       // per function
  uint32_t* file_of = nullptr;   // per function
  TextMap edges;                 // keys: the CALL lines without "CALL|"
  check::NameSet method_names;   // method name (case folded) -> methods bearing it

  uint32_t last_file = 0;         // the file found last: a file's records stand together

  uint32_t file_of_text(Text source) {
    if (last_file < file_count && roots[last_file].source.data() == source.data()) return last_file;
    for (uint32_t i = 0; i < file_count; ++i) {
      if (roots[i].source.data() == source.data()) return last_file = i;
    }
    return 0;
  }

  // The function whose calls an anonymous function's calls count as.
  uint64_t owner_of(uint64_t i) const {
    for (uint32_t step = 0; step < kOwnerSteps; ++step) {
      const FunctionRecord& f = tables.functions[i];
      if (!f.is_lambda || !f.enclosing_function.present) break;
      if (f.enclosing_function.value >= tables.function_count) break;
      i = f.enclosing_function.value;
    }
    return i;
  }

  // The parts joined into one line, in memory from the allocator.
  Err join(std::initializer_list<Text> parts, Text* line) {
    *line = join_texts(a, parts);
    uint64_t length = 0;
    for (Text p : parts) length += p.size();
    return line->size() == length ? Err::Ok : Err::OutOfMemory;
  }

  Err add(List<GraphItem>& list, std::initializer_list<Text> parts, uint32_t key) {
    Text text;
    VESK_TRY(join(parts, &text));
    return list.push(a, GraphItem{text, key}) ? Err::Ok : Err::OutOfMemory;
  }

  // Adds a CALL line unless the same edge was listed already. The edge's
  // key is the line without its "CALL|" and without its last `tail` bytes.
  Err add_edge(List<GraphItem>& calls, std::initializer_list<Text> parts, uint64_t tail, uint64_t& counter) {
    Text text;
    VESK_TRY(join(parts, &text));
    Text key = text.substr(5, text.size() - 5 - tail);
    if (edges.find(key) != nullptr) {
      // The newest block of the arena goes back.
      a.free(const_cast<char*>(text.data()), text.size(), 0);
      return Err::Ok;
    }
    if (!edges.put(a, key, 1)) return Err::OutOfMemory;
    ++counter;
    return calls.push(a, GraphItem{text, 0}) ? Err::Ok : Err::OutOfMemory;
  }
};

uint32_t line_of(const SourceNode& n) {
  if (ts_node_is_null(n.node)) return 1;
  return ts_node_start_point(n.node).row + 1;
}

uint32_t start_of(const SourceNode& n) { return ts_node_is_null(n.node) ? 0 : ts_node_start_byte(n.node); }

// A static CALL line from `caller` (its display name) to function `callee`,
// unless the callee is one the listing leaves out or the edge is listed.
Err write_call_edge(GraphWork& w, List<GraphItem>& calls, Text caller, uint64_t callee) {
  const GraphTables& t = w.tables;
  if (callee >= t.function_count) return Err::Ok;
  const FunctionRecord& f = t.functions[callee];
  if (compiler_made(f.name) || f.is_lambda) return Err::Ok;
  return w.add_edge(calls, {"CALL|", caller, "|", w.display[callee], "|static"}, 0, w.counts.static_edges);
}

Err gather_declarations(GraphWork& w) {
  const GraphTables& t = w.tables;
  for (uint64_t i = 0; i < t.function_count; ++i) {
    const FunctionRecord& f = t.functions[i];
    if (!f.is_method() || compiler_made(f.name)) continue;
    const uint32_t* had = w.method_names.find(f.name);
    VESK_TRY(w.method_names.put(w.a, f.name, had == nullptr ? 1 : *had + 1));
  }
  for (uint64_t c = 0; c < t.class_count; ++c) {
    const ClassRecord& k = t.classes[c];
    ++w.counts.classes;
    Decimal line(line_of(k.definition));
    FileLines& file = w.files[w.file_of_text(k.definition.source)];
    VESK_TRY(w.add(file.declarations, {"CLASS|", k.name, "|", k.parent_name, "|", line.text}, start_of(k.definition)));
  }
  for (uint64_t i = 0; i < t.function_count; ++i) {
    const FunctionRecord& f = t.functions[i];
    if (compiler_made(f.name) || f.is_lambda) continue;
    FileLines& file = w.files[w.file_of[i]];
    if (f.failed_own_body & 1) {
      ++w.counts.unfinished;
      VESK_TRY(w.add(file.unfinished, {"UNFINISHED|", w.display[i]}, 0));
    }
    Decimal line(line_of(f.definition));
    uint32_t key = start_of(f.definition);
    if (f.is_method()) {
      if (f.class_index.value >= t.class_count) continue;
      ++w.counts.methods;
      VESK_TRY(w.add(file.declarations, {"METHOD|", t.classes[f.class_index.value].name, "|", f.name, "|", line.text},
                     key));
    } else {
      ++w.counts.functions;
      VESK_TRY(w.add(file.declarations, {"FUNC|", f.name, "|", line.text}, key));
    }
  }
  return Err::Ok;
}

// IMPORT lines: the load statements directly under each file's root.
Err gather_imports(GraphWork& w) {
  for (uint32_t i = 0; i < w.file_count; ++i) {
    for (SourceNode statement : named_children(w.roots[i])) {
      if (!is_kind(statement, NodeKind::LoadStatement)) continue;
      uint32_t named = ts_node_named_child_count(statement.node);
      if (named == 0) continue;
      Text name = node_text(SourceNode{ts_node_named_child(statement.node, named - 1), statement.source});
      if (name.size() >= 2 && (name[0] == '"' || name[0] == '\'' || name[0] == '`')) {
        name = name.substr(1, name.size() - 2);
      }
      VESK_TRY(w.add(w.files[i].imports, {"IMPORT|", name}, 0));
    }
  }
  return Err::Ok;
}

Err gather_calls(GraphWork& w) {
  const GraphTables& t = w.tables;
  for (uint64_t i = 0; i < t.function_count; ++i) {
    const FunctionRecord& f = t.functions[i];
    uint64_t owner = w.owner_of(i);
    Text caller = w.display[owner];
    List<GraphItem>& calls = w.files[w.file_of[owner]].calls;
    for (uint32_t callee : f.direct_callees) VESK_TRY(write_call_edge(w, calls, caller, callee));
    if (f.dynamic_calls != 0) {
      w.counts.late_calls += f.dynamic_calls;
      ++w.counts.late_call_functions;
      Decimal n(f.dynamic_calls);
      VESK_TRY(w.add(calls, {"CALL|", caller, "|*|late|", n.text}, 0));
    }
    for (uint16_t id : f.dispatch_names) {
      Text name = id < t.name_count ? t.names[id] : Text();
      const uint32_t* bearing = w.method_names.find(name);
      Decimal n(bearing == nullptr ? 0 : *bearing);
      VESK_TRY(w.add_edge(calls, {"CALL|", caller, "|", name, "|dynamic|", n.text}, n.text.size() + 1,
                          w.counts.dynamic_edges));
    }
  }
  for (uint64_t k = 0; k < t.call_edge_count; ++k) {
    const CallPatch& edge = t.call_edges[k];
    if (edge.caller >= t.function_count) continue;
    uint64_t owner = w.owner_of(edge.caller);
    VESK_TRY(write_call_edge(w, w.files[w.file_of[owner]].calls, w.display[owner], edge.callee));
  }
  return Err::Ok;
}

Err write_lines(Writer& out, const List<GraphItem>& list) {
  for (const GraphItem& item : list) {
    VESK_TRY(writer_write(out, item.text));
    VESK_TRY(writer_write_byte(out, '\n'));
  }
  return Err::Ok;
}

}  // namespace

bool graph_item_before(const GraphItem& x, const GraphItem& y) {
  if (x.key != y.key) return x.key < y.key;
  // string_view compares as unsigned bytes (char_traits<char>::compare).
  return x.text < y.text;
}

ErrorCode write_call_graph(GraphCounts& counts, AllocatorRef allocator, const GraphTables& tables,
                           const SourceNode* roots, uint32_t file_count, const std::string_view* file_names,
                           uint64_t file_name_count, Writer& out) {
  counts = GraphCounts{};
  counts.files = file_count;
  GraphWork w(allocator, tables, roots, file_count, counts);
  uint64_t slots = file_count == 0 ? 1 : file_count;
  w.files = static_cast<FileLines*>(allocator.alloc(slots * sizeof(FileLines), 3));
  uint64_t n = tables.function_count == 0 ? 1 : tables.function_count;
  w.display = static_cast<Text*>(allocator.alloc(n * sizeof(Text), 3));
  w.file_of = static_cast<uint32_t*>(allocator.alloc(n * sizeof(uint32_t), 2));
  if (w.files == nullptr || w.display == nullptr || w.file_of == nullptr) return Err::OutOfMemory;
  for (uint64_t i = 0; i < slots; ++i) w.files[i] = FileLines{};
  for (uint64_t i = 0; i < tables.function_count; ++i) {
    const FunctionRecord& f = tables.functions[i];
    w.file_of[i] = w.file_of_text(f.definition.source);
    w.display[i] = f.name;
    if (compiler_made(f.name)) {
      w.display[i] = "<top>";
    } else if (f.is_method() && f.class_index.value < tables.class_count) {
      VESK_TRY(make_qualified_name(allocator, tables.classes[f.class_index.value].name, f.name, &w.display[i]));
    }
  }
  VESK_TRY(gather_declarations(w));
  VESK_TRY(gather_imports(w));
  VESK_TRY(gather_calls(w));
  for (uint32_t i = 0; i < file_count; ++i) {
    FileLines& file = w.files[i];
    std::sort(file.declarations.begin(), file.declarations.end(), graph_item_before);
    std::sort(file.calls.begin(), file.calls.end(), graph_item_before);
    VESK_TRY(writer_write(out, "FILE|"));
    VESK_TRY(writer_write(out, i < file_name_count ? file_names[i] : Text("?")));
    VESK_TRY(writer_write_byte(out, '\n'));
    VESK_TRY(write_lines(out, file.declarations));
    VESK_TRY(write_lines(out, file.imports));
    VESK_TRY(write_lines(out, file.unfinished));
    VESK_TRY(write_lines(out, file.calls));
  }
  w.method_names.release(allocator);
  return Err::Ok;
}

}  // namespace vesk
