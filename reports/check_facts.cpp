// The check-facts document: the facts pass over the loaded files, the
// findings and the check's compile, then the writer.
#include "reports/check_facts.h"
#include "reports/dump.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>

#include <tree_sitter/api.h>

#include "check/effects.h"
#include "compiler/list.h"
#include "compiler/status.h"
#include "compiler/text_map.h"

#ifndef VESK_SOURCE_REVISION
// Used when the build does not define the macro; the document's "commit" value is then the word
// unknown.
#define VESK_SOURCE_REVISION "unknown"
#endif

namespace vesk {

namespace {

// Nothing of the document is written for a number above this: a file index
// or a byte offset that no file reaches.
constexpr uint64_t kNoEntry = UINT64_MAX;

// How far a lambda's calls climb to find the named function that owns them.
constexpr uint32_t kOwnerSteps = 64;

// The fixed meaning of "impure" in this document.
constexpr std::string_view kImpurityMeaning =
    "direct only: a function that writes a $global, prints with see, or calls random, clock, date, time, epochtime, "
    "read, write, fopen, fwrite, fread, remove, system, eval, loadlib, loadlibfile or input, in its own lines; calls "
    "are not followed";

// `count` items made with their defaults, from `a`; nullptr when memory runs out (a request of
// none is never made).
template <typename T>
T* new_array(AllocatorRef a, uint64_t count) {
  // Asking for one item when the count is 0 leaves nullptr with a single meaning, failure, so
  // callers such as list_functions need no special case for an empty program.
  if (count == 0) count = 1;
  // The bound keeps count * sizeof(T) from wrapping: with 8-byte items at most 2^37 pass, so the
  // product stays within 2^40 bytes.
  if (count > (uint64_t(1) << 40) / sizeof(T)) return nullptr;
  auto* items = static_cast<T*>(a.alloc(count * sizeof(T), alignof(T) >= 16 ? 4 : 3));
  if (items == nullptr) return nullptr;
  // Raw memory from the allocator holds no objects yet. The parentheses in T() matter for plain
  // types: a uint64_t starts at 0 instead of holding whatever was there.
  for (uint64_t i = 0; i < count; ++i) new (&items[i]) T();
  return items;
}

// Names that begin with "@@" get no entry in the document and are left out of the static callee
// lists.
bool compiler_made(Text name) { return name.size() >= 2 && name[0] == '@' && name[1] == '@'; }

// The first line start of a file is 0; every later one follows a line feed.
uint32_t line_at(const List<uint64_t>& starts, uint64_t byte) {
  uint64_t at_or_before = uint64_t(std::upper_bound(starts.begin(), starts.end(), byte) - starts.begin());
  return uint32_t(at_or_before == 0 ? 1 : at_or_before);
}

// Space and the bytes 0x09 to 0x0D (tab, line feed, vertical tab, form feed, carriage return).
// Taking an unsigned char keeps bytes of 0x80 and above positive, so no part of a multi-byte
// character counts as blank.
bool is_blank(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// The first impure node met in a function's extent. The node is kept beside the text because the
// writer derives the line from it.
struct ImpurityNote {
  Text why;
  SourceNode node;
  bool present = false;
};

// The refusal written for an uncompiled function.
struct RefusalNoteOfFunction {
  Text why;
  uint32_t line = 0;
  bool present = false;
};

// What is written about one listed function. The extent is half open, from start up to but not
// including end, while first_line and last_line are 1-based and both inclusive. list_functions
// sets the indices and start, measure_extents the end and the lines, and the later steps attach
// findings, impurity and refusal.
struct FunctionFacts {
  uint64_t function = 0;
  uint64_t file = 0;
  uint64_t start = 0;
  uint64_t end = 0;
  uint32_t first_line = 0;
  uint32_t last_line = 0;
  List<const Finding*> findings;
  ImpurityNote impurity;
  RefusalNoteOfFunction refusal;
};

// Per-file tables, indexed like the input files. The boundaries are the start bytes of the listed
// functions and of the classes in the file; once sorted, they tell measure_extents where a
// function must stop. top_findings takes the findings whose line lies in no function's extent.
struct FileFacts {
  unsigned char sha256[32];
  List<const Finding*> top_findings;
  List<uint64_t> line_starts;
  List<uint64_t> boundaries;
  uint64_t first_entry = 0;  // the file's entries in the sorted entry list
  uint64_t entry_count = 0;
};

// The kinds of call, in the order the document lists them.
enum CallKind : uint8_t { kStaticCall, kDynamicCall, kLateCall, kCallKinds };

// The names one function calls, by kind: as gathered, then sorted and unique.
struct CallNames {
  // May hold the same name many times, since a callee is pushed once per mention and calls from
  // lambdas are added to their owner's lists.
  List<Text> gathered[kCallKinds];
  // Filled for listed functions alone, at the end of gather_call_names; the writer reads these and
  // not the gathered lists.
  std::string_view* unique[kCallKinds];
  uint64_t unique_count[kCallKinds];
};

// A source text's address and the index of its file.
struct FileIdentity {
  // Compared as an address, not as text: a record belongs to a file when its source view starts at
  // the very same byte in memory.
  const char* source = nullptr;
  uint64_t file = 0;
};

// Working state of one document. The methods build on one another: map_files gives the file
// lookups and line starts, list_functions the unsorted entries, and measure_extents the extents,
// the sorted order and the final entry_of. Findings, impurities, refusals and calls are attached
// after that, because they search the sorted entries or test entry_of.
struct FactsPass {
  AllocatorRef a;
  const CheckFactsInput& in;
  const CheckedProgramView& view;
  FileFacts* files = nullptr;
  FileIdentity* identities = nullptr;  // sorted by address
  TextMap paths;
  FunctionFacts* entries = nullptr;    // sorted by file, then start byte
  uint64_t entry_count = 0;
  uint64_t* entry_of = nullptr;        // function index -> entry, kNoEntry when not listed
  CallNames* calls = nullptr;          // per function index
  Text* display_names = nullptr;       // per function index

  FactsPass(AllocatorRef allocator, const CheckFactsInput& input) : a(allocator), in(input), view(input.program) {}

  uint64_t file_of_source(const char* source) const {
    const FileIdentity* first = identities;
    const FileIdentity* end = first + in.file_count;
    const FileIdentity* at = std::lower_bound(first, end, source, [](const FileIdentity& x, const char* s) {
      // std::less gives a total order over pointers into unrelated buffers, which the built-in <
      // does not promise. The sort in map_files uses the same order, as the binary search
      // requires.
      return std::less<const char*>()(x.source, s);
    });
    return at != end && at->source == source ? at->file : kNoEntry;
  }

  // The entry of the file whose extent holds `byte`, or nullptr.
  FunctionFacts* entry_holding(const FileFacts& file, uint64_t byte) const {
    // Looks for the first entry that ends after the byte, then checks that it has started. With
    // extents 10 to 50 and 60 to 90, byte 49 gives the first; byte 55 reaches the second, which
    // starts later, so the result is nullptr. The ends must ascend within the file. A file without
    // entries has an empty range and gives nullptr.
    FunctionFacts* first = entries + file.first_entry;
    FunctionFacts* last = first + file.entry_count;
    FunctionFacts* at =
        std::upper_bound(first, last, byte, [](uint64_t b, const FunctionFacts& e) { return b < e.end; });
    return at != last && at->start <= byte ? at : nullptr;
  }

  Err map_files();
  Err list_functions();
  void measure_extents();
  Err place_findings();
  Err find_impurities();
  void find_refusals();
  Err gather_call_names();
};

// Prepares what the later steps look up: files by source address, files by path, and the line
// starts. It also takes the digests, which need nothing from the compile.
Err FactsPass::map_files() {
  files = new_array<FileFacts>(a, in.file_count);
  identities = new_array<FileIdentity>(a, in.file_count);
  if (files == nullptr || identities == nullptr) return Err::OutOfMemory;
  for (uint64_t i = 0; i < in.file_count; ++i) identities[i] = FileIdentity{in.files[i].root.source.data(), i};
  std::sort(identities, identities + in.file_count, [](const FileIdentity& x, const FileIdentity& y) {
    return std::less<const char*>()(x.source, y.source);
  });
  for (uint64_t i = 0; i < in.file_count; ++i) {
    Text text = in.files[i].root.source;
    // Counting the line feeds first lets one reserve cover the leading 0 and one start per feed,
    // which is why the results of the pushes below are not tested.
    uint64_t feeds = uint64_t(std::count(text.begin(), text.end(), '\n'));
    List<uint64_t>& starts = files[i].line_starts;
    if (!starts.reserve(a, feeds + 1)) return Err::OutOfMemory;
    starts.push(a, 0);
    for (uint64_t k = 0; k < text.size(); ++k) {
      // A line begins one byte after its feed. The text "a\nb\n" gives the starts 0, 2 and 4, the
      // last being equal to the text's size.
      if (text[k] == '\n') starts.push(a, k + 1);
    }
  }
  for (uint64_t i = 0; i < in.file_count; ++i) {
    unsigned int length = 0;
    // The digest covers file_bytes, whereas line starts and extents are measured in root.source.
    std::string_view bytes = in.file_bytes[i];
    if (EVP_Digest(bytes.data(), bytes.size(), files[i].sha256, &length, EVP_sha256(), nullptr) != 1) {
      return Err::OutOfMemory;  // the digest's only failure is its own allocation
    }
  }
  // Two equal paths: the later file wins.
  for (uint64_t i = 0; i < in.file_count; ++i) {
    if (!paths.put(a, in.paths[i], uint32_t(i))) return Err::OutOfMemory;
  }
  return Err::Ok;
}

// Works in two passes so that the entry array can be allocated at its exact size: the first marks
// and counts the functions to list, the second fills their entries in table order. Sorting waits
// for measure_extents.
Err FactsPass::list_functions() {
  uint64_t n = view.function_count;
  entry_of = new_array<uint64_t>(a, n);
  if (entry_of == nullptr) return Err::OutOfMemory;
  for (uint64_t i = 0; i < n; ++i) {
    const FunctionRecord& f = view.functions[i];
    entry_of[i] = kNoEntry;
    // Lambdas get no entry of their own; gather_call_names credits their calls to the function
    // that encloses them. A function without a definition node has no place in a file and is
    // skipped too.
    if (compiler_made(f.name) || f.is_lambda || ts_node_is_null(f.definition.node)) continue;
    uint64_t file = file_of_source(f.definition.source.data());
    if (file == kNoEntry) continue;
    // Until measure_extents rewrites it, the slot holds a file index, so entry_of must not be used
    // to index entries before then. The comparison with kNoEntry works in both states.
    entry_of[i] = file;  // the file for now; the entry's index once sorted
    ++entry_count;
  }
  entries = new_array<FunctionFacts>(a, entry_count);
  if (entries == nullptr) return Err::OutOfMemory;
  uint64_t k = 0;
  for (uint64_t i = 0; i < n; ++i) {
    if (entry_of[i] == kNoEntry) continue;
    FunctionFacts& e = entries[k++];
    e.function = i;
    e.file = entry_of[i];
    e.start = ts_node_start_byte(view.functions[i].definition.node);
    if (!files[e.file].boundaries.push(a, e.start)) return Err::OutOfMemory;
  }
  // Classes are boundaries as well, so that a function standing before a class does not run on
  // into the class's text.
  for (uint64_t c = 0; c < view.class_count; ++c) {
    const ClassRecord& k_record = view.classes[c];
    if (ts_node_is_null(k_record.definition.node)) continue;
    uint64_t file = file_of_source(k_record.definition.source.data());
    if (file == kNoEntry) continue;
    if (!files[file].boundaries.push(a, ts_node_start_byte(k_record.definition.node))) return Err::OutOfMemory;
  }
  // measure_extents searches the boundaries with upper_bound, which needs them ascending.
  for (uint64_t i = 0; i < in.file_count; ++i) std::sort(files[i].boundaries.begin(), files[i].boundaries.end());
  return Err::Ok;
}

// Gives each entry its end and its lines, then sorts the entries and points the files and entry_of
// at them. An extent normally runs to the next boundary, less trailing blanks. If the function
// starts at 10, the next boundary is 40 and bytes 36 to 39 are blank, the end is 36 and the last
// line is that of byte 35.
void FactsPass::measure_extents() {
  for (uint64_t k = 0; k < entry_count; ++k) {
    FunctionFacts& e = entries[k];
    const FileFacts& file = files[e.file];
    const SourceNode& definition = view.functions[e.function].definition;
    const SourceNode& root = in.files[e.file].root;
    Text text = root.source;
    // upper_bound skips the function's own start, which is in the list too, along with any
    // boundary equal to it.
    const uint64_t* next = std::upper_bound(file.boundaries.begin(), file.boundaries.end(), e.start);
    uint64_t end = next != file.boundaries.end() ? *next
                   : ts_node_is_null(root.node) ? text.size()
                                                : ts_node_end_byte(root.node);
    // When block_ends_with_end holds, the definition's own end replaces the boundary. Text between
    // that end and the next boundary then belongs to no function, and a finding on a line there
    // goes to the file's top findings.
    if (block_ends_with_end(definition)) end = ts_node_end_byte(definition.node);
    // Must come before the trimming loop, which reads text[end - 1].
    if (end > text.size()) end = text.size();
    while (end > e.start && is_blank(static_cast<unsigned char>(text[end - 1]))) --end;
    // The clamp above can leave the end below the start when the start lies past the text; the
    // extent is then empty rather than negative.
    e.end = end < e.start ? e.start : end;
    e.first_line = line_at(file.line_starts, e.start);
    e.last_line = line_at(file.line_starts, e.end == 0 ? 0 : e.end - 1);
  }
  // By file, then start byte; table order among equals, as a stable sort.
  std::sort(entries, entries + entry_count, [](const FunctionFacts& x, const FunctionFacts& y) {
    if (x.file != y.file) return x.file < y.file;
    if (x.start != y.start) return x.start < y.start;
    // The function index breaks the last tie, so no two entries compare equal and the order does
    // not depend on the sort's stability.
    return x.function < y.function;
  });
  // Going backwards leaves first_entry at the lowest index of the file's run. For entries 3, 4 and
  // 5 of one file it is set to 5, then 4, then 3, with a count of 3.
  for (uint64_t k = entry_count; k-- > 0;) {
    FileFacts& file = files[entries[k].file];
    file.first_entry = k;
    ++file.entry_count;
    // From here on entry_of holds entry indices in place of file indices.
    entry_of[entries[k].function] = k;
  }
}

// Matches by line, since a finding carries no byte offset that is used here. A finding whose file
// is not among the paths is left out of the document.
Err FactsPass::place_findings() {
  for (uint64_t i = 0; i < in.finding_count; ++i) {
    const Finding& finding = in.findings[i];
    const uint32_t* file_index = paths.find(finding.file);
    if (file_index == nullptr) continue;
    FileFacts& file = files[*file_index];
    FunctionFacts* first = entries + file.first_entry;
    FunctionFacts* last = first + file.entry_count;
    // Finds the first entry whose last line is not before the finding's line. When one function
    // ends and another starts on that line, the earlier one takes the finding.
    FunctionFacts* at = std::lower_bound(first, last, finding.line,
                                         [](const FunctionFacts& e, uint32_t line) { return e.last_line < line; });
    List<const Finding*>& into = at != last && at->first_line <= finding.line ? at->findings : file.top_findings;
    // The pointer refers to the caller's finding, so the input findings must stay in place until
    // the document is written.
    if (!into.push(a, &finding)) return Err::OutOfMemory;
  }
  return Err::Ok;
}

// Walks each tree once in pre-order and asks find_impurity about every node it reaches. Files
// without listed functions are skipped, as there would be no entry to hold the result.
Err FactsPass::find_impurities() {
  for (uint64_t i = 0; i < in.file_count; ++i) {
    const FileFacts& file = files[i];
    const SourceNode& root = in.files[i].root;
    if (file.entry_count == 0 || ts_node_is_null(root.node)) continue;
    TSTreeCursor cursor = ts_tree_cursor_new(root.node);
    Err e = Err::Ok;
    for (;;) {
      SourceNode node{ts_tree_cursor_current_node(&cursor), root.source};
      Effect effect;
      e = find_impurity(a, node, &effect);
      // Leaves the loop instead of returning, so that the cursor is deleted on the error path as
      // well.
      if (e != Err::Ok) break;
      if (effect.found) {
        FunctionFacts* holder = entry_holding(file, ts_node_start_byte(node.node));
        // Keeps the first effect in pre-order: a parent is visited before its children, and
        // earlier siblings before later ones. Further effects in the same function do not replace
        // it.
        if (holder != nullptr && !holder->impurity.present) holder->impurity = ImpurityNote{effect.text, node, true};
      }
      if (ts_tree_cursor_goto_first_child(&cursor)) continue;
      bool moved = false;
      while (!moved) {
        // After a leaf, the walk climbs until some ancestor has a next sibling. goto_parent fails
        // at the node the cursor was created on, which means the tree is finished.
        if (ts_tree_cursor_goto_next_sibling(&cursor)) {
          moved = true;
        } else if (!ts_tree_cursor_goto_parent(&cursor)) {
          break;
        }
      }
      if (!moved) break;
    }
    ts_tree_cursor_delete(&cursor);
    if (e != Err::Ok) return e;
  }
  return Err::Ok;
}

// Extents of one file never overlap (each ends at or before the next
// boundary), so the first refusal in list order that lies in an extent is
// the first that the search for its start byte gives to that entry.
void FactsPass::find_refusals() {
  for (uint64_t r = 0; r < view.refusal_count; ++r) {
    const RefusalRecord& record = view.refusals[r];
    uint64_t file = file_of_source(record.source.data());
    if (file == kNoEntry) continue;
    // A refusal inside a lambda has no entry of its own, so it lands on the listed function whose
    // extent covers its start byte. One outside the extents is dropped.
    FunctionFacts* holder = entry_holding(files[file], record.start);
    if (holder == nullptr || holder->refusal.present) continue;
    holder->refusal = RefusalNoteOfFunction{record.cause, line_at(files[file].line_starts, record.start), true};
  }
}

// Collects callee names per owning function, then sorts them and removes duplicates. Display names
// are built first because both static sources, the direct callees and the call edges, push them.
Err FactsPass::gather_call_names() {
  uint64_t n = view.function_count;
  calls = new_array<CallNames>(a, n);
  display_names = new_array<Text>(a, n);
  if (calls == nullptr || display_names == nullptr) return Err::OutOfMemory;
  for (uint64_t i = 0; i < n; ++i) {
    const FunctionRecord& f = view.functions[i];
    display_names[i] = f.name;
    if (f.is_method() && f.class_index.value < view.class_count) {
      // A method is shown as its class's name, a dot and its own name; a method whose class index
      // is out of range keeps its bare name.
      VESK_TRY(make_qualified_name(a, view.classes[f.class_index.value].name, f.name, &display_names[i]));
    }
  }
  // Climbs from a lambda to its enclosing function until it meets one that is not a lambda. If the
  // chain breaks, or is still inside lambdas after kOwnerSteps steps, the result is a lambda; it
  // has no entry, so its calls are left out.
  auto owner_of = [&](uint64_t i) {
    for (uint32_t step = 0; step < kOwnerSteps; ++step) {
      const FunctionRecord& f = view.functions[i];
      if (!f.is_lambda || !f.enclosing_function.present || f.enclosing_function.value >= n) break;
      i = f.enclosing_function.value;
    }
    return i;
  };
  auto listable_callee = [&](uint64_t c) {
    // The range test comes first because the callee index is used to read the function table right
    // after it.
    return c < n && !compiler_made(view.functions[c].name) && !view.functions[c].is_lambda;
  };
  // Only the lists of listed functions are written, so only they are kept.
  for (uint64_t i = 0; i < n; ++i) {
    uint64_t owner = owner_of(i);
    if (entry_of[owner] == kNoEntry) continue;
    const FunctionRecord& f = view.functions[i];
    CallNames& into = calls[owner];
    for (uint32_t c : f.direct_callees) {
      if (listable_callee(c) && !into.gathered[kStaticCall].push(a, display_names[c])) return Err::OutOfMemory;
    }
    for (uint16_t id : f.dispatch_names) {
      if (id < view.name_count && !into.gathered[kDynamicCall].push(a, view.names[id])) return Err::OutOfMemory;
    }
    for (uint16_t id : f.checked_names) {
      if (id < view.name_count && !into.gathered[kLateCall].push(a, view.names[id])) return Err::OutOfMemory;
    }
  }
  // The edge table is a second source of static calls. A call that is also in direct_callees
  // appears twice in the gathered list and is made single by sort_unique_names.
  for (uint64_t k = 0; k < view.call_edge_count; ++k) {
    const CallPatch& edge = view.call_edges[k];
    if (edge.caller >= n || !listable_callee(edge.callee)) continue;
    uint64_t owner = owner_of(edge.caller);
    if (entry_of[owner] == kNoEntry) continue;
    if (!calls[owner].gathered[kStaticCall].push(a, display_names[edge.callee])) return Err::OutOfMemory;
  }
  for (uint64_t k = 0; k < entry_count; ++k) {
    CallNames& names = calls[entries[k].function];
    for (uint32_t kind = 0; kind < kCallKinds; ++kind) {
      List<Text>& list = names.gathered[kind];
      VESK_TRY(sort_unique_names(a, list.items, list.count, &names.unique[kind], &names.unique_count[kind]));
    }
  }
  return Err::Ok;
}

// --- Writing ---------------------------------------------------------------

Err write_findings(Writer& out, const List<const Finding*>& findings) {
  for (uint64_t i = 0; i < findings.count; ++i) {
    if (i > 0) VESK_TRY(writer_write(out, ", "));
    VESK_TRY(write_finding_json(out, *findings[i]));
  }
  return Err::Ok;
}

// Two lowercase digits per byte, high half first: 0xA7 becomes "a7", so 32 bytes fill the 64
// characters exactly. The array is not null-terminated, hence the explicit length.
Err write_sha256(Writer& out, const unsigned char (&digest)[32]) {
  static const char kHex[] = "0123456789abcdef";
  char hex[64];
  for (unsigned i = 0; i < 32; ++i) {
    hex[2 * i] = kHex[digest[i] >> 4];
    hex[2 * i + 1] = kHex[digest[i] & 0xF];
  }
  return writer_write(out, std::string_view(hex, 64));
}

// Writes the collected facts with keys and separators in a fixed order. Files come in input order,
// and a function's "file" number is an index into that list, so the two orders must stay the same.
Err write_document(const FactsPass& pass, Writer& out) {
  const CheckFactsInput& in = pass.in;
  const CheckedProgramView& view = pass.view;
  VESK_TRY(writer_write(out, "{\n\"format\": \"vesk-check-facts/1\",\n\"checker\": {\"name\": \"vesk\", \"commit\": "));
  VESK_TRY(write_facts_string(out, source_revision()));
  VESK_TRY(writer_write(out, "},\n\"files\": ["));
  for (uint64_t i = 0; i < in.file_count; ++i) {
    std::string_view path = in.paths[i];
    VESK_TRY(writer_write(out, i == 0 ? "\n  {\"path\": " : ",\n  {\"path\": "));
    VESK_TRY(write_facts_string(out, path));
    VESK_TRY(writer_write(out, ", \"sha256\": \""));
    VESK_TRY(write_sha256(out, pass.files[i].sha256));
    VESK_TRY(writer_write(out, "\", \"surface\": "));
    // The size test comes first because path.size() - 5 would wrap for a shorter path.
    bool vesk = path.size() >= 5 && path.substr(path.size() - 5) == ".vesk";
    VESK_TRY(write_facts_string(out, vesk ? "vesk" : "zuze"));
    VESK_TRY(writer_write(out, ", \"top_findings\": ["));
    VESK_TRY(write_findings(out, pass.files[i].top_findings));
    VESK_TRY(writer_write(out, "]}"));
  }
  VESK_TRY(writer_write(out, "\n],\n\"not_checked\": ["));
  for (uint64_t i = 0; i < in.not_checked_count; ++i) {
    const NotCheckedEntry& entry = in.not_checked[i];
    VESK_TRY(writer_write(out, i == 0 ? "\n  {\"rules\": " : ",\n  {\"rules\": "));
    VESK_TRY(write_name_array(out, entry.rules, entry.rule_count));
    VESK_TRY(writer_write(out, ", \"why\": "));
    VESK_TRY(write_facts_string(out, entry.why));
    VESK_TRY(writer_write_byte(out, '}'));
  }
  VESK_TRY(writer_write(out, "\n],\n\"impurity\": "));
  VESK_TRY(write_facts_string(out, kImpurityMeaning));
  VESK_TRY(writer_write(out, ",\n\"functions\": ["));
  for (uint64_t k = 0; k < pass.entry_count; ++k) {
    FunctionFacts& e = pass.entries[k];
    const FunctionRecord& f = view.functions[e.function];
    if (k > 0) VESK_TRY(writer_write_byte(out, ','));
    VESK_TRY(writer_write(out, "\n  {\"file\": "));
    VESK_TRY(writer_write_u64(out, e.file));
    VESK_TRY(writer_write(out, ", \"name\": "));
    VESK_TRY(write_facts_string(out, f.name));
    VESK_TRY(writer_write(out, ", \"class\": "));
    if (f.is_method() && f.class_index.value < view.class_count) {
      VESK_TRY(write_facts_string(out, view.classes[f.class_index.value].name));
    } else {
      VESK_TRY(writer_write(out, "null"));
    }
    VESK_TRY(writer_write(out, ", \"line\": "));
    VESK_TRY(writer_write_u64(out, e.first_line));
    VESK_TRY(writer_write(out, ", \"end_line\": "));
    VESK_TRY(writer_write_u64(out, e.last_line));
    VESK_TRY(writer_write(out, ", \"findings\": ["));
    VESK_TRY(write_findings(out, e.findings));
    VESK_TRY(writer_write_byte(out, ']'));
    if (e.impurity.present) {
      VESK_TRY(writer_write(out, ", \"impure\": {\"why\": "));
      VESK_TRY(write_facts_string(out, e.impurity.why));
      // Tree-sitter counts rows from 0 and the document counts lines from 1. write_line_field also
      // closes the object opened by the "impure" key.
      VESK_TRY(write_line_field(out, ts_node_start_point(e.impurity.node.node).row + 1));
    }
    // Indexed by CallKind, so the keys must stay in the order of that enum.
    static constexpr std::string_view kCallKeys[kCallKinds] = {", \"calls_static\": ", ", \"calls_dynamic\": ",
                                                               ", \"calls_late\": "};
    const CallNames& names = pass.calls[e.function];
    for (uint32_t kind = 0; kind < kCallKinds; ++kind) {
      VESK_TRY(writer_write(out, kCallKeys[kind]));
      VESK_TRY(write_name_array(out, names.unique[kind], names.unique_count[kind]));
    }
    bool compiled = (f.failed_own_body & 1) == 0;
    VESK_TRY(writer_write(out, compiled ? ", \"compiled\": true" : ", \"compiled\": false"));
    // A refusal may have been noted inside a function that did compile; it is then not written.
    if (!compiled && e.refusal.present) {
      VESK_TRY(writer_write(out, ", \"refused\": {\"why\": "));
      VESK_TRY(write_facts_string(out, e.refusal.why));
      VESK_TRY(write_line_field(out, e.refusal.line));
    }
    // Stays false for a function that is itself uncompiled: the flag reports a compiled function
    // with the low bit of unusable set.
    bool reaches = compiled && (f.unusable & 1) != 0;
    VESK_TRY(writer_write(out, reaches ? ", \"reaches_uncompiled\": true}" : ", \"reaches_uncompiled\": false}"));
  }
  return writer_write(out, "\n]\n}\n");
}

// Length of the valid UTF-8 sequence at `p` (at most `left` bytes), or 0.
size_t utf8_sequence_length(const unsigned char* p, size_t left) {
  unsigned char b = p[0];
  size_t length;
  uint32_t min;
  uint32_t code;
  // Lead bytes 0xC0 and 0xC1 could only start overlong forms, and those above 0xF4 only codes past
  // U+10FFFF, so neither group is accepted.
  if (b >= 0xC2 && b <= 0xDF) {
    length = 2, min = 0x80, code = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3, min = 0x800, code = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4, min = 0x10000, code = b & 0x07;
  } else {
    return 0;
  }
  // Tested before the loop so that a sequence cut off by the end of the text is not read past its
  // last byte.
  if (left < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    code = (code << 6) | (p[i] & 0x3F);
  }
  // Rejects what the lead byte cannot show: E0 80 80 decodes to 0, below the 0x800 minimum for
  // three bytes, and ED A0 80 to the surrogate 0xD800. C3 A9 decodes to 0xE9 and passes with
  // length 2.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

// Each table travels with its own count; the facts pass tests class, name and callee indices
// against these counts before reading a row.
CheckedProgramView make_checked_program_view(const CheckCompile& compile) {
  CheckedProgramView view;
  view.functions = compile.functions;
  view.function_count = compile.function_count;
  view.classes = compile.classes;
  view.class_count = compile.class_count;
  view.call_edges = compile.call_sites;
  view.call_edge_count = compile.call_site_count;
  view.names = compile.names;
  view.name_count = compile.name_count;
  view.refusals = compile.refusal_records;
  view.refusal_count = compile.refusal_record_count;
  view.error = compile.error;
  return view;
}

// Gathers everything before the first byte is written, so a failure in the gathering steps leaves
// the writer untouched. A write error can still leave a partial document.
Err write_check_facts(AllocatorRef allocator, Writer& out, const CheckFactsInput& input) {
  FactsPass pass(allocator, input);
  VESK_TRY(pass.map_files());
  VESK_TRY(pass.list_functions());
  pass.measure_extents();
  VESK_TRY(pass.place_findings());
  VESK_TRY(pass.find_impurities());
  pass.find_refusals();
  VESK_TRY(pass.gather_call_names());
  return write_document(pass, out);
}

// Writes a quoted JSON string, sending stretches that need no escape in one piece. For the three
// bytes a"b it writes a, then the escaped quote, then b from the new run start 2.
Err write_facts_string(Writer& out, std::string_view text) {
  VESK_TRY(writer_write_byte(out, '"'));
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  size_t size = text.size();
  size_t run = 0;  // start of the bytes written as themselves
  size_t i = 0;
  while (i < size) {
    unsigned char b = bytes[i];
    if (b >= 0x20 && b != 0x7F && b != '"' && b != '\\') {
      // A byte of 0x80 and above stands for itself inside valid UTF-8; a
      // byte of broken UTF-8 is mended to U+FFFD, so the document parses.
      size_t length = b < 0x80 ? 1 : utf8_sequence_length(bytes + i, size - i);
      if (length > 0) {
        i += length;
        continue;
      }
    }
    VESK_TRY(writer_write(out, text.substr(run, i - run)));
    // Broken UTF-8 is replaced byte by byte: a text ending in E2 82 gives two replacement
    // characters, since neither byte forms a valid sequence.
    VESK_TRY(b >= 0x80 ? writer_write(out, "\\ufffd") : write_json_byte_escape(out, b));
    ++i;
    run = i;
  }
  VESK_TRY(writer_write(out, text.substr(run, size - run)));
  return writer_write_byte(out, '"');
}

Err write_finding_json(Writer& out, const Finding& finding) {
  // The mask keeps the index within the eight slots; values 5 to 7 fall on the extra "error"
  // entries.
  static constexpr std::string_view kSeverityNames[8] = {"error", "warn", "perf", "note", "adv", "error", "error", "error"};
  VESK_TRY(writer_write(out, "{\"rule\": "));
  VESK_TRY(write_facts_string(out, finding.rule));
  VESK_TRY(writer_write(out, ", \"severity\": "));
  VESK_TRY(write_facts_string(out, kSeverityNames[uint8_t(finding.severity) & 7]));
  VESK_TRY(writer_write(out, ", \"line\": "));
  VESK_TRY(writer_write_u64(out, finding.line));
  VESK_TRY(writer_write(out, ", \"col\": "));
  VESK_TRY(writer_write_u64(out, finding.column));
  VESK_TRY(writer_write(out, ", \"message\": "));
  VESK_TRY(write_facts_string(out, finding.message));
  return writer_write_byte(out, '}');
}

Err write_name_array(Writer& out, const std::string_view* names, uint64_t count) {
  VESK_TRY(writer_write_byte(out, '['));
  for (uint64_t i = 0; i < count; ++i) {
    if (i > 0) VESK_TRY(writer_write(out, ", "));
    VESK_TRY(write_facts_string(out, names[i]));
  }
  return writer_write_byte(out, ']');
}

// Writes the last field of an object together with its closing brace, so the caller must have
// opened the object and written an earlier field.
Err write_line_field(Writer& out, uint32_t line) {
  VESK_TRY(writer_write(out, ", \"line\": "));
  VESK_TRY(writer_write_u64(out, line));
  return writer_write_byte(out, '}');
}

// Sorts the caller's array in place, then copies the distinct views into a new array. The views
// still point at the original characters, which must outlive the result. An empty input succeeds
// with nullptr and a count of 0.
Err sort_unique_names(AllocatorRef allocator, std::string_view* names, uint64_t count, std::string_view** out,
                      uint64_t* out_count) {
  *out = nullptr;
  *out_count = 0;
  if (count == 0) return Err::Ok;
  // string_view compares its bytes as unsigned chars; equal texts cannot be
  // told apart, so an unstable sort gives the stable sort's result.
  std::sort(names, names + count);
  uint64_t unique = 1;
  // Adds 1 for each name that differs from its predecessor. The names b, a, b sort to a, b, b and
  // give 2, which is exactly the number of slots the copy loop fills.
  for (uint64_t i = 1; i < count; ++i) unique += names[i] != names[i - 1];
  std::string_view* list = new_array<std::string_view>(allocator, unique);
  if (list == nullptr) return Err::OutOfMemory;
  uint64_t k = 0;
  for (uint64_t i = 0; i < count; ++i) {
    if (i == 0 || names[i] != names[i - 1]) list[k++] = names[i];
  }
  *out = list;
  *out_count = unique;
  return Err::Ok;
}

Err make_qualified_name(AllocatorRef allocator, std::string_view first, std::string_view second,
                        std::string_view* out) {
  // Never empty (the dot), so the empty result means no memory.
  *out = join_texts(allocator, {first, ".", second});
  return out->empty() ? Err::OutOfMemory : Err::Ok;
}

std::string_view source_revision() { return VESK_SOURCE_REVISION; }

}  // namespace vesk
