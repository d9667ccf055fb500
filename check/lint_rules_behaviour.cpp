// The lint walker's rules about code that Ziri parses or runs differently
// from what its text suggests: text that did not parse, backslashes taken
// for escapes, keyed reads that insert, varptr of a name nothing assigns,
// char of a value above a byte, memcpy from data that may begin with a zero
// byte, and listeners bound to every interface.
#include <cstdint>
#include <string_view>

#include "check/lint_rules.h"
#include "check/local_names.h"
#include "check/syntax.h"

namespace vesk::check {

namespace {

// The largest magnitude char-truncates reads: below 2 to the 31st.
constexpr uint64_t kCharMagnitudeLimit = 2147483647;

// The calls whose result may begin with a zero byte.
constexpr std::string_view kNulSources[] = {"char", "hex2str", "int2bytes", "float2bytes", "double2bytes"};

// Whether the literal's text ends in an odd run of backslashes before its
// closing quote; the opening quote is never examined.
bool ends_in_backslash(std::string_view text) {
  // Needs a non-empty text, or size() - 1 wraps; string_escape_pair passes at least three
  // characters. Backslashes pair up, so only an odd run leaves one over: `"a\"` has a run of 1 and
  // passes, `"a\\"` has a run of 2 and does not.
  uint64_t run = 0;
  for (uint64_t i = text.size() - 1; i > 1 && text[i - 1] == '\\'; --i) ++run;
  return run % 2 == 1;
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Expects a character that is_hex_digit accepted; anything that is neither a digit nor a to f is
// computed as if it were A to F.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Reads a number literal's text as a whole decimal or 0x hexadecimal
// magnitude that stays at most 2147483647; false for any other text.
bool read_char_magnitude(std::string_view t, uint64_t* out) {
  if (t.empty()) return false;
  uint64_t value = 0;
  // Asking for more than two characters sends a bare `0x` to the decimal branch, which rejects it
  // at the `x`.
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    for (char c : t.substr(2)) {
      if (!is_hex_digit(c)) return false;
      value = value * 16 + uint64_t(hex_value(c));
      // Checking after each digit keeps the value small enough that the next multiplication cannot
      // overflow 64 bits. 0x7FFFFFFF is accepted and 0x80000000 is refused.
      if (value > kCharMagnitudeLimit) return false;
    }
  } else {
    for (char c : t) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + uint64_t(c - '0');
      if (value > kCharMagnitudeLimit) return false;
    }
  }
  *out = value;
  return true;
}

}  // namespace

Err unparsed(LintContext& context, const SourceNode& node) {
  // One finding per context is enough: a single syntax error can leave many error nodes behind it.
  if (context.unparsed_reported) return Err::Ok;
  // Tree-sitter marks a failed parse in two ways: an error node around text it could not fit, and
  // a missing node for a token it supplied itself to recover.
  if (!ts_node_is_error(node.node) && !ts_node_is_missing(node.node)) return Err::Ok;
  context.unparsed_reported = true;
  return raise_finding_at(*context.findings, context.allocator, Explanation::Unparsed, context.file, node,
                          {"could not parse from here — no rules were applied to this file"});
}

Err string_escape_identifier(LintContext& context, const SourceNode& identifier) {
  std::string_view text = node_text(identifier);
  if (text.find('\\') == std::string_view::npos) return Err::Ok;
  return raise_finding_at(*context.findings, context.allocator, Explanation::StringEscapeBackslashName, context.file,
                          identifier,
                          {"`", text,
                           "` is an identifier holding a backslash — a string literal above it ended early"});
}

Err string_escape_pair(LintContext& context, const SourceNode& binary) {
  SourceNode first{TSNode{}, binary.source};
  uint32_t ending = 0;
  // Counts the string operands that end in an odd run of backslashes and remembers the first. One
  // alone may be an ordinary path ending such as `"dir\"`, so a finding needs two.
  for (SourceNode child : named_children(binary)) {
    if (!is_kind(child, NodeKind::String)) continue;
    std::string_view text = node_text(child);
    // Three characters are the least that can hold a backslash between two quotes, and the test
    // also guards the size arithmetic in ends_in_backslash.
    if (text.size() < 3 || !ends_in_backslash(text)) continue;
    if (ending++ == 0) first = child;
  }
  if (ending < 2) return Err::Ok;
  return raise_finding_at(
      *context.findings, context.allocator, Explanation::StringEscapeTwoLiterals, context.file, first,
      {"two string literals in a row, each ending in a backslash — these are escaped quotes that did not escape"});
}

Err keyed_read_inserts(LintContext& context, const SourceNode& subscript, const Ancestors& up) {
  SourceNode index{TSNode{}, subscript.source};
  uint32_t i = 0;
  for (SourceNode child : named_children(subscript)) {
    // The second named child is taken as the key; the first is the value being subscripted.
    if (i++ == 1) {
      index = child;
      break;
    }
  }
  if (ts_node_is_null(index.node)) return Err::Ok;
  bool found = false;
  std::string_view key = literal_key_name(index, &found);
  // Only a key that literal_key_name can read from the source is reported; a computed key passes
  // silently.
  if (!found) return Err::Ok;
  TSNode parent = up.parent();
  // The subscript is the target when it starts at the same byte as the assignment's first child.
  // `d["k"] = 1` is a write, while in `x = d["k"]` the first child is `x`, so the subscript is a
  // read. In `d["a"]["b"] = 1` the inner subscript's parent is not the assignment, so it counts as
  // a read too.
  if (node_kind(parent) == NodeKind::AssignmentExpression && ts_node_child_count(parent) > 0 &&
      ts_node_start_byte(ts_node_child(parent, 0)) == ts_node_start_byte(subscript.node)) {
    return Err::Ok;  // the target of the assignment: a write
  }
  return raise_finding_at(*context.findings, context.allocator, Explanation::KeyedReadInserts, context.file, subscript,
                          {"keyed read of '", key, "' -- on Ziri 1.27 a MISSING key is inserted by this read"});
}

Err varptr_unknown_name(LintContext& context, const SourceNode& call) {
  SourceNode argument = call_argument(call, 0);
  if (ts_node_is_null(argument.node)) return Err::Ok;
  bool found = false;
  std::string_view name = literal_key_name(argument, &found);
  // An argument that gives no literal name cannot be checked against the assigned names, so it is
  // passed over.
  if (!found || context.assigned_names->contains(name)) return Err::Ok;
  return raise_finding_at(*context.findings, context.allocator, Explanation::VarptrUnknownName, context.file, argument,
                          {"varptr(:", name, ") — no variable '", name, "' is assigned anywhere in this file"});
}

Err char_truncates(LintContext& context, const SourceNode& call) {
  SourceNode argument = call_argument(call, 0);
  if (ts_node_is_null(argument.node)) return Err::Ok;
  SourceNode operand = argument;
  bool negative = false;
  // A minus sign is an operator and not part of the number, so `-1` arrives as a unary expression
  // around `1`. Testing the first character keeps other unary operators out, and the count of one
  // ensures that named child 0 is the operand.
  if (is_kind(argument, NodeKind::UnaryExpression) && ts_node_named_child_count(argument.node) == 1) {
    std::string_view text = node_text(argument);
    if (!text.empty() && text[0] == '-') {
      negative = true;
      operand = SourceNode{ts_node_named_child(argument.node, 0), argument.source};
    }
  }
  if (!is_kind(operand, NodeKind::Number)) return Err::Ok;
  uint64_t magnitude = 0;
  if (!read_char_magnitude(node_text(operand), &magnitude)) return Err::Ok;
  // The magnitude is at most 2147483647, so neither the cast nor the negation can overflow.
  int64_t value = negative ? -int64_t(magnitude) : int64_t(magnitude);
  if (value >= 0 && value <= 255) return Err::Ok;
  char byte_text[24];
  return raise_finding_at(*context.findings, context.allocator, Explanation::CharTruncates, context.file, argument,
                          {"char(", node_text(argument), ") is byte ",
                           unsigned_decimal(uint64_t(value) & 0xFF, byte_text),
                           ", not that codepoint — char() takes its argument modulo 256"});
}

SourceNode memcpy_string_dest_target(const LintContext& context, const SourceNode& call) {
  SourceNode none{TSNode{}, call.source};
  SourceNode destination = call_argument(call, 0);
  if (!is_kind(destination, NodeKind::Identifier)) return none;
  std::string_view text = node_text(destination);
  // A name can be in both sets when the file assigns it text in one place and a handle in another;
  // the handle then wins and nothing is reported.
  if (text.empty() || !context.text_names->contains(text) || context.handle_names->contains(text)) return none;
  return destination;
}

Err memcpy_nul_source(LintContext& context, const SourceNode& call) {
  SourceNode source = call_argument(call, 1);
  // Only a call written directly as the second argument is examined; a variable that holds such a
  // call's result is not followed.
  if (!is_kind(source, NodeKind::CallExpression)) return Err::Ok;
  std::string_view inner = callee_name(source);
  bool listed = false;
  for (std::string_view name : kNulSources) listed = listed || same_name(inner, name);
  if (!listed) return Err::Ok;
  return raise_finding_at(*context.findings, context.allocator, Explanation::MemcpyNulSource, context.file, source,
                          {"memcpy() source ", inner, "() may start with a zero byte"});
}

Err listener_binds_all(LintContext& context, const SourceNode& call) {
  if (context.listener_count == 0) return Err::Ok;
  std::string_view callee = callee_name(call);
  if (callee.empty()) return Err::Ok;
  bool listener = false;
  for (uint64_t i = 0; i < context.listener_count && !listener; ++i) listener = same_name(callee, context.listeners[i]);
  if (!listener) return Err::Ok;
  // The arguments in order, as call_argument gives them one by one.
  for (SourceNode child : all_children(call)) {
    if (!is_kind(child, NodeKind::Arguments)) continue;
    for (SourceNode argument : named_children(child)) {
      if (!is_kind(argument, NodeKind::String)) continue;
      std::string_view text = node_text(argument);
      // Without this test the length below would wrap for a text shorter than its two quotes.
      if (text.size() < 2) continue;
      std::string_view inner = text.substr(1, text.size() - 2);
      // An empty address counts the same as the IPv4 and IPv6 wildcard addresses.
      if (!inner.empty() && inner != "0.0.0.0" && inner != "::") continue;
      // The loop goes on after a finding, so a call with two such arguments gets two.
      VESK_TRY(raise_finding_at(*context.findings, context.allocator, Explanation::ListenerBindsAll, context.file,
                                argument,
                                {callee, "() given \"", inner, "\" -- a listener bound to every interface"}));
    }
    break;
  }
  return Err::Ok;
}

}  // namespace vesk::check
