// The `census` report proper, its `--all` listing and its statistics lines.
#include "reports/census.h"

#include <algorithm>
#include <charconv>

#include "compiler/list.h"
#include "compiler/status.h"
#include "compiler/text_map.h"

namespace vesk {

namespace {

// Rows of the identifier and callee blocks; a tally name is at most this long.
constexpr uint64_t kIdentifierRows = 12;
constexpr uint64_t kCalleeRows = 20;
constexpr uint64_t kTallyNameLimit = 48;
constexpr int kKeyWidth = 24;

// One piece of a report line: its label, then its number, fixed-point
// with `decimals` places, or `whole` when `decimals` is negative.
struct Piece {
  std::string_view label;
  double fixed = 0;
  int decimals = -1;
  uint64_t whole = 0;
};

Piece whole(std::string_view label, uint64_t value) { return Piece{label, 0, -1, value}; }
Piece fixed(std::string_view label, double value, int decimals) { return Piece{label, value, decimals, 0}; }

// Writes the pieces in order, then `tail` and a line feed.
ErrorCode write_pieces(Writer& out, std::initializer_list<Piece> pieces, std::string_view tail) {
  for (const Piece& piece : pieces) {
    VESK_TRY(writer_write(out, piece.label));
    VESK_TRY(piece.decimals < 0 ? writer_write_u64(out, piece.whole) : write_fixed(out, piece.fixed, piece.decimals));
  }
  VESK_TRY(writer_write(out, tail));
  return writer_write(out, "\n");
}

// Writes `value` right-aligned in `width` characters.
ErrorCode write_right(Writer& out, uint64_t value, int width) {
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  for (auto n = end - digits; n < width; ++n) VESK_TRY(writer_write_byte(out, ' '));
  return writer_write(out, std::string_view(digits, static_cast<size_t>(end - digits)));
}

// Writes `text` left-aligned in `width` characters.
ErrorCode write_left(Writer& out, std::string_view text, int width) {
  VESK_TRY(writer_write(out, text));
  for (auto n = static_cast<int64_t>(text.size()); n < width; ++n) VESK_TRY(writer_write_byte(out, ' '));
  return ErrorCode::Ok;
}

ErrorCode write_all_parts(Writer& out, std::initializer_list<std::string_view> parts) {
  for (std::string_view part : parts) VESK_TRY(writer_write(out, part));
  return ErrorCode::Ok;
}

bool is_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool starts_word(unsigned char c) { return is_letter(c) || c == '$' || c == '@' || c == '_'; }
bool continues_word(unsigned char c) { return starts_word(c) || is_digit(c) || c == '.'; }

bool ends_with(const List<char>& key, std::string_view tail) {
  return key.count >= tail.size() && std::string_view(key.items + key.count - tail.size(), tail.size()) == tail;
}

bool push_text(AllocatorRef a, List<char>& key, std::string_view text) {
  if (!key.reserve(a, key.count + text.size())) return false;
  for (char c : text) key.items[key.count++] = c;
  return true;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view before_line_feed(std::string_view text) {
  size_t cut = text.find('\n');
  return cut == std::string_view::npos ? text : text.substr(0, cut);
}

// A tally of names compared with ASCII case folded; the map holds the
// lowered copies and each name's index in `entries`.
struct Tally {
  List<NameCount> entries;
  TextMap index;
  List<std::string_view> copies;  // the lowered keys, given back with the tally

  ErrorCode add(AllocatorRef a, std::string_view name) {
    char lowered[kTallyNameLimit];
    for (size_t i = 0; i < name.size(); ++i) lowered[i] = ascii_lower(name[i]);
    if (const uint32_t* at = index.find(std::string_view(lowered, name.size()))) {
      ++entries[*at].count;
      return ErrorCode::Ok;
    }
    bool copied = true;
    std::string_view copy = copy_text(a, std::string_view(lowered, name.size()), &copied);
    if (!copied) return ErrorCode::OutOfMemory;
    if (!copies.push(a, copy)) {
      a.free(const_cast<char*>(copy.data()), copy.size(), 0);
      return ErrorCode::OutOfMemory;
    }
    if (!index.put(a, copy, static_cast<uint32_t>(entries.count)) || !entries.push(a, NameCount{name, 1})) {
      return ErrorCode::OutOfMemory;
    }
    return ErrorCode::Ok;
  }

  void release(AllocatorRef a) {
    for (uint64_t i = copies.count; i > 0; --i) a.free(const_cast<char*>(copies[i - 1].data()), copies[i - 1].size(), 0);
    copies.release(a);
    if (index.slots != nullptr) a.free(index.slots, index.slot_count * sizeof(TextMap::Slot), 3);
    index = TextMap{};
    entries.release(a);
  }
};

// The ranking of a tally's or the families' counts, in a scratch array.
ErrorCode rank_counts(AllocatorRef a, const List<uint32_t>& counts, uint64_t limit, List<uint64_t>& order,
                      uint64_t* rows) {
  if (!order.reserve(a, counts.count == 0 ? 1 : counts.count)) return ErrorCode::OutOfMemory;
  *rows = rank_by_count(counts.items, counts.count, limit, order.items);
  return ErrorCode::Ok;
}

// The counts of a tally's entries, in tally order.
ErrorCode tally_counts(AllocatorRef a, const Tally& tally, List<uint32_t>& counts) {
  counts.truncate(0);
  if (!counts.reserve(a, tally.entries.count == 0 ? 1 : tally.entries.count)) return ErrorCode::OutOfMemory;
  for (const NameCount& entry : tally.entries) counts.items[counts.count++] = entry.count;
  return ErrorCode::Ok;
}

// The working lists of the report, given back when it ends.
struct CensusWork {
  AllocatorRef a;
  Tally identifiers;
  Tally callees;
  List<RefusalFamily> families;
  TextMap family_index;
  List<uint32_t> counts;
  List<uint64_t> order;

  explicit CensusWork(AllocatorRef allocator) : a(allocator) {}
  ~CensusWork() {
    order.release(a);
    counts.release(a);
    if (family_index.slots != nullptr) a.free(family_index.slots, family_index.slot_count * sizeof(TextMap::Slot), 3);
    for (uint64_t i = families.count; i > 0; --i) {
      std::string_view key = families[i - 1].key;
      if (!key.empty()) a.free(const_cast<char*>(key.data()), key.size(), 0);
    }
    families.release(a);
    callees.release(a);
    identifiers.release(a);
  }
  CensusWork(const CensusWork&) = delete;
  CensusWork& operator=(const CensusWork&) = delete;
};

ErrorCode build_families(const ReportCompileResult& result, CensusWork& work) {
  for (uint64_t i = 0; i < result.refusal_count; ++i) {
    std::string_view key;
    VESK_TRY(refusal_family_key(work.a, result.refusals[i].cause, &key));
    if (const uint32_t* at = work.family_index.find(key)) {
      if (!key.empty()) work.a.free(const_cast<char*>(key.data()), key.size(), 0);
      ++work.families[*at].count;
      continue;
    }
    if (!work.families.push(work.a, RefusalFamily{key, 1, i})) {
      if (!key.empty()) work.a.free(const_cast<char*>(key.data()), key.size(), 0);
      return ErrorCode::OutOfMemory;
    }
    if (!work.family_index.put(work.a, key, static_cast<uint32_t>(work.families.count - 1))) {
      return ErrorCode::OutOfMemory;
    }
  }
  return ErrorCode::Ok;
}

ErrorCode write_identifier_block(const ReportCompileResult& result, CensusWork& work, Writer& out) {
  uint64_t global = 0, attribute = 0, local = 0, bare = 0;
  for (uint64_t i = 0; i < result.refusal_count; ++i) {
    const RefusalRecord& record = result.refusals[i];
    if (record.cause != "identifier") continue;
    std::string_view name = trim_blanks(record.excerpt);
    if (name.empty() || name.size() > kTallyNameLimit) continue;
    switch (name.front()) {
      case '$': ++global; break;
      case '@': ++attribute; break;
      case '_': ++local; break;
      default: ++bare; break;
    }
    VESK_TRY(work.identifiers.add(work.a, name));
  }
  if (work.identifiers.entries.empty()) return ErrorCode::Ok;
  VESK_TRY(writer_write(out, "\nrefused identifiers ("));
  VESK_TRY(writer_write_u64(out, work.identifiers.entries.count));
  VESK_TRY(writer_write(out, " distinct names):\n  "));
  VESK_TRY(write_right(out, global, 5));
  VESK_TRY(writer_write(out, " $global   "));
  VESK_TRY(write_right(out, attribute, 5));
  VESK_TRY(writer_write(out, " @attribute   "));
  VESK_TRY(write_right(out, local, 5));
  VESK_TRY(writer_write(out, " _local_   "));
  VESK_TRY(write_right(out, bare, 5));
  VESK_TRY(writer_write(out, " bare\n"));
  VESK_TRY(tally_counts(work.a, work.identifiers, work.counts));
  uint64_t rows = 0;
  VESK_TRY(rank_counts(work.a, work.counts, kIdentifierRows, work.order, &rows));
  for (uint64_t r = 0; r < rows; ++r) VESK_TRY(print_number_column(out, work.identifiers.entries[work.order[r]]));
  return ErrorCode::Ok;
}

ErrorCode write_callee_block(const ReportCompileResult& result, CensusWork& work, Writer& out) {
  for (uint64_t i = 0; i < result.refusal_count; ++i) {
    const RefusalRecord& record = result.refusals[i];
    if (record.cause != "call_expression" || record.excerpt.empty()) continue;
    size_t paren = record.excerpt.find('(');
    if (paren == std::string_view::npos) continue;
    std::string_view callee = trim_blanks(record.excerpt.substr(0, paren));
    if (callee.empty() || callee.size() > kTallyNameLimit) continue;
    VESK_TRY(work.callees.add(work.a, callee));
  }
  if (work.callees.entries.empty()) return ErrorCode::Ok;
  VESK_TRY(writer_write(out, "\nrefused calls, by callee ("));
  VESK_TRY(writer_write_u64(out, work.callees.entries.count));
  VESK_TRY(writer_write(out, " distinct names):\n"));
  VESK_TRY(tally_counts(work.a, work.callees, work.counts));
  uint64_t rows = 0;
  VESK_TRY(rank_counts(work.a, work.counts, kCalleeRows, work.order, &rows));
  uint64_t covered = 0;
  for (uint64_t r = 0; r < rows; ++r) {
    const NameCount& entry = work.callees.entries[work.order[r]];
    covered += entry.count;
    VESK_TRY(print_number_column(out, entry));
  }
  return write_pieces(out, {whole("  (top ", rows), whole(" names cover ", covered)}, " of the refused calls)");
}

ErrorCode write_family_block(const ReportCompileResult& result, CensusWork& work, Writer& out) {
  VESK_TRY(writer_write(out, "\nwhat it still needs:\n"));
  work.counts.truncate(0);
  if (!work.counts.reserve(work.a, work.families.count == 0 ? 1 : work.families.count)) return ErrorCode::OutOfMemory;
  for (const RefusalFamily& family : work.families) work.counts.items[work.counts.count++] = family.count;
  uint64_t rows = 0;
  VESK_TRY(rank_counts(work.a, work.counts, work.families.count, work.order, &rows));
  for (uint64_t r = 0; r < rows; ++r) {
    const RefusalFamily& family = work.families[work.order[r]];
    const RefusalRecord& first = result.refusals[family.first_record];
    VESK_TRY(writer_write(out, "  "));
    VESK_TRY(write_right(out, family.count, 3));
    VESK_TRY(writer_write(out, "x "));
    VESK_TRY(write_left(out, family.key, kKeyWidth));
    VESK_TRY(write_all_parts(out, {" e.g. ", first.function, "() line "}));
    VESK_TRY(writer_write_u64(out, first.line));
    VESK_TRY(write_all_parts(out, {": ", first.excerpt, "\n"}));
  }
  VESK_TRY(writer_write(out, "  ("));
  VESK_TRY(writer_write_u64(out, work.families.count));
  VESK_TRY(writer_write(out, work.families.count == 1 ? " family" : " families"));
  return writer_write(out,
                      "; a name the refusal quotes is written `...`. Each refused statement is counted once, under "
                      "its first refusal,\n   and drops only itself: the statements around it compile. Its function "
                      "is marked unfinished, and the callers that marks\n   are not counted here -- these are causes, "
                      "statement by statement, not a cascade.)\n");
}

}  // namespace

ErrorCode print_number_column(Writer& out, const NameCount& entry) {
  VESK_TRY(writer_write(out, "  "));
  VESK_TRY(write_right(out, entry.count, 5));
  return write_all_parts(out, {"x ", entry.name, "\n"});
}

ErrorCode print_native_row(Writer& out, const NativeCount& row) {
  VESK_TRY(writer_write(out, "native: "));
  VESK_TRY(write_right(out, row.count, 6));
  return write_all_parts(out, {" ", row.name, "\n"});
}

ErrorCode print_every_refusal_header(Writer& out, std::string_view kind) {
  VESK_TRY(writer_write(out, "\nevery refusal"));
  if (!kind.empty()) VESK_TRY(write_all_parts(out, {" of kind ", kind}));
  return writer_write(out, ":\n");
}

ErrorCode print_refusal_row(Writer& out, std::string_view file, uint32_t line, std::string_view function,
                            std::string_view cause, std::string_view excerpt) {
  VESK_TRY(write_all_parts(out, {"  ", file, ":"}));
  VESK_TRY(writer_write_u64(out, line));
  return write_all_parts(out, {"  ", function, "()  ", cause, "  ", excerpt, "\n"});
}

ErrorCode print_foreign_new_header(Writer& out) {
  return writer_write(out, "\nevery `new` of a class the unit does not define (compiled, R11 at run time):\n");
}

ErrorCode print_foreign_new_row(Writer& out, std::string_view file, uint32_t line, std::string_view function,
                                std::string_view excerpt) {
  VESK_TRY(write_all_parts(out, {"  ", file, ":"}));
  VESK_TRY(writer_write_u64(out, line));
  return write_all_parts(out, {"  ", function, "()  ", excerpt, "\n"});
}

ErrorCode sort_native_counts(AllocatorRef a, NativeCount* rows, uint64_t count) {
  if (count < 2) return ErrorCode::Ok;
  auto* scratch = static_cast<NativeCount*>(a.alloc(count * sizeof(NativeCount), 3));
  if (scratch == nullptr) return ErrorCode::OutOfMemory;
  // Bottom-up merge sort: runs of `width` rows merged pairwise; on equal
  // counts the left run's row goes first, which keeps the sort stable.
  NativeCount* from = rows;
  NativeCount* to = scratch;
  for (uint64_t width = 1; width < count; width *= 2) {
    for (uint64_t left = 0; left < count; left += 2 * width) {
      uint64_t middle = std::min(left + width, count), right = std::min(left + 2 * width, count);
      uint64_t i = left, j = middle, k = left;
      while (i < middle && j < right) to[k++] = from[j].count > from[i].count ? from[j++] : from[i++];
      while (i < middle) to[k++] = from[i++];
      while (j < right) to[k++] = from[j++];
    }
    std::swap(from, to);
  }
  if (from != rows) std::copy(from, from + count, rows);
  a.free(scratch, count * sizeof(NativeCount), 3);
  return ErrorCode::Ok;
}

ErrorCode refusal_family_key(AllocatorRef a, std::string_view cause, std::string_view* key) {
  List<char> built;
  bool quoting = false;
  bool ok = true;
  size_t i = 0;
  while (ok && i < cause.size()) {
    auto c = static_cast<unsigned char>(cause[i]);
    if (c == '`') {
      if (!quoting) ok = push_text(a, built, "`...`");
      quoting = !quoting;
      ++i;
    } else if (quoting) {
      ++i;
    } else if (is_digit(c) && ends_with(built, "line ")) {
      ok = push_text(a, built, "N");
      while (i < cause.size() && is_digit(static_cast<unsigned char>(cause[i]))) ++i;
    } else if (starts_word(c)) {
      size_t end = i + 1;
      while (end < cause.size() && continues_word(static_cast<unsigned char>(cause[end]))) ++end;
      while (cause[end - 1] == '.') --end;  // the word's first byte is never a dot
      std::string_view word = cause.substr(i, end - i);
      if (word.size() >= 5 && (word.ends_with(".vesk") || word.ends_with(".zuze"))) {
        ok = push_text(a, built, "<file>");
      } else if (ends_with(built, "t: ")) {
        ok = push_text(a, built, "...");
      } else {
        ok = push_text(a, built, word);
      }
      i = end;
    } else {
      ok = push_text(a, built, std::string_view(cause.data() + i, 1));
      ++i;
    }
  }
  if (!ok) {
    built.release(a);
    return ErrorCode::OutOfMemory;
  }
  // The key keeps a block of its own length, so that it can be given back
  // by that length.
  bool copied = true;
  *key = copy_text(a, std::string_view(built.items, built.count), &copied);
  built.release(a);
  return copied ? ErrorCode::Ok : ErrorCode::OutOfMemory;
}

uint64_t rank_by_count(const uint32_t* counts, uint64_t count, uint64_t limit, uint64_t* order) {
  // Taking the highest count again and again, the earliest among equals,
  // is a sort by count (highest first) then by index; so it is done as one.
  uint64_t listed = 0;
  for (uint64_t i = 0; i < count; ++i) {
    if (counts[i] != 0) order[listed++] = i;
  }
  auto before = [counts](uint64_t x, uint64_t y) { return counts[x] != counts[y] ? counts[x] > counts[y] : x < y; };
  uint64_t rows = std::min(limit, listed);
  std::partial_sort(order, order + rows, order + listed, before);
  return rows;
}

ErrorCode write_census_report(const ReportCompileResult& result, Writer& out, AllocatorRef a) {
  VESK_TRY(write_pieces(out, {whole("classes ", result.classes), whole("   methods+functions ", result.functions)}, ""));
  const uint64_t total = uint64_t{result.compiled_statements} + result.refused_statements;
  if (total != 0) {
    VESK_TRY(write_pieces(out,
                          {whole("statements ", total), whole(": ", result.compiled_statements),
                           whole(" compiled (", uint64_t{result.compiled_statements} * 100 / total),
                           whole("%), ", result.refused_statements)},
                          " refused"));
  }
  VESK_TRY(write_pieces(out,
                        {whole("functions whose codegen failed outside a statement: ", result.failed_outside_statement)},
                        ""));
  VESK_TRY(write_pieces(out,
                        {whole("functions whose locals share registers: ", result.sharing_functions),
                         whole(" (", result.registers_saved)},
                        " registers saved)"));
  VESK_TRY(write_pieces(out, {whole("`new` of a class the unit does not define: ", result.foreign_new_count)},
                        " site(s), compiled to R11 at run time (--all lists them)"));

  if (result.refusal_count == 0) {
    if (result.native_sites == 0) return ErrorCode::Ok;
    return write_pieces(out, {whole("NATIVE calls: ", result.native_sites), whole(" sites, ", result.native_names)},
                        " distinct names, awaiting a LoadLib");
  }

  CensusWork work(a);
  VESK_TRY(build_families(result, work));
  VESK_TRY(write_identifier_block(result, work, out));
  VESK_TRY(write_callee_block(result, work, out));
  if (result.native_sites != 0) {
    VESK_TRY(write_pieces(out,
                          {whole("  of which ", result.native_sites), whole(" are NATIVE calls, ", result.native_names)},
                          " distinct names, awaiting a LoadLib\n"
                          "  (counted apart: emitting a call to an undefined name is not a compiled statement)"));
  }
  return write_family_block(result, work, out);
}

std::string_view census_file_name(const UnitFile* files, uint32_t count, std::string_view source) {
  std::string_view name = "?";
  for (uint32_t i = 0; i < count; ++i) {
    if (files[i].source.data() == source.data()) name = files[i].name;
  }
  return name;
}

ErrorCode write_census_listing(Writer& out, const ReportCompileResult& result, const UnitFile* files,
                               uint32_t file_count, std::string_view kind) {
  VESK_TRY(print_every_refusal_header(out, kind));
  for (uint64_t i = 0; i < result.refusal_count; ++i) {
    const RefusalRecord& record = result.refusals[i];
    if (!kind.empty() && record.cause != kind) continue;
    VESK_TRY(print_refusal_row(out, census_file_name(files, file_count, record.source), record.line, record.function,
                               record.cause, before_line_feed(record.excerpt)));
  }
  if (!kind.empty() || result.foreign_new_count == 0) return ErrorCode::Ok;
  VESK_TRY(print_foreign_new_header(out));
  for (uint64_t i = 0; i < result.foreign_new_count; ++i) {
    const RefusalRecord& record = result.foreign_news[i];
    VESK_TRY(print_foreign_new_row(out, census_file_name(files, file_count, record.source), record.line,
                                   record.function, record.excerpt));
  }
  return ErrorCode::Ok;
}

// --- statistics ---

double seconds_of(uint64_t nanoseconds) { return static_cast<double>(nanoseconds) / 1e9; }

double megabytes_of(uint64_t bytes) { return static_cast<double>(bytes) / 1048576.0; }

ErrorCode write_fixed(Writer& out, double value, int decimals) {
  char digits[64];
  auto [end, error] = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, decimals);
  if (error != std::errc()) return writer_write(out, "(float)");
  return writer_write(out, std::string_view(digits, static_cast<size_t>(end - digits)));
}

uint64_t other_load_nanoseconds(uint64_t load, uint64_t read, uint64_t parse) {
  uint64_t rest = load > read ? load - read : 0;
  return rest > parse ? rest - parse : 0;
}

void commonest_small_requests(const uint64_t (&histogram)[129], RequestCount (&slots)[5]) {
  uint64_t sizes[5] = {0, 0, 0, 0, 0};
  for (uint64_t size = 0; size <= 128; ++size) {
    uint64_t count = histogram[size];
    for (int slot = 0; slot < 5; ++slot) {
      if (histogram[sizes[slot]] >= count) continue;
      for (int k = 4; k > slot; --k) sizes[k] = sizes[k - 1];
      sizes[slot] = size;
      break;
    }
  }
  for (int slot = 0; slot < 5; ++slot) slots[slot] = RequestCount{sizes[slot], histogram[sizes[slot]]};
}

ErrorCode print_files_loaded(Writer& out, uint64_t files) { return write_pieces(out, {whole("files loaded ", files)}, ""); }

ErrorCode print_arena_size(Writer& out, double megabytes) {
  return write_pieces(out, {fixed("arena: ", megabytes, 1)},
                      " MB reserved   (peak working set is this plus tree-sitter's trees)");
}

ErrorCode print_load_phases(Writer& out, double load, double read, double parse, double other, double census) {
  return write_pieces(out,
                      {fixed("phases: load ", load, 2), fixed(" s (read ", read, 2), fixed(", parse ", parse, 2),
                       fixed(", other ", other, 2), fixed(")  census ", census, 2)},
                      " s");
}

ErrorCode print_lift_stats(Writer& out, uint32_t not_sites, uint32_t files, uint32_t catch_bound,
                           uint32_t within_using_blocks, double lift, double reparse) {
  return write_pieces(out,
                      {whole("lift: ", not_sites), whole(" `not` site(s) in ", files),
                       whole(" file(s), ", catch_bound), whole(" `catch e` bound, ", within_using_blocks),
                       fixed(" `within`/`using` block(s), ", lift, 2), fixed(" s (of it ", reparse, 2)},
                      " s parsing the rewritten files)");
}

ErrorCode print_scan_counters(Writer& out, const CompileStats& stats) {
  return write_pieces(out,
                      {whole("scans: knownGlobal ", stats.known_global), whole("  globalSlot ", stats.global_slot),
                       whole("  nameIndex ", stats.name_index), whole("  findClass ", stats.find_class),
                       whole("  funcIndex ", stats.func_index), whole("  findFunc ", stats.find_func),
                       whole("  attrSlotOf ", stats.attr_slot_of), whole("  konstIndex ", stats.konst_index),
                       whole("  methodOf ", stats.method_of), whole("  lookup ", stats.lookup),
                       whole("   tables: globals ", stats.globals), whole(" names ", stats.names),
                       whole(" funcs ", stats.funcs), whole(" konst ", stats.konst)},
                      "");
}

ErrorCode print_arena_by_phase(Writer& out, double collect, double splice, double pass_a, double classify,
                               double pass_b) {
  return write_pieces(out,
                      {fixed("arena by phase (MB): collect ", collect, 0), fixed("  splice ", splice, 0),
                       fixed("  pass A ", pass_a, 0), fixed("  classify ", classify, 0), fixed("  pass B ", pass_b, 0)},
                      "");
}

ErrorCode print_built_code(Writer& out, uint64_t code, uint64_t locals, uint64_t capacity, uint64_t statements) {
  return write_pieces(out,
                      {whole("built: code ", code), whole(" instr  locals ", locals), whole(" (capacity ", capacity),
                       whole(")  stmts ", statements)},
                      "");
}

ErrorCode print_common_requests(Writer& out, const RequestCount (&slots)[5]) {
  VESK_TRY(writer_write(out, "commonest small requests: "));
  for (int slot = 0; slot < 5; ++slot) {
    if (slot != 0) VESK_TRY(writer_write(out, "  "));
    VESK_TRY(writer_write_u64(out, slots[slot].size));
    VESK_TRY(writer_write(out, "B x"));
    VESK_TRY(writer_write_u64(out, slots[slot].count));
  }
  return writer_write(out, "\n");
}

ErrorCode print_requests_by_size(Writer& out, const double (&megabytes)[4], const uint64_t (&requests)[4]) {
  return write_pieces(out,
                      {fixed("asked by size: <1KB ", megabytes[0], 0), whole(" MB (", requests[0]),
                       fixed(")  <64KB ", megabytes[1], 0), whole(" MB (", requests[1]),
                       fixed(")  <1MB ", megabytes[2], 0), whole(" MB (", requests[2]),
                       fixed(")  >=1MB ", megabytes[3], 0), whole(" MB (", requests[3])},
                      ")");
}

ErrorCode print_request_totals(Writer& out, double total, double largest) {
  return write_pieces(out,
                      {fixed("asked for: ", total, 0), fixed(" MB total, largest single allocation ", largest, 1)},
                      " MB");
}

ErrorCode print_census_phases(Writer& out, double collect, double splice, double pass_a, double classify,
                              uint64_t rounds, double pass_b) {
  return write_pieces(out,
                      {fixed("census phases: collect ", collect, 2), fixed(" s  splice ", splice, 2),
                       fixed(" s  pass A ", pass_a, 2), fixed(" s  classify ", classify, 2), whole(" s (", rounds),
                       fixed(" rounds)  pass B ", pass_b, 2)},
                      " s");
}

ErrorCode print_collect_phases(Writer& out, double gather, double sort, double pass1, double class_loop,
                               double pass2) {
  return write_pieces(out,
                      {fixed("collect: gather ", gather, 2), fixed(" s  sort ", sort, 2), fixed(" s  pass 1 ", pass1, 2),
                       fixed(" s  class loop ", class_loop, 2), fixed(" s  pass 2 ", pass2, 2)},
                      " s");
}

ErrorCode write_census_statistics(Writer& out, const CensusStatistics& s) {
  const CompileStats& c = *s.compile;
  const LiftStats& l = *s.lift;
  const AllocationStats& m = *s.allocation;
  VESK_TRY(print_files_loaded(out, s.files_loaded));
  VESK_TRY(print_arena_size(out, megabytes_of(s.arena_bytes)));
  VESK_TRY(print_load_phases(out, seconds_of(s.load_nanoseconds), seconds_of(c.read_nanoseconds),
                             seconds_of(c.parse_nanoseconds),
                             seconds_of(other_load_nanoseconds(s.load_nanoseconds, c.read_nanoseconds,
                                                               c.parse_nanoseconds)),
                             seconds_of(s.census_nanoseconds)));
  VESK_TRY(print_lift_stats(out, l.not_sites, l.files_with_not_sites, l.catch_bound, l.within_using_blocks,
                            seconds_of(l.lift_nanoseconds), seconds_of(l.reparse_nanoseconds)));
  VESK_TRY(print_scan_counters(out, c));
  VESK_TRY(print_arena_by_phase(out, megabytes_of(c.collect_arena_bytes), megabytes_of(c.splice_arena_bytes),
                                megabytes_of(c.pass_a_arena_bytes), megabytes_of(c.classify_arena_bytes),
                                megabytes_of(c.pass_b_arena_bytes)));
  VESK_TRY(print_built_code(out, c.code_instructions, c.locals, c.local_capacity, c.statements));
  RequestCount slots[5];
  commonest_small_requests(m.histogram, slots);
  VESK_TRY(print_common_requests(out, slots));
  const double class_megabytes[4] = {megabytes_of(m.class_bytes[0]), megabytes_of(m.class_bytes[1]),
                                     megabytes_of(m.class_bytes[2]), megabytes_of(m.class_bytes[3])};
  VESK_TRY(print_requests_by_size(out, class_megabytes, m.class_requests));
  VESK_TRY(print_request_totals(out, megabytes_of(m.total_bytes), megabytes_of(m.largest)));
  VESK_TRY(print_census_phases(out, seconds_of(c.collect_nanoseconds), seconds_of(c.splice_nanoseconds),
                               seconds_of(c.pass_a_nanoseconds), seconds_of(c.classify_nanoseconds),
                               c.classify_rounds, seconds_of(c.pass_b_nanoseconds)));
  return print_collect_phases(out, seconds_of(c.gather_nanoseconds), seconds_of(c.sort_nanoseconds),
                              seconds_of(c.pass1_nanoseconds), seconds_of(c.class_loop_nanoseconds),
                              seconds_of(c.pass2_nanoseconds));
}

}  // namespace vesk
