// Questions about values shared by the compilers of the strict dialect:
// Ziri-valued calls, the one spelling of builtins, copies of read values and
// the literals that stand as conditions.
#include "compiler/strict/strict.h"

#include "compiler/body/objects.h"
#include "compiler/body/statements.h"
#include "compiler/builtins.h"
#include "compiler/core.h"
#include "compiler/function_tables.h"
#include "compiler/list.h"
#include "compiler/node_util.h"
#include "compiler/opcode_numbers.h"
#include "compiler/reread.h"
#include "compiler/unit_files.h"
#include "front/load_program.h"
#include "runtime/builtins/builtin_table.h"

namespace vesk {

namespace {

constexpr uint64_t kSpellingNameLimit = 64;

bool main_file_is_vantra() { return main_is_vantra.load() != 0; }

// Whether the program function's code follows the Ziri rules: the file that
// defines it decides. A statement compiled from a re-read piece (one with a
// comment inside, say) calls the same functions as it does written plainly;
// only a function whose definition lies in no file of the unit (made from a
// re-read piece) is taken to follow the rules of the file being compiled.
bool function_is_zuze(ProgramBuilder& b, uint32_t index) {
  if (b.eval_marker != 0) return !main_file_is_vantra();
  const RereadContext& context = reread_context(b);
  int32_t fi = function_file_index(b.functions[index]);
  if (fi < 0 && context.active) fi = unit_file_index(context.file_text.data());
  if (fi < 0 || uint32_t(fi) >= unit_file_table().count) return !main_file_is_vantra();
  Text name = unit_file_table().files[fi].name;
  if (name.size() < 5) return true;
  return !name.ends_with(".vesk");
}

bool lower_into_buffer(Text name, char* buffer, uint64_t capacity, Text* out) {
  if (name.size() > capacity) return false;
  for (uint64_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    buffer[i] = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
  }
  *out = Text(buffer, name.size());
  return true;
}

}  // namespace

bool is_zuze_valued_call(ProgramBuilder& b, const SourceNode& node) {
  SourceNode n = node;
  while (is_kind(n, NodeKind::ParenthesizedExpression) && named_count(n) == 1) n = named(n, 0);
  if (!is_kind(n, NodeKind::CallExpression) || named_count(n) == 0) return false;
  SourceNode callee = named(n, 0);
  if (is_kind(callee, NodeKind::MemberExpression) && named_count(callee) > 0) {
    return !is_this_of_method(b, named(callee, 0));
  }
  if (!is_kind(callee, NodeKind::Identifier)) return false;
  Text name = node_text(callee);
  Optional<uint32_t> function = resolve_function_name(b, name);
  if (function.present) return function_is_zuze(b, function.value);
  if (is_builtin_table_name(name)) return false;
  if (name.size() >= 65) return true;
  char buffer[kSpellingNameLimit];
  Text lower;
  if (!lower_into_buffer(name, buffer, sizeof buffer, &lower)) return true;
  return !(is_builtin_name(lower) || !canonical_builtin_spelling(lower).empty());
}

Err emit_zuze_truth(ProgramBuilder& b, const SourceNode& node, uint8_t reg) {
  if (!is_strict_file_node(b, node) || !is_zuze_valued_call(b, node)) return Err::Ok;
  return emit_instruction(b, op::truth, reg, reg, 4, 0);
}

bool is_predicate_builtin_call(ProgramBuilder& b, const SourceNode& call) {
  static constexpr Text kPredicates[] = {
      "isalnum",   "isalpha",  "isandroid",     "isattribute", "iscfunction", "isclass",    "iscntrl",
      "isdigit",   "isfreebsd", "isfunction",   "isglobal",    "isgraph",     "islinux",    "islist",
      "islocal",   "islower",  "ismacosx",      "ismethod",    "ismsdos",     "isnull",     "isnumber",
      "isobject",  "ispackage", "ispackageclass", "ispointer", "isprint",     "isprivateattribute",
      "isprivatemethod", "ispunct", "isspace",  "isstring",    "isunix",      "isupper",    "iswindows",
      "iswindows64", "isxdigit", "fexists",     "direxists",   "feof",        "near",       "isempty",
      "haskey",
  };
  if (!is_kind(call, NodeKind::CallExpression) || named_count(call) == 0) return false;
  SourceNode callee = named(call, 0);
  if (!is_kind(callee, NodeKind::Identifier)) return false;
  Text name = node_text(callee);
  bool predicate = false;
  for (Text p : kPredicates) predicate = predicate || names_equal(name, p);
  return predicate && !resolve_function_name(b, name).present;
}

Text canonical_builtin_spelling(Text lower_name) {
  const BuiltinSpelling* table = builtin_spelling_table();
  for (uint32_t i = 0; i < kBuiltinSpellings; ++i) {
    if (table[i].lower == lower_name) return table[i].canonical;
  }
  return Text();
}

Text builtin_matching_name(ProgramBuilder& b, Text written) {
  const BuiltinSpelling* table = builtin_spelling_table();
  Text matching = written;
  for (uint32_t i = 0; i < kBuiltinSpellings; ++i) {
    if (table[i].lower.find('_') != Text::npos && names_equal(table[i].canonical, written)) {
      matching = table[i].lower;
      break;
    }
  }
  if (!b.pending_cause.empty() || written.empty() || matching.size() >= 65) return matching;
  char buffer[kSpellingNameLimit];
  Text lower;
  if (!lower_into_buffer(matching, buffer, sizeof buffer, &lower)) return matching;
  Text canonical = canonical_builtin_spelling(lower);
  if (canonical.empty() || canonical == written) return matching;
  Text cause = join_texts(b.allocator, {"a built-in is spelled `", canonical, "`; written"});
  note_cause(b, cause, written);  // a cause that cannot be built is not noted
  return matching;
}

bool read_needs_copy(const ProgramBuilder& b, const SourceNode& node) {
  Text type = node_type_name(node);
  if (type != "identifier" && type != "member_expression" && type != "subscript_expression") return false;
  uint8_t k = expression_kind(b, node) & 7;
  return k != kKindNumber && k != kKindText;
}

Text condition_literal_cause(const SourceNode& node) {
  Text type = node_type_name(node);
  if (type == "null" || type == "string") return "a condition takes a boolean -- this literal is a text; written";
  if (type == "list_literal") return "a condition takes a boolean -- this literal is a vector; written";
  if (type != "number") return Text();
  // Read from the literal's text alone: a hexadecimal literal ending in f is
  // an integer, and an integer too long for 64 bits is still an integer.
  Text t = trim_blank_bytes(node_text(node));
  bool hex = t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X');
  if (t.size() >= 2 && (t.back() == 'f' || t.back() == 'F') && !hex) {
    return "a condition takes a boolean -- this literal is a float; written";
  }
  if (t.find('.') != Text::npos) return "a condition takes a boolean -- this literal is a decimal; written";
  return "a condition takes a boolean -- this literal is an integer; written";
}

void set_zuze_call_mark(ProgramBuilder& b, const SourceNode& value) {
  b.zuze_call_mark = value.source.data() + start_byte(value);
}

void clear_zuze_call_mark(ProgramBuilder& b) { b.zuze_call_mark = nullptr; }

bool take_zuze_call_mark(ProgramBuilder& b, const SourceNode& n) {
  if (b.zuze_call_mark == nullptr || b.zuze_call_mark != n.source.data() + start_byte(n)) return false;
  b.zuze_call_mark = nullptr;
  return true;
}

}  // namespace vesk
