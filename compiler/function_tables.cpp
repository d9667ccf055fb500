// Resolving function names as calls write them, and the small texts of the
// strict dialect's function-name rules.
#include "compiler/function_tables.h"

#include <charconv>
#include <cstring>

#include "compiler/core.h"
#include "compiler/list.h"
#include "compiler/unit_files.h"

namespace vesk {

namespace {

// `buffer` needs room for `text.size()` bytes. The result is a view of it, without a closing zero,
// and lives no longer than the buffer.
Text lower_into(char* buffer, Text text) {
  for (size_t i = 0; i < text.size(); ++i) buffer[i] = ascii_lower(text[i]);
  return Text(buffer, text.size());
}

// The way out when the name index cannot get memory: a linear scan that gives the same answer, the
// first record in table order that is no method.
Optional<uint32_t> scan_non_method_named(const ProgramBuilder& b, Text name) {
  for (uint64_t i = 0; i < b.functions.count; ++i) {
    const FunctionRecord& f = b.functions[i];
    if (!f.is_method() && names_equal(f.name, name)) return Optional<uint32_t>::of(uint32_t(i));
  }
  return {};
}

}  // namespace

Optional<uint32_t> first_plain_function_named(const ProgramBuilder& b, Text name) {
  if (name.empty()) return {};
  Optional<uint32_t> first = first_non_method_named(b, name);
  if (!first.present) return {};
  const FunctionRecord& f = b.functions[first.value];
  // The index also holds the top-level function and anonymous functions, so its first hit may be
  // one of those; the scan below then looks for a later plain function.
  if (!f.is_top_level && !f.is_lambda) return first;
  // The compiler's own names never meet a call's; should one, scan.
  for (uint64_t i = first.value + 1; i < b.functions.count; ++i) {
    const FunctionRecord& g = b.functions[i];
    if (g.is_method() || g.is_top_level || g.is_lambda) continue;
    if (names_equal(g.name, name)) return Optional<uint32_t>::of(uint32_t(i));
  }
  return {};
}

namespace {

uint32_t line_or_zero(const FunctionRecord& f) { return function_name_line(f); }

// The first record, in table order, that is neither a method nor an
// anonymous function and whose name is the found one's spelled otherwise.
const FunctionRecord* other_spelling_of(const ProgramBuilder& b, uint32_t found) {
  const FunctionRecord& f = b.functions[found];
  Optional<uint32_t> first = first_non_method_named(b, f.name);
  // The spelling index stores the first record spelled unlike the first of its name, so it answers
  // only for that first record and only once the whole table is indexed. With `Foo` at 0 and `foo`
  // at 1 it holds 1, which is right for 0; asked about 1, the scan below must find 0.
  if (first.present && first.value == found && b.functions_indexed == b.functions.count) {
    char small[256];
    if (f.name.size() <= sizeof small) {
      const uint32_t* other = b.function_spelling_index.find(lower_into(small, f.name));
      return other == nullptr ? nullptr : &b.functions[*other];
    }
  }
  for (uint64_t i = 0; i < b.functions.count; ++i) {
    const FunctionRecord& other = b.functions[i];
    if (other.is_method() || other.is_lambda) continue;
    // Folding ASCII case keeps the length, so names of unequal length are ruled out before the
    // slower comparison.
    if (other.name.empty() || other.name.size() != f.name.size()) continue;
    if (other.name == f.name || !names_equal(other.name, f.name)) continue;
    return &other;
  }
  return nullptr;
}

// Under the strict rules: another plain function whose name differs from
// the found one only by letter case, else a use spelled otherwise.
void check_function_name_rules(ProgramBuilder& b, uint32_t found, Text written) {
  // A cause already pending is kept: the first one noted wins.
  if (!b.strict || written.empty() || !b.pending_cause.empty()) return;
  const FunctionRecord& f = b.functions[found];
  if (!f.is_method()) {
    const FunctionRecord* other = other_spelling_of(b, found);
    if (other != nullptr) {
      Text cause;
      if (format_case_clash_message(b.allocator, f.name, line_or_zero(f), other->name, line_or_zero(*other), &cause) ==
          Err::Ok) {
        note_cause(b, cause, written);
      }
      // A case clash ends the check, so the spelling of this use is not looked at as well.
      return;
    }
  }
  check_one_spelling_per_name(b, written, f.name, f.definition.source, function_file_index(f));
}

}  // namespace

// The index is filled lazily: each call first takes in the records added since the last one, with
// `functions_indexed` as the mark. Records below the mark are not read again, so a name changed
// after that would still be found under its old spelling.
Optional<uint32_t> first_non_method_named(const ProgramBuilder& b, Text name) {
  // Records are offered in table order; the first of a name keeps the entry.
  for (; b.functions_indexed < b.functions.count; ++b.functions_indexed) {
    const FunctionRecord& f = b.functions[b.functions_indexed];
    if (f.is_method()) continue;
    Text key;
    if (!f.name.empty()) {
      auto* bytes = static_cast<char*>(b.allocator.alloc(f.name.size(), 0));
      // The mark has not moved past this record yet, so the next call tries it again.
      if (bytes == nullptr) return scan_non_method_named(b, name);
      key = lower_into(bytes, f.name);
    }
    if (const uint32_t* first = b.function_name_index.find(key)) {
      // Only the first deviating spelling is stored. With `Run` at 3, `run` at 7 and `RUN` at 9,
      // the name index keeps 3, the spelling index gets 7, and 9 adds nothing.
      if (!f.is_lambda && f.name != b.functions[*first].name && b.function_spelling_index.find(key) == nullptr &&
          !b.function_spelling_index.put(b.allocator, key, uint32_t(b.functions_indexed))) {
        // After a failed insertion both maps are dropped and the mark returns to 0, so that the
        // next call rebuilds them together; this call is answered by the scan.
        b.function_spelling_index = TextMap{};
        b.function_name_index = TextMap{};
        b.functions_indexed = 0;
        return scan_non_method_named(b, name);
      }
      continue;
    }
    if (!b.function_name_index.put(b.allocator, key, uint32_t(b.functions_indexed))) {
      b.function_spelling_index = TextMap{};
      b.function_name_index = TextMap{};
      b.functions_indexed = 0;
      return scan_non_method_named(b, name);
    }
  }
  char small[256];
  char* lowered = small;
  if (name.size() > sizeof small) {
    lowered = static_cast<char*>(b.allocator.alloc(name.size(), 0));
    if (lowered == nullptr) return scan_non_method_named(b, name);
  }
  const uint32_t* found = b.function_name_index.find(lower_into(lowered, name));
  return found == nullptr ? Optional<uint32_t>{} : Optional<uint32_t>::of(*found);
}

Optional<uint32_t> resolve_function_name(ProgramBuilder& b, Text name) {
  CompileStats& stats = compile_stats();
  ++stats.find_func;
  stats.funcs = b.functions.count;
  Optional<uint32_t> found;
  char buffer[kQualifiedNameLimit];
  Text qualified;
  // The current package goes first: in package `net`, a call of `open` tries `net::open` and then
  // plain `open`.
  if (qualify_name(b.current_package, buffer, name, &qualified)) found = first_plain_function_named(b, qualified);
  if (!found.present) found = first_plain_function_named(b, name);
  if (!found.present) return {};
  // Checked against the record that was found, before `replaced_by` is followed, so the rules
  // compare the use with the name it matched.
  check_function_name_rules(b, found.value, name);
  const FunctionRecord& f = b.functions[found.value];
  // One replacement step is taken; a replacement's own `replaced_by` is not followed.
  return f.replaced_by.present ? Optional<uint32_t>::of(f.replaced_by.value) : found;
}

// `buffer` must hold `kQualifiedNameLimit` bytes, and `out` is a view of it. False means there is
// no qualified form to try: no package, a name already holding `::` or a dot, or a result over the
// limit. `net` and `open` need 3 + 2 + 4 = 9 bytes.
bool qualify_name(Text package, char* buffer, Text name, Text* out) {
  if (package.empty() || name.find("::") != Text::npos || name.find('.') != Text::npos) return false;
  if (package.size() + 2 + name.size() > kQualifiedNameLimit) return false;
  std::memcpy(buffer, package.data(), package.size());
  std::memcpy(buffer + package.size(), "::", 2);
  if (!name.empty()) std::memcpy(buffer + package.size() + 2, name.data(), name.size());
  *out = Text(buffer, package.size() + 2 + name.size());
  return true;
}

int32_t function_file_index(const FunctionRecord& f) {
  // A record without source text answers from the values stored in it; `function_name_line` does
  // the same.
  if (f.definition.source.data() == nullptr) return f.kept_file;
  return unit_file_index(f.definition.source.data());
}

uint32_t function_name_line(const FunctionRecord& f) {
  if (f.definition.source.data() == nullptr) return f.kept_name_line;
  SliceLine l = line_of_slice(f.definition.source, f.name);
  return l.valid ? l.line : 0;
}

SliceLine line_of_slice(Text source, Text slice) {
  if (source.empty() || slice.data() == nullptr) return {};
  const char* from = source.data();
  const char* to = from + source.size();
  // The length is compared with the bytes left, which avoids forming a pointer past the end of the
  // source.
  if (slice.data() < from || slice.data() > to || slice.size() > size_t(to - slice.data())) return {};
  uint32_t line = 1;
  for (const char* k = from; k < slice.data(); ++k) line += *k == '\n';
  return {line, true};
}

namespace {

// The parts joined into text owned by `a`.
Err join(AllocatorRef a, std::initializer_list<Text> parts, Text* out) {
  *out = join_texts(a, parts);
  return out->data() == nullptr ? Err::OutOfMemory : Err::Ok;
}

}  // namespace

Err format_case_clash_message(AllocatorRef a, Text name_a, uint32_t line_a, Text name_b, uint32_t line_b,
                              Text* out) {
  // Sixteen bytes are enough: the largest 32-bit line number, 4294967295, has ten digits, so the
  // conversions cannot run out of room.
  char digits_a[16];
  char digits_b[16];
  auto ra = std::to_chars(digits_a, digits_a + sizeof digits_a, line_a);
  auto rb = std::to_chars(digits_b, digits_b + sizeof digits_b, line_b);
  return join(a,
              {"two functions differ only by case -- `", name_a, "` at line ", Text(digits_a, size_t(ra.ptr - digits_a)),
               " and `", name_b, "` at line ", Text(digits_b, size_t(rb.ptr - digits_b)), "; written"},
              out);
}

Err format_spelling_in_file_message(AllocatorRef a, Text declared, Text file, Text* out) {
  return join(a, {"one spelling per name -- declared `", declared, "` in ", file, "; written"}, out);
}

bool is_internal_name(Text name) {
  if (name == "@@main" || name == "@@eval" || name == "@@attrs") return true;
  constexpr Text kLambda = "@@lambda";
  // At least one digit must follow the prefix: `@@lambda42` is internal, `@@lambda` and
  // `@@lambda4x` are not. This matches the names that `lower_one_lambda` builds from a start byte.
  if (!name.starts_with(kLambda) || name.size() == kLambda.size()) return false;
  for (char c : name.substr(kLambda.size())) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace vesk
