// The two passes of `shadows` and its standard-error lines.
#include "reports/bare_globals.h"

#include "compiler/node_util.h"
#include "compiler/strict/strict.h"
#include "compiler/text_map.h"
#include "front/node_kinds.h"
#include "platform/stderr_lock.h"
#include "reports/site_compile.h"

namespace vesk {

namespace {

// Names longer than this take no part in the bare-name set and the
// top-level read counts.
constexpr uint64_t kLowerNameLimit = 256;

// How far a lambda's chain of enclosing functions is followed.
constexpr uint32_t kEnclosingSteps = 63;

// A node waiting on the walk's stack. `write` is 1 only when the node is the plain identifier on
// the left of an assignment; it ends up as the site's `is_write`.
struct WalkItem {
  SourceNode node;
  uint8_t write = 0;
};

// What one walk of one function carries.
struct FunctionWalk {
  // The references make one walk a view over lists owned elsewhere: `seen` belongs to
  // walk_function and lasts for one function, `sites` belongs to Passes and grows across
  // functions.
  const ProgramBuilder& b;
  const FunctionRecord& function;
  // Stored in each site, so that the tally code can get back to the function's name and flags
  // after the walk is over.
  uint32_t function_index;
  std::string_view function_name;  // empty in the first pass
  List<std::string_view>& seen;
  List<SiteRecord>& sites;
  AllocatorRef allocator;       // the arena: lists and the walk's stack
  AllocatorRef caller;          // texts that must outlive the arena
  // Set again by walk_function for each statement, because one function may hold statements from
  // different texts.
  bool loaded_source = true;    // the statement lies in a loaded file's text
};

bool is_parameter(const FunctionRecord& function, std::string_view name) {
  for (std::string_view parameter : function.param_names) {
    if (names_equal(parameter, name)) return true;
  }
  return false;
}

bool is_captured(const FunctionRecord& function, std::string_view name) {
  for (std::string_view captured : function.captured_names) {
    if (names_equal(captured, name)) return true;
  }
  return false;
}

// Decides by the names the compile has recorded in `global_names_seen`, so the answer is about the
// whole program and not about the function being walked.
bool has_dollar_global(const ProgramBuilder& b, std::string_view name) {
  return find_dollar_name(b.global_names_seen.items, b.global_names_seen.count, name);
}

// Whether the lifted lambda's chain of enclosing functions reaches a
// function holding a file's top-level code.
bool enclosing_function_flagged(const ProgramBuilder& b, const FunctionRecord& function) {
  // The function itself is not tested, only its enclosers. A function that holds top-level code
  // and is no lambda therefore answers false here, and second_pass still walks it to count its
  // reads.
  if (!function.is_lambda) return false;
  Optional<uint32_t> next = function.enclosing_function;
  // The step limit ends the loop even if the links formed a ring, and the index check keeps a link
  // past the table from being followed. A chain that has met no top-level function after 63
  // enclosers counts as not flagged.
  for (uint32_t step = 0; step < kEnclosingSteps && next.present && next.value < b.functions.count; ++step) {
    const FunctionRecord& encloser = b.functions[next.value];
    if (encloser.is_top_level) return true;
    next = encloser.enclosing_function;
  }
  return false;
}

// Marks `name` as met in the function; answers whether it was new.
ErrorCode note_seen(FunctionWalk& walk, std::string_view name, bool* first) {
  // A linear scan with names_equal, so the cost grows with the number of distinct names met in one
  // function. The list keeps views, which must stay valid until the function's walk ends.
  for (std::string_view seen : walk.seen) {
    if (names_equal(seen, name)) {
      *first = false;
      return ErrorCode::Ok;
    }
  }
  *first = true;
  return walk.seen.push(walk.allocator, name) ? ErrorCode::Ok : ErrorCode::OutOfMemory;
}

// A name is none of the bare names either pass counts.
bool is_never_a_site(const FunctionWalk& walk, std::string_view text) {
  // The empty test has to come first, since text[0] is read right after it. Names that begin with
  // one of these three characters are never bare, whatever the pass.
  if (text.empty() || text[0] == '$' || text[0] == ':' || text[0] == '@') return true;
  if (is_parameter(walk.function, text)) return true;
  // Inside a method a bare name that is an attribute of its class means the attribute, so it is no
  // global. Other functions skip the lookup, and their `class_index` is not read.
  return walk.function.is_method() && class_has_attribute(walk.b, walk.function.class_index, text);
}

ErrorCode append_site(FunctionWalk& walk, const SourceNode& identifier, std::string_view text, uint8_t write) {
  bool first = false;
  // Marking comes before the record is filled because it yields `is_first`. A loop variable marked
  // earlier in the same function makes a later use of that name a site with `is_first` 0, which
  // the tallies skip.
  VESK_TRY(note_seen(walk, text, &first));
  SiteRecord site;
  // The view is stored as it is: its pointer identifies the file, so it must not be replaced by a
  // copy of the text.
  site.file_source = identifier.source;
  site.site_text = text;
  if (!walk.loaded_source) {
    // A text the compile made (and frees): the name is kept, the file is
    // none of the loaded ones.
    bool ok = true;
    // The copy comes from the caller's allocator and not from the arena, because the site's text
    // is still read after the compile has ended.
    site.site_text = copy_text(walk.caller, text, &ok);
    if (!ok) return ErrorCode::OutOfMemory;
    // With an empty source, site_line answers 1 for this site whatever its offset is.
    site.file_source = std::string_view();
  }
  // Empty in the first pass; first_pass takes the name from `function_names` by the site's index
  // instead.
  site.function_name = walk.function_name;
  site.offset = start_byte(identifier);
  site.function_index = walk.function_index;
  site.is_write = write;
  site.is_first = first ? 1 : 0;
  return walk.sites.push(walk.allocator, site) ? ErrorCode::Ok : ErrorCode::OutOfMemory;
}

// The ASCII lower-case form of `text` in `buffer`; false past the limit.
bool lower_name(std::string_view text, char (&buffer)[kLowerNameLimit], std::string_view* out) {
  // A name of exactly 256 bytes still fits, since no terminator is written. The result points into
  // the caller's buffer and lives no longer than that buffer.
  if (text.size() > kLowerNameLimit) return false;
  for (size_t i = 0; i < text.size(); ++i) buffer[i] = ascii_lower(text[i]);
  *out = std::string_view(buffer, text.size());
  return true;
}

// Walks one body statement. `second` selects the second pass's rules:
// bare globals (`bare_names`) instead of "$" globals, captured names
// skipped, and loop variables only marked as met.
ErrorCode walk_bare_names(FunctionWalk& walk, const SourceNode& statement, bool second, const TextMap* bare_names,
                          uint64_t* loop_variable_count) {
  // An explicit stack replaces recursion, so deeply nested source cannot exhaust the thread's
  // stack. The item pushed last is visited first; the cases below rely on this for the order of
  // occurrences, which decides `is_first`.
  List<WalkItem> stack;
  auto plain = [](SourceNode child) { return WalkItem{child, 0}; };
  ErrorCode error = stack.push(walk.allocator, WalkItem{statement, 0}) ? ErrorCode::Ok : ErrorCode::OutOfMemory;
  // Errors are kept in `error` and end the loop here instead of returning from inside the switch,
  // so the stack is released on each way out.
  while (error == ErrorCode::Ok && stack.count > 0) {
    WalkItem item = stack.items[--stack.count];
    const SourceNode& n = item.node;
    switch (node_kind(n)) {
      case NodeKind::Symbol:
      // The body of an anonymous function is not entered. Lambdas have entries of their own in the
      // function table, and their names must count for them and not for the function around them.
      case NodeKind::AnonymousFunction:
        break;
      case NodeKind::Identifier: {
        std::string_view text = node_text(n);
        if (is_never_a_site(walk, text)) break;
        if (second) {
          char buffer[kLowerNameLimit];
          std::string_view lower;
          // The set is keyed by lower-case names, so the lookup uses the folded form while the
          // site keeps the spelling in the source. The `break` leaves the switch, and the walk
          // goes on with the next node.
          if (!lower_name(text, buffer, &lower) || bare_names->find(lower) == nullptr) break;
          // A captured name refers to the enclosing function's variable, so it is not counted as a
          // use of the global.
          if (is_captured(walk.function, text)) break;
        } else if (!has_dollar_global(walk.b, text)) {
          break;
        }
        error = append_site(walk, n, text, item.write);
        break;
      }
      // The loop variable is child 0 and never becomes a site. Marking it as met keeps a use in
      // the loop body from counting as the function's first occurrence: in a loop over `i` whose
      // body reads `i`, that read gets `is_first` 0.
      case NodeKind::ForStatement: {
        SourceNode variable = named_count(n) > 0 ? named(n, 0) : SourceNode{};
        if (!is_kind(variable, NodeKind::Identifier)) {
          error = push_named_children_from(stack, walk.allocator, n, 0, plain);
          break;
        }
        std::string_view name = node_text(variable);
        bool first = false;
        if (second) {
          // The name is marked without asking whether it is a bare global. That is harmless,
          // because `seen` is consulted only for names that do become sites.
          error = note_seen(walk, name, &first);
        } else if (has_dollar_global(walk.b, name)) {
          // Reached in the first pass only. The second pass hands in a null counter, so this
          // increment must stay out of its branch.
          ++*loop_variable_count;
          error = note_seen(walk, name, &first);
        }
        // Starts at child 1 because the variable has been dealt with above.
        if (error == ErrorCode::Ok) error = push_named_children_from(stack, walk.allocator, n, 1, plain);
        break;
      }
      // A called name is not a use of a variable. For `list.add(x)` the walk visits `list` and `x`
      // but not `add`; the object is pushed after the arguments and so is visited before them.
      case NodeKind::CallExpression: {
        if (named_count(n) == 0) break;
        error = push_named_children_from(stack, walk.allocator, n, 1, plain);
        SourceNode callee = named(n, 0);
        if (error == ErrorCode::Ok && is_kind(callee, NodeKind::MemberExpression) && named_count(callee) > 0 &&
            !stack.push(walk.allocator, WalkItem{named(callee, 0), 0})) {
          error = ErrorCode::OutOfMemory;
        }
        break;
      }
      // Only the object before the member name is followed, since the member name is no variable.
      // In `a.b = 1` this makes `a` a read, because the target is not a plain identifier.
      case NodeKind::MemberExpression:
        if (named_count(n) > 0 && !stack.push(walk.allocator, WalkItem{named(n, 0), 0})) {
          error = ErrorCode::OutOfMemory;
        }
        break;
      case NodeKind::AssignmentExpression:
        if (named_count(n) >= 2) {
          // The target before the value: a value that reads the name it
          // assigns still makes the write the first occurrence.
          error = push_named_children_from(stack, walk.allocator, n, 1, plain);
          SourceNode target = named(n, 0);
          // A target of another kind gets 0, and the names inside it are recorded as reads.
          uint8_t write = is_kind(target, NodeKind::Identifier) ? 1 : 0;
          if (error == ErrorCode::Ok && !stack.push(walk.allocator, WalkItem{target, write})) {
            error = ErrorCode::OutOfMemory;
          }
          break;
        }
        error = push_named_children_from(stack, walk.allocator, n, 0, plain);
        break;
      default:
        error = push_named_children_from(stack, walk.allocator, n, 0, plain);
        break;
    }
  }
  stack.release(walk.allocator);
  return error;
}

// Everything both passes share, over the compiled builder.
struct Passes {
  Passes(const ProgramBuilder& builder, const LoadedFile* loaded, uint32_t count, AllocatorRef scratch,
         AllocatorRef kept)
      : b(builder), files(loaded), file_count(count), arena(scratch), caller(kept) {}
  const ProgramBuilder& b;
  const LoadedFile* files;
  uint32_t file_count;
  AllocatorRef arena;
  AllocatorRef caller;
  // Parallel to the builder's function table: entry i names function i. Both passes and the
  // tallies index it that way.
  List<std::string_view> function_names;  // per function: its name, in memory that outlives the arena
  // Sites of names that have a "$" global, from functions that hold no top-level code.
  List<SiteRecord> first_sites;
  List<NameTally> name_tallies;
  // Sites of bare globals. Those of top-level code are here only until count_top_level_reads has
  // counted them.
  List<SiteRecord> second_sites;
  List<BareTally> bare_tallies;
  TextMap bare_names;   // lower-case bare global names
  TextMap top_reads;    // lower-case name -> reads in top-level code
  uint64_t bare_global_count = 0;
};

// Must run before both passes, which look names up by function index. A name inside a loaded
// source is kept as a view; one from elsewhere is copied, because it would not outlast the
// compile.
ErrorCode keep_function_names(Passes& p) {
  // The room for all functions is taken at once, which is why the result of the push below is not
  // checked.
  if (!p.function_names.reserve(p.arena, p.b.functions.count)) return ErrorCode::OutOfMemory;
  for (const FunctionRecord& f : p.b.functions) {
    std::string_view name = f.name;
    if (!lies_in_loaded_source(p.files, p.file_count, name)) {
      bool ok = true;
      name = copy_text(p.caller, name, &ok);
      if (!ok) return ErrorCode::OutOfMemory;
    }
    p.function_names.push(p.arena, name);
  }
  return ErrorCode::Ok;
}

ErrorCode walk_function(Passes& p, uint32_t index, bool second, uint64_t* loop_variable_count) {
  const FunctionRecord& f = p.b.functions[index];
  // One list for the whole function, not one per statement, so that "first occurrence" spans the
  // function's statements in their order.
  List<std::string_view> seen;
  FunctionWalk walk{p.b,         f,
                    index,       second ? p.function_names[index] : std::string_view(),
                    seen,        second ? p.second_sites : p.first_sites,
                    p.arena,     p.caller};
  ErrorCode error = ErrorCode::Ok;
  for (const SourceNode& statement : f.statements) {
    walk.loaded_source = lies_in_loaded_source(p.files, p.file_count, statement.source);
    // Sites are added straight to the pass's list, so a failure may leave some of this function's
    // sites there; the callers then give up the whole pass.
    error = walk_bare_names(walk, statement, second, &p.bare_names, loop_variable_count);
    if (error != ErrorCode::Ok) break;
  }
  seen.release(p.arena);
  return error;
}

ErrorCode first_pass(Passes& p, uint64_t* loop_variable_count) {
  for (uint32_t i = 0; i < p.b.functions.count; ++i) {
    // Top-level code is left out because its use of a global's name is no question of a local
    // shadowing it.
    if (!p.b.functions[i].is_top_level) VESK_TRY(walk_function(p, i, false, loop_variable_count));
  }
  for (const SiteRecord& site : p.first_sites) {
    // Taking first occurrences alone makes each function count once per name. If three functions
    // use `n` and one of them reads it before writing, the tally ends with `funcs` 3 and
    // `read_first` 1.
    if (!site.is_first) continue;
    NameTally* tally = nullptr;
    for (NameTally& t : p.name_tallies) {
      if (names_equal(t.name, site.site_text)) {
        tally = &t;
        break;
      }
    }
    if (tally == nullptr) {
      NameTally fresh;
      fresh.name = site.site_text;
      if (!p.name_tallies.push(p.arena, fresh)) return ErrorCode::OutOfMemory;
      // This pointer into the list is good only until the next push, and it is not kept beyond
      // this turn of the loop.
      tally = &p.name_tallies.back();
    }
    ++tally->funcs;
    if (site.is_write) continue;
    ++tally->read_first;
    // Sites stand in function-table order, so the example is the earliest function that reads the
    // name first.
    if (!tally->has_example) {
      tally->example_function = p.function_names[site.function_index];
      tally->has_example = 1;
    }
  }
  return ErrorCode::Ok;
}

ErrorCode make_bare_name_set(Passes& p) {
  for (std::string_view name : p.b.global_names_seen) {
    // The empty test guards name[0]. Names over the limit are dropped here just as lower_name
    // refuses them in the walk, so both sides agree on what can match.
    if (name.empty() || name[0] == '$' || name[0] == '@' || name.size() > kLowerNameLimit) continue;
    // The folded key is written to the arena because the map is used throughout the second pass,
    // long after this turn of the loop.
    auto* lower = static_cast<char*>(p.arena.alloc(name.size(), 0));
    if (lower == nullptr) return ErrorCode::OutOfMemory;
    for (size_t i = 0; i < name.size(); ++i) lower[i] = ascii_lower(name[i]);
    if (!p.bare_names.put(p.arena, std::string_view(lower, name.size()), 1)) return ErrorCode::OutOfMemory;
  }
  // Counts distinct lower-case names: globals written `Total` and `total` are one entry.
  p.bare_global_count = p.bare_names.used;
  return ErrorCode::Ok;
}

// The reads of the top-level code's sites from `from` on are counted per
// name; the sites go again.
ErrorCode count_top_level_reads(Passes& p, uint64_t from) {
  // Unlike the tallies, this counts repeated reads too: top-level code that reads `x` twice gives
  // 2. Writes are passed over.
  for (uint64_t i = from; i < p.second_sites.count; ++i) {
    const SiteRecord& site = p.second_sites[i];
    char buffer[kLowerNameLimit];
    std::string_view lower;
    if (site.is_write || !lower_name(site.site_text, buffer, &lower)) continue;
    const uint32_t* reads = p.top_reads.find(lower);
    if (reads != nullptr) {
      VESK_TRY(p.top_reads.put(p.arena, lower, *reads + 1) ? ErrorCode::Ok : ErrorCode::OutOfMemory);
      continue;
    }
    // `lower` points into a buffer that dies with this turn, so a new key needs its own bytes in
    // the arena.
    auto* key = static_cast<char*>(p.arena.alloc(lower.size(), 0));
    if (key == nullptr) return ErrorCode::OutOfMemory;
    for (size_t k = 0; k < lower.size(); ++k) key[k] = lower[k];
    if (!p.top_reads.put(p.arena, std::string_view(key, lower.size()), 1)) return ErrorCode::OutOfMemory;
  }
  // After this the list holds only sites of functions that are not top-level, which is what the
  // tallies and the caller's array are made of.
  p.second_sites.truncate(from);
  return ErrorCode::Ok;
}

ErrorCode second_pass(Passes& p) {
  // The set has to be complete before the first walk, because the walk uses it to decide which
  // identifiers are sites.
  VESK_TRY(make_bare_name_set(p));
  for (uint32_t i = 0; i < p.b.functions.count; ++i) {
    const FunctionRecord& f = p.b.functions[i];
    // A lambda written in top-level code belongs to it: no sites.
    if (enclosing_function_flagged(p.b, f)) continue;
    // Marks where this function's sites will begin, so that those of top-level code can be counted
    // and cut off again.
    const uint64_t from = p.second_sites.count;
    VESK_TRY(walk_function(p, i, true, nullptr));
    if (f.is_top_level) VESK_TRY(count_top_level_reads(p, from));
  }
  // Runs after the whole table has been walked, since top-level code may stand behind the
  // functions that share its names and `top_reads` must be final. If `f` writes `x` first, a
  // lambda reads it first and top-level code reads it twice, `x` gets `writers` 1, `lam_reads` 1
  // and `top_reads` 2.
  for (const SiteRecord& site : p.second_sites) {
    if (!site.is_first) continue;
    BareTally* tally = nullptr;
    for (BareTally& t : p.bare_tallies) {
      if (names_equal(t.name, site.site_text)) {
        tally = &t;
        break;
      }
    }
    if (tally == nullptr) {
      BareTally fresh;
      fresh.name = site.site_text;
      char buffer[kLowerNameLimit];
      std::string_view lower;
      // The total is taken once, when the name's tally is made.
      if (lower_name(site.site_text, buffer, &lower)) {
        if (const uint32_t* reads = p.top_reads.find(lower)) fresh.top_reads = *reads;
      }
      if (!p.bare_tallies.push(p.arena, fresh)) return ErrorCode::OutOfMemory;
      tally = &p.bare_tallies.back();
    }
    // The kind of the first occurrence decides alone: a function that writes the name and reads it
    // later is a writer and adds nothing to the read counts.
    if (site.is_write) {
      ++tally->writers;
      if (!tally->has_example) {
        tally->example_function = site.function_name;
        tally->example_file = site.file_source;
        tally->example_offset = site.offset;
        tally->has_example = 1;
      }
    } else if (p.b.functions[site.function_index].is_lambda) {
      ++tally->lam_reads;
    } else {
      ++tally->fn_reads;
    }
  }
  return ErrorCode::Ok;
}

// The lists live in the compile's arena, so they are copied to the caller's allocator before the
// arena goes. The texts they point to are already in the loaded sources or in the caller's memory.
ErrorCode hand_over(Passes& p, ShadowsResult& out) {
  NameTally* names = nullptr;
  BareTally* bare = nullptr;
  VESK_TRY(copy_out_list(p.first_sites, p.caller, &out.first_sites.items));
  out.first_sites.count = p.first_sites.count;
  VESK_TRY(copy_out_list(p.name_tallies, p.caller, &names));
  out.name_tallies = names;
  out.name_tally_count = p.name_tallies.count;
  VESK_TRY(copy_out_list(p.second_sites, p.caller, &out.second_sites.items));
  out.second_sites.count = p.second_sites.count;
  VESK_TRY(copy_out_list(p.bare_tallies, p.caller, &bare));
  out.bare_tallies = bare;
  out.bare_tally_count = p.bare_tallies.count;
  out.bare_global_count = p.bare_global_count;
  return ErrorCode::Ok;
}

// Writes `text` and spaces after it up to `width` bytes.
void write_left(Writer& w, std::string_view text, uint64_t width) {
  // A text longer than `width` is written whole and without padding, which pushes the rest of the
  // row to the right. The width counts bytes, not characters.
  writer_write(w, text);
  for (uint64_t n = text.size(); n < width; ++n) writer_write_byte(w, ' ');
}

uint64_t decimal_digits(uint64_t value) {
  // Starts at 1 so that 0 takes one digit; 1234 is divided three times and gives 4.
  uint64_t digits = 1;
  while (value >= 10) {
    value /= 10;
    ++digits;
  }
  return digits;
}

// Writes spaces and then `value`, `width` bytes in all.
void write_right(Writer& w, uint64_t value, uint64_t width) {
  // For the value 42 in a width of 6 the loop writes four spaces. A number wider than the column
  // is not cut.
  for (uint64_t n = decimal_digits(value); n < width; ++n) writer_write_byte(w, ' ');
  writer_write_u64(w, value);
}

void write_right(Writer& w, std::string_view text, uint64_t width) {
  for (uint64_t n = text.size(); n < width; ++n) writer_write_byte(w, ' ');
  writer_write(w, text);
}

// One standard-error line: `head`, a number, `middle`, a number, `tail`.
void print_counts(std::string_view head, uint64_t first, std::string_view middle, uint64_t second,
                  std::string_view tail) {
  // Held until the function returns, so that the pieces come out as one unbroken line. The newline
  // is part of `tail`.
  StderrLock lock;
  writer_write(lock.writer(), head);
  writer_write_u64(lock.writer(), first);
  writer_write(lock.writer(), middle);
  writer_write_u64(lock.writer(), second);
  writer_write(lock.writer(), tail);
}

void print_count(std::string_view head, uint64_t value) {
  StderrLock lock;
  writer_write(lock.writer(), head);
  writer_write_u64(lock.writer(), value);
  writer_write_byte(lock.writer(), '\n');
}

void print_tally_columns_header(std::string_view title, std::string_view last) {
  StderrLock lock;
  Writer& w = lock.writer();
  write_left(w, title, 28);
  writer_write_byte(w, ' ');
  write_right(w, "funcs", 6);
  writer_write(w, " read-first  ");
  writer_write(w, last);
  writer_write_byte(w, '\n');
}

}  // namespace

ShadowsResult classify_bare_globals(const LoadedFile* files, uint32_t count, AllocatorRef allocator,
                                    uint64_t& loop_variable_count) {
  ShadowsResult out;
  SiteCompile compile;
  // end_site_compile below runs whether or not this succeeds.
  ErrorCode error = start_site_compile(compile, allocator, files, count, true);
  if (error == ErrorCode::Ok) {
    Passes p(compile.builder, files, count, arena_allocator(compile.arena), allocator);
    error = keep_function_names(p);
    // The counter is added to and not set to zero, so the caller must hand it in with a starting
    // value.
    if (error == ErrorCode::Ok) error = first_pass(p, &loop_variable_count);
    if (error == ErrorCode::Ok) error = second_pass(p);
    if (error == ErrorCode::Ok) error = hand_over(p, out);
  }
  end_site_compile(compile, allocator, error);
  // Drops what hand_over may have filled in before failing, so a failed result carries nothing but
  // its error.
  if (error != ErrorCode::Ok) out = ShadowsResult{};
  out.error = error;
  return out;
}

NameKind name_kind(const NameTally& tally) {
  // No function reads the name first, so each one gives it a value before using it.
  if (tally.read_first == 0) return NameKind::Scratch;
  // True when more than half of the functions read first. With `read_first` 2, `funcs` 3 gives 3 <
  // 4 and a constant or flag, while `funcs` 4 gives 4 < 4 and is reported. The 64-bit casts keep
  // the doubling from overflowing.
  if (uint64_t(tally.funcs) < 2 * uint64_t(tally.read_first)) return NameKind::ConstantOrFlag;
  return NameKind::Reported;
}

BareKind bare_kind(const BareTally& tally) {
  // Without a writer there is nothing to classify, even if the name is read.
  if (tally.writers == 0) return BareKind::None;
  return (tally.fn_reads | tally.lam_reads | tally.top_reads) != 0 ? BareKind::Reader : BareKind::Scratch;
}

uint64_t count_newlines(std::string_view text) {
  uint64_t lines = 0;
  for (char c : text) lines += c == '\n';
  return lines;
}

uint64_t site_line(std::string_view source, uint32_t offset) {
  // Lines count from 1. In "a\nb\nc" offset 2 has one newline before it and gives 2; an offset on
  // a newline belongs to the line it ends. An offset past the end is treated as the end.
  return count_newlines(source.substr(0, offset < source.size() ? offset : source.size())) + 1;
}

void print_prefix_table_header() { print_tally_columns_header("PREFIX -- constant or flag", "e.g. in"); }

void print_report_table_header() {
  write_stderr("\n");
  print_tally_columns_header("REPORT -- scratch, read-first", "look at");
}

void print_prefix_table_row(std::string_view name, uint32_t funcs, uint32_t read_first, std::string_view example) {
  StderrLock lock;
  Writer& w = lock.writer();
  // The widths 28, 6 and 10 repeat those in print_tally_columns_header, where "read-first" itself
  // is ten bytes; change them together.
  write_left(w, name, 28);
  writer_write_byte(w, ' ');
  write_right(w, funcs, 6);
  writer_write_byte(w, ' ');
  write_right(w, read_first, 10);
  writer_write(w, "  ");
  writer_write(w, example);
  writer_write_byte(w, '\n');
}

void print_scratch_names_header(uint64_t names) {
  print_count("\nscratch names (every function writes first, nothing to fix): ", names);
}

void print_constants_and_flags_count(uint64_t names, uint64_t sites) {
  print_counts("constants and flags (sigil restored everywhere): ", names, " names, ", sites, " site(s)\n");
}

void print_scratch_read_first_header(uint64_t names) {
  print_count("scratch names with a read-first function (reported, not touched): ", names);
}

void print_loop_variables_header(uint64_t loops) {
  print_count("for-loop variables on global names, left for a person: ", loops);
}

void print_bare_table_header() {
  StderrLock lock;
  Writer& w = lock.writer();
  writer_write_byte(w, '\n');
  write_left(w, "BARE -- C-2, written for a reader", 34);
  writer_write(w, " writers fn-reads lam-reads top-reads  e.g. at\n");
}

void print_bare_table_row(std::string_view name, uint32_t writers, uint32_t fn_reads, uint32_t lam_reads,
                          uint32_t top_reads, std::string_view file_base_name, uint64_t line,
                          std::string_view function) {
  StderrLock lock;
  Writer& w = lock.writer();
  // The widths 34, 7, 8, 9 and 9 follow the header's words, such as `writers` with 7 letters and
  // `fn-reads` with 8, so a renamed column needs its width changed here.
  write_left(w, name, 34);
  writer_write_byte(w, ' ');
  write_right(w, writers, 7);
  writer_write_byte(w, ' ');
  write_right(w, fn_reads, 8);
  writer_write_byte(w, ' ');
  write_right(w, lam_reads, 9);
  writer_write_byte(w, ' ');
  write_right(w, top_reads, 9);
  writer_write(w, "  ");
  writer_write(w, file_base_name);
  writer_write_byte(w, ':');
  writer_write_u64(w, line);
  writer_write(w, " (");
  writer_write(w, function);
  writer_write(w, ")\n");
}

void print_bare_top_level_header(uint64_t globals) {
  print_count("\nbare top-level globals in this unit: ", globals);
}

void print_bare_globals_count(uint64_t names, uint64_t sites) {
  print_counts("bare globals written in a function, method or lambda (C-2, pinned apart in bench/shadows_bare.max): ",
               names, " name(s), ", sites, " write site(s)\n");
}

void print_written_for_reader_count(uint64_t names, uint64_t sites) {
  print_counts("  written for a reader -- Ziri writes the global, Vesk a local, and something reads it: ", names,
               " name(s), ", sites, " site(s)\n");
}

void print_scratch_count(uint64_t names, uint64_t sites) {
  print_counts("  scratch -- written first, read by nothing outside the function: ", names, " name(s), ", sites,
               " site(s)\n");
}

void print_read_first_count(uint64_t functions) {
  StderrLock lock;
  writer_write(lock.writer(), "  read first in a named function -- Ziri reads the global, Vesk REFUSES it (loud): ");
  writer_write_u64(lock.writer(), functions);
  writer_write(lock.writer(), " function(s)\n");
}

ErrorCode print_migrate_site(Writer& out, std::string_view path, uint64_t line, std::string_view name,
                             std::string_view function, std::string_view kind) {
  // Five fields with TABs between them. The first failing write returns at once, so a failure can
  // leave part of a line behind.
  VESK_TRY(writer_write(out, path));
  VESK_TRY(writer_write_byte(out, '\t'));
  VESK_TRY(writer_write_u64(out, line));
  VESK_TRY(writer_write_byte(out, '\t'));
  VESK_TRY(writer_write(out, name));
  VESK_TRY(writer_write_byte(out, '\t'));
  VESK_TRY(writer_write(out, function));
  VESK_TRY(writer_write_byte(out, '\t'));
  VESK_TRY(writer_write(out, kind));
  return writer_write_byte(out, '\n');
}

}  // namespace vesk
