// Register sharing: the measurement records, the live stretches of locals,
// the first-fit assignment of shared registers, the plan applied at each
// statement, and the trace lines.
#include "compiler/body/register_sharing.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "compiler/body/body.h"
#include "compiler/core.h"
#include "compiler/node_util.h"
#include "compiler/opcode_numbers.h"
#include "platform/stderr_lock.h"

namespace vesk {

namespace {

// Locals may take registers below this in a shared plan; the rest of the
// window is left to temporaries.
constexpr uint32_t kSharedLocalsLimit = 160;
// Functions with this many parameters are never shared.
constexpr uint64_t kMaxSharedParameters = 132;

// Reads the environment once per thread and keeps the answer, with -1 meaning not yet read. The
// variable only has to exist, so an empty value also turns tracing on.
bool trace_enabled() {
  thread_local int cached = -1;
  if (cached < 0) cached = std::getenv("VESK_TRACE_SHARE") != nullptr ? 1 : 0;
  return cached == 1;
}

void trace(const std::string& line) {
  if (trace_enabled()) write_stderr(line + "\n");
}

// Packs the start byte into the high half and the end byte into the low half, so a statement at
// bytes 10 to 25 gives (10 << 32) | 25. Keys therefore sort by start, then by end.
uint64_t key_of(const SourceNode& s) { return (uint64_t(start_byte(s)) << 32) | end_byte(s); }

// Compares the address of the text, not its content. Keys are bare byte offsets, so a statement
// from another source could otherwise match a key of this function by chance.
bool own_text(const ProgramBuilder& b, const SourceNode& s) {
  const FunctionRecord* f = b.current_function;
  return f != nullptr && s.source.data() == f->definition.source.data();
}

// Folds ASCII letters only; locals, parameters and identifiers are matched through this, so their
// case does not matter.
std::string lowered(Text t) {
  std::string s(t);
  for (char& c : s) c = char(ascii_lower(static_cast<unsigned char>(c)));
  return s;
}

struct Occurrence {
  std::string name;
  uint32_t at;
};

// The bytes from `start` up to but not including `end` in which one local needs its register.
// `key` names the statement that opens the stretch, where the register is reset.
struct Stretch {
  uint64_t key;
  uint64_t local;
  uint32_t start;
  uint32_t end;
};

}  // namespace

// Opens a record for one statement list during the measuring compile and hands back its index for
// record_share_span. Depth is counted from the loop depth at which measuring began, so loops
// already open around the function do not count.
Optional<uint64_t> record_share_statement(ProgramBuilder& b, const SourceNode& first) {
  if (b.share_records == nullptr || !own_text(b, first)) return {};
  ShareStatementRecord r;
  r.depth = b.loop_depth > b.share_loop_base ? b.loop_depth - b.share_loop_base : 0;
  if (!b.share_records->push(b.allocator, r)) return {};
  return Optional<uint64_t>::of(b.share_records->count - 1);
}

// Adds one step, which may run over several statements, from the start of `from` to the end of
// `to`. Keys and spans are parallel lists, so a key is taken back when its span cannot be stored.
void record_share_span(ProgramBuilder& b, Optional<uint64_t> record, const SourceNode& from, const SourceNode& to) {
  if (!record.present || b.share_records == nullptr || record.value >= b.share_records->count) return;
  ShareStatementRecord& r = (*b.share_records)[record.value];
  if (!r.keys.push(b.allocator, key_of(from))) return;
  if (!r.spans.push(b.allocator, (uint64_t(start_byte(from)) << 32) | end_byte(to))) r.keys.truncate(r.keys.count - 1);
}

// Emits code only where a planned stretch begins; for other statements the search finds no equal
// key. The binary search relies on the plan being sorted by key.
Err reset_shared_registers(ProgramBuilder& b, const SourceNode& statement) {
  FunctionRecord* f = b.current_function;
  if (f == nullptr || f->share_plan == nullptr || b.eval_marker != 0 || !own_text(b, statement)) return Err::Ok;
  uint64_t key = key_of(statement);
  List<ShareReset>& plan = *f->share_plan;
  const ShareReset* hit = std::lower_bound(plan.begin(), plan.end(), key,
                                           [](const ShareReset& r, uint64_t k) { return r.key < k; });
  if (hit == plan.end() || hit->key != key) return Err::Ok;
  for (uint8_t r : hit->registers) {
    if (b.temp_high_water < r) b.temp_high_water = r;
    VESK_TRY(emit_instruction(b, op::loadi, r, 0, 0, 0));
    VESK_TRY(emit_instruction(b, op::nilr, r, 0, 0, 0));
    // The register may still be marked as assigned by the local that held it earlier, and that
    // mark must not pass to the next one.
    if (b.init_prologue) b.assigned_registers.clear(r);
  }
  return Err::Ok;
}

// Measures the function with one throwaway compile, plans the registers, then compiles it again.
// `*result` is written only by that second compile; on every other way out the caller's earlier
// result stands, and Ok does not mean that sharing took place.
Err try_register_sharing(ProgramBuilder& b, uint32_t index, Err* result) {
  FunctionRecord* f = &b.functions[index];
  if (!f->window_full || f->share_tried) return Err::Ok;
  // Set before the nested compiles and not undone by `restore`, so a function gets one attempt at
  // most.
  f->share_tried = 1;
  std::string name(f->name);
  uint64_t p = f->param_names.count;
  uint64_t l = f->locals.count;
  if (f->is_top_level || f->calls_eval || f->statements.count == 0 || f->name == "@@attrs") {
    bool flags = f->statements.count != 0 && f->name != "@@attrs";
    trace("share " + name + ": not tried (main " + (flags && f->is_top_level ? "true" : "false") + ", eval " +
          (flags && f->calls_eval ? "true" : "false") + ", statements " + std::to_string(f->statements.count) + ")");
    return Err::Ok;
  }
  // The `l < p` test also guards the loop below, which reads a local for every parameter.
  if (p >= kMaxSharedParameters || l < p) {
    trace("share " + name + ": not tried (" + std::to_string(p) + " parameters, " + std::to_string(l) + " locals)");
    return Err::Ok;
  }
  // The plan leaves registers 0 to p - 1 to the parameters, which holds only if the first p locals
  // are the parameters in the same order.
  for (uint64_t i = 0; i < p; ++i) {
    if (lowered(f->locals[i].name) != lowered(f->param_names[i])) {
      trace("share " + name + ": not tried: local " + std::to_string(i) + " is " + std::string(f->locals[i].name) +
            ", parameter " + std::string(f->param_names[i]));
      return Err::Ok;
    }
  }

  // What the first compile left, put back when the plan does not fit.
  List<LocalRecord> saved_locals;
  for (const LocalRecord& local : f->locals) {
    if (!saved_locals.push(b.allocator, local)) return Err::OutOfMemory;
  }
  const FunctionRecord saved = *f;
  // Finds the record again by index instead of using a pointer taken before a compile. The name
  // lists only grow, so cutting them to their old counts is enough, while the locals are refilled
  // because their registers were changed.
  auto restore = [&]() {
    FunctionRecord& g = b.functions[index];
    g.locals.count = 0;
    for (const LocalRecord& local : saved_locals) {
      if (!g.locals.push(b.allocator, local)) break;
    }
    g.local_registers = saved.local_registers;
    g.entry = saved.entry;
    g.frame_size = saved.frame_size;
    g.register_mask = saved.register_mask;
    g.unusable = saved.unusable;
    g.window_full = saved.window_full;
    g.direct_callees.truncate(saved.direct_callees.count);
    g.dispatch_names.truncate(saved.dispatch_names.count);
    g.checked_names.truncate(saved.checked_names.count);
  };

  // The measuring compile.
  for (uint64_t k = p; k < l; ++k) f->locals[k].reg = measuring_register(*f, k);
  f->local_registers = uint16_t(std::min<uint64_t>(l, kMeasuringRegisters));
  List<ShareStatementRecord> records;
  // A non-null pointer is what turns recording on. It points to a local list, so it must be
  // cleared before this function returns.
  b.share_records = &records;
  b.share_loop_base = b.loop_depth;
  // These counts mark where to cut back to. The measuring compile is run only for its records, and
  // its code, patches, refusals and statement counts must not reach the output.
  uint64_t code = b.code.count, patches = b.call_patches.count, refusals = b.refusal_records.count;
  uint32_t compiled = b.statements_compiled, refused = b.statements_refused;
  (void)compile_function_body(b, index);
  b.share_records = nullptr;
  cut_code(b, code);
  b.call_patches.truncate(patches);
  b.refusal_records.truncate(refusals);
  b.statements_compiled = compiled;
  b.statements_refused = refused;
  f = &b.functions[index];
  f->direct_callees.truncate(saved.direct_callees.count);
  f->dispatch_names.truncate(saved.dispatch_names.count);
  f->checked_names.truncate(saved.checked_names.count);

  // Occurrences of every name, and the names used inside anonymous functions.
  struct Item {
    SourceNode node;
    bool in_lambda;
  };
  // An explicit stack replaces recursion. Statements and children are pushed in reverse, so they
  // are popped in source order.
  std::vector<Item> stack;
  for (uint64_t i = f->statements.count; i-- > 0;) stack.push_back({f->statements[i], false});
  std::vector<Occurrence> occurrences;
  std::vector<std::string> lambda_names;
  while (!stack.empty()) {
    Item it = stack.back();
    stack.pop_back();
    // The flag passes down to all descendants, so a name deep inside an anonymous function still
    // counts as used there.
    bool lambda = it.in_lambda || is_kind(it.node, NodeKind::AnonymousFunction);
    if (is_kind(it.node, NodeKind::Identifier)) {
      if (lambda) {
        lambda_names.push_back(lowered(node_text(it.node)));
      } else {
        occurrences.push_back({lowered(node_text(it.node)), start_byte(it.node)});
      }
    }
    push_named_children_reversed(it.node, [&](const SourceNode& c) {
      stack.push_back({c, lambda});
      return true;
    });
  }

  // The stretch of each local after the parameters: the shortest run of
  // steps of one straight statement list (outside loops) holding all its uses.
  uint64_t locals_after = f->locals.count;
  std::vector<Stretch> stretches;
  std::vector<uint64_t> own;
  for (uint64_t k = p; k < locals_after; ++k) {
    std::string local_name = lowered(f->locals[k].name);
    std::vector<uint32_t> uses;
    for (const Occurrence& o : occurrences) {
      if (o.name == local_name) uses.push_back(o.at);
    }
    bool in_lambda = std::find(lambda_names.begin(), lambda_names.end(), local_name) != lambda_names.end();
    // A local with no use in the text, or whose name appears in an anonymous function, keeps a
    // register to itself, since no stretch of plain statements can be shown to cover it.
    if (uses.empty() || in_lambda) {
      own.push_back(k);
      continue;
    }
    uint32_t lo = *std::min_element(uses.begin(), uses.end());
    uint32_t hi = *std::max_element(uses.begin(), uses.end());
    bool found = false;
    Stretch best{};
    for (const ShareStatementRecord& r : records) {
      // Inside a loop a later statement can run before an earlier one on the next pass, so text
      // order does not bound a value's life there.
      if (r.depth != 0 || r.spans.count == 0) continue;
      uint32_t first_start = uint32_t(r.spans[0] >> 32);
      uint32_t last_end = uint32_t(r.spans.back());
      if (lo < first_start || hi >= last_end) continue;
      // Finds the step holding a byte, or -1. With spans 10-20 and 25-40, byte 27 gives step 1,
      // while byte 22 steps back to the first span, lies past its end and gives -1.
      auto span_of = [&](uint32_t at) -> int64_t {
        const uint64_t* s = std::upper_bound(r.spans.begin(), r.spans.end(), at,
                                             [](uint32_t x, uint64_t span) { return x < uint32_t(span >> 32); });
        if (s == r.spans.begin()) return -1;
        --s;
        return at < uint32_t(*s) ? int64_t(s - r.spans.begin()) : -1;
      };
      int64_t s1 = -1, s2 = -1;
      bool contains = true;
      // One use outside the steps rules out the whole list. Otherwise the earliest and latest
      // steps bound the stretch: uses at 12 and 30 in the spans above give 10 to 40, keyed by step
      // 0.
      for (uint32_t at : uses) {
        int64_t s = span_of(at);
        if (s < 0) {
          contains = false;
          break;
        }
        if (s1 < 0 || s < s1) s1 = s;
        if (s > s2) s2 = s;
      }
      if (!contains) continue;
      Stretch candidate{r.keys[uint64_t(s1)], k, uint32_t(r.spans[uint64_t(s1)] >> 32), uint32_t(r.spans[uint64_t(s2)])};
      // An inner list usually gives a tighter stretch than the list around it; on a tie the
      // earlier record stays.
      if (!found || candidate.end - candidate.start < best.end - best.start) best = candidate;
      found = true;
    }
    if (found) {
      stretches.push_back(best);
    } else {
      own.push_back(k);
    }
  }

  // First fit: a slot takes a stretch that starts at or after its last end.
  std::stable_sort(stretches.begin(), stretches.end(), [](const Stretch& x, const Stretch& y) { return x.start < y.start; });
  std::vector<uint32_t> slot_ends;
  std::vector<uint32_t> slot_of;
  // Stretches 10-40, 20-30 and 40-60 take slots 0, 1 and 0: the third may reuse slot 0 because an
  // end equal to its start counts as free. `slot_of` stays parallel to `stretches`.
  for (const Stretch& s : stretches) {
    uint32_t slot = 0;
    while (slot < slot_ends.size() && slot_ends[slot] > s.start) ++slot;
    if (slot == slot_ends.size()) slot_ends.push_back(0);
    slot_ends[slot] = s.end;
    slot_of.push_back(slot);
  }
  uint64_t shared = slot_ends.size();
  trace("share " + name + ": " + std::to_string(locals_after) + " locals, " + std::to_string(records.count) +
        " sequences walked: " + std::to_string(stretches.size()) + " stretches in " + std::to_string(shared) +
        " registers, " + std::to_string(own.size()) + " of their own, " + std::to_string(p) + " parameters");
  uint64_t total = p + shared + own.size();
  // The limit leaves room for temporaries and also keeps the register numbers below within a
  // uint8_t.
  if (total > kSharedLocalsLimit) {
    trace("share " + name + ": does not fit: " + std::to_string(total) + " registers + 40 for temporaries > 200");
    restore();
    return Err::Ok;
  }

  // The plan: registers by slot, resets at the first statement of each stretch.
  auto* plan = static_cast<List<ShareReset>*>(b.allocator.alloc(sizeof(List<ShareReset>), 3));
  if (plan == nullptr) {
    restore();
    return Err::Ok;
  }
  *plan = List<ShareReset>{};
  for (size_t i = 0; i < stretches.size(); ++i) {
    uint8_t reg = uint8_t(p + slot_of[i]);
    f->locals[stretches[i].local].reg = reg;
    ShareReset* entry = nullptr;
    // Several stretches can open at the same statement; they share one entry that lists all their
    // registers.
    for (ShareReset& e : *plan) {
      if (e.key == stretches[i].key) entry = &e;
    }
    if (entry == nullptr) {
      if (!plan->push(b.allocator, ShareReset{stretches[i].key, {}})) {
        restore();
        return Err::Ok;
      }
      entry = &plan->back();
    }
    if (std::find(entry->registers.begin(), entry->registers.end(), reg) == entry->registers.end() &&
        !entry->registers.push(b.allocator, reg)) {
      restore();
      return Err::Ok;
    }
  }
  // reset_shared_registers looks entries up by binary search, so this order is required.
  std::sort(plan->begin(), plan->end(), [](const ShareReset& x, const ShareReset& y) { return x.key < y.key; });
  // Unshared locals follow the shared slots. With 2 parameters, 3 slots and 4 such locals, the
  // slots are registers 2 to 4, these are 5 to 8, and the total is 9.
  for (size_t i = 0; i < own.size(); ++i) f->locals[own[i]].reg = uint8_t(p + shared + i);
  f->local_registers = uint16_t(total);
  // Attached only once the plan is complete, so the earlier failure exits leave no half-built plan
  // on the record. From here the final compile emits the resets.
  f->share_plan = plan;
  f->window_full = 0;
  f->unusable = 0;
  ++b.functions_shared;
  b.registers_saved += uint32_t(locals_after > total ? locals_after - total : 0);
  *result = compile_function_body(b, index);
  return Err::Ok;
}

}  // namespace vesk
