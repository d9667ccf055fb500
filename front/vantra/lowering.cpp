// The lowering driver: the one place where a freshly parsed file becomes the
// tree the compiler sees. In a fixed order it runs the block rewrite (Vantra
// text only), then the within/using, `of`, catch and `not` lifts on every
// file; each applied pass is re-parsed before the next one looks at the tree.
// A step that fails leaves the state the step before left.
//
// The statistics are atomics and the trace file name is kept per thread, so
// the main thread and the resident worker may lower files at the same time.
#include <atomic>
#include <chrono>

#include "front/load_program.h"
#include "front/vantra/lift_symbols.h"
#include "front/vantra/vantra.h"

namespace vesk {

namespace {

using Clock = std::chrono::steady_clock;

// Ends in "; written" because a report shows the refusal's `written` text after the cause; here
// that text is "of".
constexpr std::string_view kOfCause = "the check `of` asks for could not be written into this definition; written";

struct LiftCounters {
  std::atomic<uint32_t> not_sites{0};
  std::atomic<uint32_t> not_files{0};
  std::atomic<uint32_t> catch_bound{0};
  std::atomic<uint32_t> within_using_blocks{0};
  std::atomic<uint64_t> lowering_ns{0};
  std::atomic<uint64_t> reparse_ns{0};
};

// The local static is built on the first call, and the language makes that safe when two threads
// arrive together.
LiftCounters& counters() {
  static LiftCounters c;
  return c;
}

// The early return matters because the result is unsigned: a negative difference would wrap to a
// huge count.
uint64_t nanoseconds_between(Clock::time_point from, Clock::time_point to) {
  if (to <= from) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count());
}

// Makes `next` the current state: the tree it replaces is deleted.
void adopt(ParsedSource& state, const ParsedSource& next) {
  // When both states share one tree it must survive, or `state` would be left pointing at a
  // deleted tree.
  if (state.tree != nullptr && state.tree != next.tree) ts_tree_delete(state.tree);
  state = next;
}

void lift_of_annotations(AllocatorRef allocator, TSParser* parser, ParsedSource& state, std::string_view path,
                         bool verbatim) {
  std::vector<OfAnnotation> annotations = find_of_annotations(path);
  if (annotations.empty()) return;
  InsertionList insertions;
  // Out of memory part-way: what was collected is still applied.
  (void)lift_given(allocator, SourceNode{ts_tree_root_node(state.tree), state.text}, annotations, &insertions);
  if (insertions.count > 0) {
    ParsedSource applied;
    if (apply_insertions_and_reparse(allocator, parser, state, verbatim, insertions, &applied)) {
      adopt(state, applied);
    } else {
      // The insertions are taken or dropped as one batch, so the refusal carries the row of the
      // first annotation, whichever one spoiled the parse. A refusal already recorded for the
      // file, such as one for its layout, stays.
      put_file_refusal_if_absent(path, FileRefusal{std::string(kOfCause), "of", annotations.front().line_index});
    }
  }
  release_list(allocator, insertions);
}

void lift_catch_clauses(AllocatorRef allocator, TSParser* parser, ParsedSource& state, bool verbatim) {
  // A cheap text search that spares files without the word a tree walk; a hit inside a string or
  // comment only costs that walk.
  if (!find_keyword_ignoring_case(state.text, "catch")) return;
  InsertionList insertions;
  (void)lift_catch(allocator, SourceNode{ts_tree_root_node(state.tree), state.text}, &insertions);
  ParsedSource applied;
  // The count is tested first because apply_insertions_and_reparse must not be given an empty
  // list.
  if (insertions.count > 0 && apply_insertions_and_reparse(allocator, parser, state, verbatim, insertions, &applied)) {
    adopt(state, applied);
    // Each bound name takes an opening and a closing parenthesis, so 6 insertions count as 3.
    add_lift_statistic(LiftCounter::CatchBound, insertions.count / 2);
  }
  release_list(allocator, insertions);
}

void lift_leading_nots(AllocatorRef allocator, TSParser* parser, ParsedSource& state, bool verbatim) {
  if (state.text.find('!') == std::string_view::npos && !find_keyword_ignoring_case(state.text, "not")) return;
  uint64_t sites = 0;
  // Every round walks the tree the round before adopted, because insertion positions hold only for
  // the text they were collected from. The loop ends early once a walk fails, finds nothing, or
  // has its result rejected.
  for (uint32_t iteration = 0; iteration < kNotLiftRounds; ++iteration) {
    InsertionList insertions;
    ErrorCode walked = lift_not(allocator, state.tree, state.text, &insertions);
    ParsedSource applied;
    bool adopted = walked == ErrorCode::Ok && insertions.count > 0 &&
                   apply_insertions_and_reparse(allocator, parser, state, verbatim, insertions, &applied);
    if (adopted) {
      adopt(state, applied);
      sites += insertions.count / 2;
    }
    release_list(allocator, insertions);
    if (!adopted) break;
  }
  // Sites add up over the rounds but the file counts once: rounds of 4 and 2 insertions give 3
  // sites and 1 file.
  if (sites > 0) {
    add_lift_statistic(LiftCounter::NotSites, sites);
    add_lift_statistic(LiftCounter::NotFiles, 1);
  }
}

// Clears the calling thread's trace file name however the driver returns.
struct TraceFileScope {
  // `previous` is initialised before the body sets the new name, so the destructor puts back
  // whatever name the thread had before, not always an empty one.
  explicit TraceFileScope(std::string_view path) : previous(lift_trace_file()) { set_lift_trace_file(path); }
  ~TraceFileScope() { set_lift_trace_file(previous); }
  std::string_view previous;
};

}  // namespace

// Relaxed order is enough because the counters guard no other data. Counts are cut to 32 bits,
// while the two nanosecond totals keep all 64.
void add_lift_statistic(LiftCounter counter, uint64_t amount) {
  LiftCounters& c = counters();
  switch (counter) {
    case LiftCounter::NotSites: c.not_sites.fetch_add(static_cast<uint32_t>(amount), std::memory_order_relaxed); break;
    case LiftCounter::NotFiles: c.not_files.fetch_add(static_cast<uint32_t>(amount), std::memory_order_relaxed); break;
    case LiftCounter::CatchBound:
      c.catch_bound.fetch_add(static_cast<uint32_t>(amount), std::memory_order_relaxed);
      break;
    case LiftCounter::WithinUsingBlocks:
      c.within_using_blocks.fetch_add(static_cast<uint32_t>(amount), std::memory_order_relaxed);
      break;
    case LiftCounter::LoweringNs: c.lowering_ns.fetch_add(amount, std::memory_order_relaxed); break;
    case LiftCounter::ReparseNs: c.reparse_ns.fetch_add(amount, std::memory_order_relaxed); break;
  }
}

// Each counter is loaded on its own, so while another thread is lowering, the result can mix
// moments, for example sites whose file is not counted yet.
LiftStats lift_stats() {
  LiftCounters& c = counters();
  LiftStats s;
  s.not_sites = c.not_sites.load(std::memory_order_relaxed);
  s.files_with_not_sites = c.not_files.load(std::memory_order_relaxed);
  s.catch_bound = c.catch_bound.load(std::memory_order_relaxed);
  s.within_using_blocks = c.within_using_blocks.load(std::memory_order_relaxed);
  s.lift_nanoseconds = c.lowering_ns.load(std::memory_order_relaxed);
  s.reparse_nanoseconds = c.reparse_ns.load(std::memory_order_relaxed);
  return s;
}

ErrorCode lower_dialect_file(AllocatorRef allocator, TSParser* parser, ParsedSource* parsed, std::string_view text,
                             std::string_view path, PositionTable positions, bool already_rewritten) {
  TraceFileScope trace_scope(path);
  const Clock::time_point start = Clock::now();
  const bool verbatim = parses_verbatim(path);

  // From here `state` owns the tree. A pass may delete the one `*parsed` still points at, so every
  // path must reach the write back to `*parsed` before returning.
  ParsedSource state;
  state.tree = parsed->tree;
  state.text = text;
  state.positions = positions.items;
  state.position_count = positions.count;
  state.parsed = parsed->tree != nullptr;

  ErrorCode error = ErrorCode::Ok;
  const bool vantra_text = path.size() >= 5 && path.ends_with(".vesk");
  const bool eval_text = path == "eval" && main_is_vantra.load() != 0;
  if (!already_rewritten && (vantra_text || eval_text)) {
    BlockRewrite rewrite;
    error = rewrite_blocks(allocator, state.text, path, &rewrite);
    // Ok without `rewritten` means a layout refusal or nothing to change; the tree as first parsed
    // then goes on to the lifts.
    if (error == ErrorCode::Ok && rewrite.rewritten) {
      ParsedSource reparsed = parse_zuze_source(allocator, parser, rewrite.text, verbatim);
      if (reparsed.parsed) {
        // The rewriter's table describes the rewritten text, so it has to be in place before the
        // state is adopted; the lifts merge their own entries into it.
        reparsed.positions = rewrite.positions.items;
        reparsed.position_count = rewrite.positions.count;
        adopt(state, reparsed);
      }
    }
  }

  // After a rewriter failure the lifts are skipped, and the caller gets the first parse back
  // together with the error.
  if (error == ErrorCode::Ok && state.tree != nullptr) {
    // Assigned directly, not through adopt: lift_within_using has already deleted the tree it
    // replaced, and adopt would delete it a second time.
    state = lift_within_using(allocator, parser, state, verbatim);
    lift_of_annotations(allocator, parser, state, path, verbatim);
    lift_catch_clauses(allocator, parser, state, verbatim);
    lift_leading_nots(allocator, parser, state, verbatim);
  }

  *parsed = state;
  // Added on failure too, and the span includes the re-parses made by the passes.
  add_lift_statistic(LiftCounter::LoweringNs, nanoseconds_between(start, Clock::now()));
  return error;
}

void install_vantra_front_end() {
  FrontEndHooks& hooks = front_end_hooks();
  hooks.rewrite_blocks = rewrite_blocks;
  hooks.lower_dialect_file = lower_dialect_file;
}

}  // namespace vesk
