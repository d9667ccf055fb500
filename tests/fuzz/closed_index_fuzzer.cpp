// libFuzzer entry: any bytes, cut into up to four files parsed as Ziri or
// Vantra text, go through the checker's closed-world index, the unit
// signature table, the per-file collectors and `check_unit`, with options and
// a failing allocation chosen by the first byte. Nothing may crash, and what
// comes out must hold together: a cleared flag has its reason and an empty
// set, every line lies inside its file, every finding carries its file's
// path and neither line nor column 0.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "check/check_unit.h"
#include "check/class_signatures.h"
#include "check/closed_index.h"
#include "check/local_names.h"
#include "check/signatures.h"
#include "front/front.h"
#include "grammar/language.h"

namespace {

// The heap of one input: every block is freed when the input is done; the
// allocation numbered `fail_at` and every later one fail (never when 0).
struct Heap {
  std::vector<void*> blocks;
  uint64_t count = 0;
  uint64_t fail_at = 0;
};
Heap heap;

const vesk::AllocatorHooks kHooks = {
    [](void*, uint64_t length, uint8_t, uintptr_t) -> void* {
      if (heap.fail_at != 0 && ++heap.count >= heap.fail_at) return nullptr;
      void* p = std::malloc(length ? length : 1);
      if (p != nullptr) heap.blocks.push_back(p);
      return p;
    },
    [](void*, void*, uint64_t, uint8_t, uint64_t, uintptr_t) { return false; },
    [](void*, void*, uint64_t, uint8_t, uint64_t, uintptr_t) -> void* { return nullptr; },
    [](void*, void*, uint64_t, uint8_t, uintptr_t) {},
};

void must_hold(bool holds) {
  if (!holds) std::abort();
}

uint32_t line_count(std::string_view text) {
  uint32_t lines = 1;
  for (char c : text) lines += c == '\n';
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vesk;
  using namespace vesk::check;
  static TSParser* parser = [] {
    TSParser* made = ts_parser_new();
    ts_parser_set_language(made, tree_sitter_zuze());
    return made;
  }();
  if (size == 0) return 0;
  const uint8_t options = data[0];
  const bool closed = options & 1;
  const uint32_t unread = (options >> 1) & 1;
  const bool first_vesk = (options >> 2) & 1;
  heap.count = 0;
  heap.fail_at = 0;
  AllocatorRef a{nullptr, &kHooks};
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);

  // Files are cut at \x01 bytes.
  std::vector<ParsedSource> parsed;
  std::vector<LoadedFile> files;
  std::vector<std::string_view> paths;
  while (parsed.size() < 4) {
    size_t cut = rest.find('\x01');
    std::string_view text = rest.substr(0, cut);
    bool vesk = first_vesk != (parsed.size() % 2 == 1);
    ParsedSource p = parse_zuze_source(a, parser, text, vesk);
    if (!p.parsed) break;
    parsed.push_back(p);
    files.push_back(LoadedFile{SourceNode{ts_tree_root_node(p.tree), p.text}});
    paths.push_back(vesk ? "f.vesk" : "f.zuze");
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }

  // Parsing never fails for want of memory here; the checker's steps may.
  heap.fail_at = (options >> 3) * 7;
  ClosedIndex index;
  Err e = build_closed_index(a, files.data(), files.size(), unread, closed, index);
  must_hold(e == Err::Ok || (e == Err::OutOfMemory && heap.fail_at != 0));
  if (e == Err::Ok) {
    must_hold(index.names_closed == index.names_reason.empty());
    must_hold(index.variables_closed == index.variables_reason.empty());
    must_hold(index.names_closed || (index.defined_functions.size() == 0 && index.defined_classes.size() == 0 &&
                                 index.defined_packages.size() == 0));
    must_hold(index.variables_closed || index.assigned_globals.size() == 0);
    must_hold(!index.not_closed_reason.empty() || (index.names_closed && (index.variables_closed ||
                                                                      index.variables_reason == kReasonUnreadEval)));
    if (closed && unread == 0) {
      bool all_parse = true;
      for (const LoadedFile& f : files) all_parse = all_parse && !ts_node_has_error(f.root.node);
      must_hold(index.names_closed == all_parse && index.variables_closed == all_parse);
    }
    if (closed) e = build_signature_table(index, a, files.data(), files.size(), paths.data());
    must_hold(e == Err::Ok || (e == Err::OutOfMemory && heap.fail_at != 0));
    for (const UnitSignature& s : index.signatures.entries) must_hold(!s.signature.lowercased_name.empty());
    const std::string_view natives[] = {"NativeOne", "natives_two"};
    if (e == Err::Ok) e = lowercase_name_set(index, a, natives, 2);
    must_hold(e == Err::Ok || (e == Err::OutOfMemory && heap.fail_at != 0));
  }

  for (size_t i = 0; i < files.size(); ++i) {
    const SourceNode& root = files[i].root;
    const uint32_t lines = line_count(root.source);
    LocalNameSets sets;
    Err f = init_local_name_sets(a, sets);
    if (f == Err::Ok) f = classify_locals(a, root, sets);
    must_hold(f == Err::Ok || (f == Err::OutOfMemory && heap.fail_at != 0));
    List<SignatureRecord> signatures;
    f = collect_signatures(a, root, signatures);
    must_hold(f == Err::Ok || (f == Err::OutOfMemory && heap.fail_at != 0));
    for (const SignatureRecord& r : signatures) must_hold(r.line < lines);
    List<ClassSignature> classes;
    f = collect_class_signatures(a, root, classes);
    must_hold(f == Err::Ok || (f == Err::OutOfMemory && heap.fail_at != 0));
    for (const ClassSignature& c : classes) {
      for (const SignatureRecord& m : c.methods) must_hold(m.line < lines);
    }
    AnchorMap anchors;
    f = collect_anchors(a, root, anchors);
    must_hold(f == Err::Ok || (f == Err::OutOfMemory && heap.fail_at != 0));
    for (uint64_t k = 0; k < anchors.anchors.count; ++k) {
      must_hold(anchors.anchors[k].line < lines);
      must_hold(k == 0 || anchors.anchors[k - 1].line < anchors.anchors[k].line);
    }
  }

  // The driver over every file, with the unit's duplicate definitions, names
  // for the lint rules and an insertion placed by the input's size.
  if (e == Err::Ok) {
    List<DuplicateDefinition> duplicates;
    Err d = collect_duplicate_definitions(a, files.data(), files.size(), paths.data(), duplicates);
    must_hold(d == Err::Ok || (d == Err::OutOfMemory && heap.fail_at != 0));
    CheckerContext context = make_checker_context(index);
    context.duplicate_definitions = duplicates.items;
    context.duplicate_definition_count = duplicates.count;
    const std::string_view listeners[] = {"Serve"};
    const std::string_view validators[] = {"Clean", "check_text"};
    CheckNameLists names{listeners, uint64_t((options >> 4) & 1), validators, uint64_t((options >> 5) & 1) * 2};
    FindingsList findings = make_findings_list(a);
    for (size_t i = 0; i < files.size(); ++i) {
      const SourceNode& root = files[i].root;
      const PositionEntry inserted[] = {{uint32_t(size * 7 % (root.source.size() + 1)), uint32_t(size % 5)}};
      InsertionMap map{inserted, inserted[0].length == 0 ? 0u : 1u};
      const uint64_t before = findings.count;
      Err f = check_unit(a, root, paths[i], findings, context, names, map);
      must_hold(f == Err::Ok || (f == Err::OutOfMemory && heap.fail_at != 0));
      for (uint64_t k = before; k < findings.count; ++k) {
        const Finding& finding = findings.items[k];
        must_hold(finding.line != 0 && finding.column != 0 && finding.file == paths[i]);
        must_hold(finding.line <= line_count(root.source));
      }
    }
  }

  for (size_t i = 0; i < parsed.size(); ++i) ts_tree_delete(parsed[i].tree);
  for (void* p : heap.blocks) std::free(p);
  heap.blocks.clear();
  return 0;
}
