// The usable analysis: which roots (functions refused in their own body)
// every function depends on, and the rankings of roots and causes.
#include <chrono>

#include "compiler/link/link.h"
#include "platform/stderr_lock.h"

namespace vesk {

namespace {

// Finds which refused functions hold back the most others. Each root gets a bit number, and each
// function a bit set of the roots it reaches, grown by repeated passes over the call edges. Two
// greedy rankings then read those sets: first by cause label, on a copy, then by single root, on
// the sets themselves, which this uses up. Both count the functions blocked by one candidate
// alone, take the best, clear its bits everywhere and count again, so a later row builds on the
// rows before it.
constexpr uint32_t kMaxRankRows = 30;
constexpr uint32_t kMaxChangingRounds = 64;

// A dot is not included, so walking back from the parenthesis in `a.foo(` stops at `foo`.
bool is_identifier_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '@';
}

// Wall-clock time can step backwards, so a caller must not assume that a later reading is larger.
uint64_t unix_milliseconds() {
  return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count());
}

// Per function (or per name) a set of `words` 64-bit words, one bit per root.
struct RootSets {
  // One block holds the rows back to back. Root k is bit k & 63 of word k >> 6 in a row, so root
  // 70 is bit 6 of word 1.
  uint64_t* bits = nullptr;
  uint64_t words = 0;
  uint64_t* of(uint64_t i) { return bits + i * words; }
};

// Clears the block because the sets are only ever ORed into afterwards. A count of zero still gets
// one row, but `words` must be at least 1.
bool allocate(AllocatorRef a, RootSets& s, uint64_t count, uint64_t words) {
  s.words = words;
  uint64_t n = (count == 0 ? 1 : count) * words;
  s.bits = static_cast<uint64_t*>(a.alloc(n * 8, 3));
  if (s.bits == nullptr) return false;
  for (uint64_t i = 0; i < n; ++i) s.bits[i] = 0;
  return true;
}

// to |= from; whether `to` gained a bit.
bool merge(uint64_t* to, const uint64_t* from, uint64_t words) {
  bool gained = false;
  for (uint64_t w = 0; w < words; ++w) {
    uint64_t grown = to[w] | from[w];
    if (grown != to[w]) {
      to[w] = grown;
      gained = true;
    }
  }
  return gained;
}

// Spreads the sets over the three kinds of edges until no set grows (or 64
// rounds changed something); returns the rounds run.
uint64_t spread(ProgramBuilder& b, RootSets& sets, RootSets& name_sets, uint64_t name_count) {
  uint64_t words = sets.words;
  uint64_t changing = 0;
  for (;;) {
    // The name sets are rebuilt each round as the union over all methods sharing a name id, since
    // a call by method name may reach any of them. What a method gains later in the round passes
    // through its name in the next one.
    for (uint64_t i = 0; i < name_count * words; ++i) name_sets.bits[i] = 0;
    for (uint64_t i = 0; i < b.functions.count; ++i) {
      const FunctionRecord& f = b.functions[i];
      if (f.is_method() && f.name_id < name_count) merge(name_sets.of(f.name_id), sets.of(i), words);
    }
    bool changed = false;
    for (const CallPatch& p : b.call_patches) {
      if (p.caller < b.functions.count && p.callee < b.functions.count) {
        // The `|=` matters: merge must run for every edge, and a short-circuiting `||` would skip
        // it once something had changed. Merging in place lets a root cross several edges in one
        // round when their order is favourable.
        changed |= merge(sets.of(p.caller), sets.of(p.callee), words);
      }
    }
    for (uint64_t i = 0; i < b.functions.count; ++i) {
      const FunctionRecord& f = b.functions[i];
      for (uint32_t c : f.direct_callees) {
        if (c < b.functions.count) changed |= merge(sets.of(i), sets.of(c), words);
      }
      for (uint16_t n : f.dispatch_names) {
        if (n < name_count) changed |= merge(sets.of(i), name_sets.of(n), words);
      }
    }
    if (!changed) break;
    if (++changing == kMaxChangingRounds) break;
  }
  return changing + 1;
}

// The first record whose name matches, ignoring case, so functions of the same name share it. Null
// when there is none, which the callers handle.
const RefusalRecord* record_of(const ProgramBuilder& b, Text name) {
  for (const RefusalRecord& r : b.refusal_records) {
    if (names_equal(r.function, name)) return &r;
  }
  return nullptr;
}

bool has_bit(const uint64_t* set, uint64_t k) { return (set[k >> 6] >> (k & 63)) & 1; }
void clear_bit(uint64_t* set, uint64_t k) { set[k >> 6] &= ~(uint64_t(1) << (k & 63)); }

// The first root in the set; `roots` when the set is empty.
uint64_t first_bit(const uint64_t* set, uint64_t words, uint64_t roots) {
  for (uint64_t w = 0; w < words; ++w) {
    // The zero test comes first because counting trailing zeros of 0 is undefined. Words 0 and 8
    // give 64 + 3 = 67.
    if (set[w] != 0) return w * 64 + uint64_t(__builtin_ctzll(set[w]));
  }
  return roots;
}

}  // namespace

Text usable_root_label(const RefusalRecord* record) {
  if (record == nullptr) return "unknown";
  if (record->cause != "call_expression") return record->cause;
  Text excerpt = record->excerpt;
  size_t open = excerpt.find('(');
  if (open == Text::npos) return record->cause;
  size_t from = open;
  while (from > 0 && is_identifier_byte(excerpt[from - 1])) --from;
  // Nothing name-like stands right before the parenthesis, as in `x = (a)`, so the cause itself is
  // the label. For `foo(bar(1))` the label is `foo`.
  if (from == open) return record->cause;
  return excerpt.substr(from, open - from);
}

void write_usable_trace(Writer& w, const UsableTrace& t) {
  // Labels and values pair up by position, so both arrays must change together. A line reads like
  // `[rank] roots 3  words/set 1  edges 12  rounds 2  fixpoint 0 ms`.
  const std::string_view labels[] = {"  [rank] roots ", "  words/set ", "  edges ", "  rounds ", "  fixpoint "};
  const uint64_t values[] = {t.roots, t.words, t.edges, t.rounds, t.milliseconds};
  for (int i = 0; i < 5; ++i) {
    if (writer_write(w, labels[i]) != ErrorCode::Ok) return;
    if (writer_write_u64(w, values[i]) != ErrorCode::Ok) return;
  }
  writer_write(w, " ms\n");
}

// Empties both rankings first, so a program without roots ends with no rows instead of those of an
// earlier call.
Err rank_usable_roots(ProgramBuilder& b) {
  b.label_ranking.count = 0;
  b.root_ranking.count = 0;
  AllocatorRef a = b.allocator;
  uint64_t function_count = b.functions.count;

  // The roots, their records and labels.
  List<uint32_t> roots;
  // A root's position in this list is its bit number in the sets, and also its index in `records`
  // and `group_of`.
  for (uint64_t i = 0; i < function_count; ++i) {
    if ((b.functions[i].failed_own_body & 1) && !roots.push(a, uint32_t(i))) return Err::OutOfMemory;
  }
  uint64_t root_count = roots.count;
  if (root_count == 0) return Err::Ok;
  List<const RefusalRecord*> records;
  List<uint32_t> group_of;     // per root: its label group
  List<Text> group_labels;     // per group: its label
  List<uint32_t> group_first;  // per group: its first root
  List<uint32_t> group_size;
  for (uint64_t k = 0; k < root_count; ++k) {
    const RefusalRecord* r = record_of(b, b.functions[roots[k]].name);
    if (!records.push(a, r)) return Err::OutOfMemory;
    Text label = usable_root_label(r);
    uint32_t g = 0;
    while (g < group_labels.count && group_labels[g] != label) ++g;
    if (g == group_labels.count) {
      // A new group starts at size 0 because the increment below counts its first root too.
      if (!group_labels.push(a, label) || !group_first.push(a, uint32_t(k)) || !group_size.push(a, 0)) {
        return Err::OutOfMemory;
      }
    }
    ++group_size[g];
    if (!group_of.push(a, g)) return Err::OutOfMemory;
  }

  // The sets and their spread.
  uint64_t words = (root_count + 63) / 64;
  uint64_t name_count = b.names.count == 0 ? 1 : b.names.count;
  RootSets sets;
  RootSets name_sets;
  if (!allocate(a, sets, function_count, words) || !allocate(a, name_sets, name_count, words)) {
    return Err::OutOfMemory;
  }
  // Each root starts out reaching itself, so the functions it is counted as blocking include the
  // root.
  for (uint64_t k = 0; k < root_count; ++k) sets.of(roots[k])[k >> 6] |= uint64_t(1) << (k & 63);
  uint64_t started = unix_milliseconds();
  uint64_t rounds = spread(b, sets, name_sets, name_count);
  uint64_t ended = unix_milliseconds();
  if (b.analysis_trace) {
    uint64_t edges = b.call_patches.count;
    for (const FunctionRecord& f : b.functions) edges += f.direct_callees.count + f.dispatch_names.count;
    StderrLock lock;
    write_usable_trace(lock.writer(), UsableTrace{root_count, words, edges, rounds, ended > started ? ended - started : 0});
  }

  // Causes, on a copy of the sets of the unusable functions.
  List<uint32_t> unusable;
  for (uint64_t i = 0; i < function_count; ++i) {
    if ((b.functions[i].unusable & 1) && !unusable.push(a, uint32_t(i))) return Err::OutOfMemory;
  }
  RootSets copy;
  if (!allocate(a, copy, unusable.count, words)) return Err::OutOfMemory;
  // Row u of the copy belongs to function `unusable[u]`, not to function u. The words are copied
  // because clearing them for the labels would spoil the root ranking.
  for (uint64_t u = 0; u < unusable.count; ++u) {
    for (uint64_t w = 0; w < words; ++w) copy.of(u)[w] = sets.of(unusable[u])[w];
  }
  uint64_t group_count = group_labels.count;
  List<uint32_t> counts;
  List<uint8_t> ranked;
  // One counter and one mark per group, then per root (never fewer roots than groups).
  if (!counts.reserve(a, root_count) || !ranked.reserve(a, root_count)) return Err::OutOfMemory;
  // The counts are set without writing the items; each loop below fills the entries it uses before
  // reading them.
  counts.count = root_count;
  ranked.count = root_count;
  for (uint64_t g = 0; g < group_count; ++g) ranked[g] = 0;
  while (b.label_ranking.count < kMaxRankRows) {
    for (uint64_t g = 0; g < group_count; ++g) counts[g] = 0;
    for (uint64_t u = 0; u < unusable.count; ++u) {
      const uint64_t* set = copy.of(u);
      uint64_t first = first_bit(set, words, root_count);
      if (first == root_count) continue;
      uint32_t g = group_of[first];
      bool within = true;
      // A function counts for a label only if all its remaining roots carry it. Roots labelled A
      // and A count for A; A and B count for neither until one of them has been ranked and
      // cleared.
      for (uint64_t k = first + 1; k < root_count && within; ++k) {
        if (has_bit(set, k) && group_of[k] != g) within = false;
      }
      if (within) ++counts[g];
    }
    uint64_t best = group_count;
    for (uint64_t g = 0; g < group_count; ++g) {
      // The strict comparison gives ties to the group found first.
      if (!ranked[g] && (best == group_count || counts[g] > counts[best])) best = g;
    }
    // Stops once no single label frees anything, even if functions blocked by several labels
    // together remain.
    if (best == group_count || counts[best] == 0) break;
    const RefusalRecord* r = records[group_first[best]];
    LabelRank row;
    row.label = group_labels[best];
    row.first_root = r == nullptr ? Text() : b.functions[roots[group_first[best]]].name;
    row.excerpt = r == nullptr ? Text() : r->excerpt;
    row.roots = group_size[best];
    row.freed = counts[best];
    row.line = r == nullptr ? 0 : r->line;
    if (!b.label_ranking.push(a, row)) return Err::OutOfMemory;
    ranked[best] = 1;
    // Clearing the winner's roots makes a function blocked by A and B count for B in the next
    // round, once A is ranked.
    for (uint64_t k = 0; k < root_count; ++k) {
      if (group_of[k] != best) continue;
      for (uint64_t u = 0; u < unusable.count; ++u) clear_bit(copy.of(u), k);
    }
  }

  // Roots, on the sets themselves.
  for (uint64_t k = 0; k < root_count; ++k) ranked[k] = 0;
  while (b.root_ranking.count < kMaxRankRows) {
    for (uint64_t k = 0; k < root_count; ++k) counts[k] = 0;
    for (uint64_t i = 0; i < function_count; ++i) {
      const uint64_t* set = sets.of(i);
      uint64_t bits = 0;
      uint64_t only = 0;
      // Stops at the second bit, since only a function with exactly one root left counts; `only`
      // is meaningful just in that case.
      for (uint64_t w = 0; w < words && bits < 2; ++w) {
        if (set[w] == 0) continue;
        bits += uint64_t(__builtin_popcountll(set[w]));
        only = w * 64 + uint64_t(__builtin_ctzll(set[w]));
      }
      if (bits == 1) ++counts[only];
    }
    uint64_t best = root_count;
    for (uint64_t k = 0; k < root_count; ++k) {
      if (!ranked[k] && (best == root_count || counts[k] > counts[best])) best = k;
    }
    if (best == root_count || counts[best] == 0) break;
    const RefusalRecord* r = records[best];
    RootRank row;
    row.name = b.functions[roots[best]].name;
    row.cause = r == nullptr ? Text() : r->cause;
    row.excerpt = r == nullptr ? Text() : r->excerpt;
    row.freed = counts[best];
    row.line = r == nullptr ? 0 : r->line;
    if (!b.root_ranking.push(a, row)) return Err::OutOfMemory;
    ranked[best] = 1;
    // Changes the real sets, which is why this ranking comes last.
    for (uint64_t i = 0; i < function_count; ++i) clear_bit(sets.of(i), best);
  }
  return Err::Ok;
}

}  // namespace vesk
