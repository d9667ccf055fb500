// The surface rules of strict files: one spelling for each construct and
// each name, keywords are no names in another letter case, and maybe values
// are resolved where they land. The rules only note a cause; the checked
// statement compile refuses the statement that holds it.
#include <cstring>

#include "compiler/function_tables.h"
#include "compiler/list.h"
#include "compiler/node_util.h"
#include "compiler/strict/strict.h"
#include "compiler/unit_files.h"
#include "front/parse_source.h"

namespace vesk {

namespace {

// Deeper trees are not walked by the rules (the compile refuses them).
constexpr uint32_t kMaxRuleDepth = 1000;
// The longest name compared with the keywords; it is also the size of the buffer that holds the
// lowered name.
constexpr uint64_t kMaxKeywordLength = 32;

bool is_block_statement(Text type) {
  return type == "if_statement" || type == "for_statement" || type == "try_statement" ||
         type == "while_statement" || type == "switch_statement";
}

bool is_other_closing_word(Text type) {
  return type == "ok" || type == "off" || type == "next" || type == "done" || type == "endif" ||
         type == "endfor" || type == "endtry" || type == "endwhile" || type == "endswitch";
}

// The next named sibling of `n` that is no comment; the null node when none.
SourceNode next_statement_after(const SourceNode& n) {
  // Comments are passed over so that one after a period does not count as the statement that
  // follows.
  TSNode s = ts_node_next_named_sibling(n.node);
  while (!ts_node_is_null(s) && node_kind(s) == NodeKind::Comment) s = ts_node_next_named_sibling(s);
  return SourceNode{s, n.source};
}

// Walks the subtree from the top down, in source order, and stops at the first cause. Because an
// already pending cause ends the walk at once, an earlier rule's cause is never replaced by a
// later one.
void check_surface(ProgramBuilder& b, const SourceNode& node, bool inside_braces, uint32_t depth) {
  if (!b.pending_cause.empty() || depth > kMaxRuleDepth) return;
  Text type = node_type_name(node);
  if (type == "null") {
    note_cause(b, "`null` is no value of Vesk -- the empty text is \"\", and absence is none; written",
               node_text(node));
    return;
  }
  if (type == "call_expression") {
    SourceNode callee = named(node, 0);
    // The comparison is exact, so other spellings of the name pass here. A call that passes goes
    // on to the child loop, where its callee and arguments are checked.
    if (is_kind(callee, NodeKind::Identifier) && node_text(callee) == "IsNull") {
      note_cause(b, "one spelling: `IsEmpty`; written", node_text(callee));
      return;
    }
  }
  // Nothing below a symbol is walked, so a keyword's text inside one is not judged.
  if (type == "symbol") return;
  if (ts_node_is_named(node.node)) {
    if (type == "comment") {
      if (is_double_slash_comment(node)) note_cause(b, "one spelling: `#`; written", node_text(node));
      return;
    }
    if (type == "identifier") {
      check_keyword_case_names(b, node);
      return;
    }
    if (type == "self") {
      // `self` is accepted inside braces. Those may be braces met in this walk, carried down by
      // inside_braces, or a brace block already open around the statement, counted by
      // brace_block_depth.
      if (node_text(node) == "self" && !inside_braces && b.brace_block_depth == 0) {
        note_cause(b, "one spelling: `this`; written", node_text(node));
      }
      return;
    }
  }
  bool block = is_block_statement(type);
  bool braces = false;
  uint32_t count = child_count(node);
  // The index advances before any `continue`, so it counts named and unnamed children alike and
  // can be compared with the full child count below.
  for (uint32_t i_at = 0; SourceNode c : all_children(node)) {
    uint32_t i = i_at++;
    if (ts_node_is_named(c.node)) {
      // What follows a "{" of this node is inside braces, and so is all
      // that lies deeper (a brace block's statements are nested nodes).
      check_surface(b, c, inside_braces || braces, depth + 1);
      // A cause noted deeper down ends the loop here, before this node's remaining tokens are
      // judged.
      if (!b.pending_cause.empty()) return;
      continue;
    }
    Text token = node_type_name(c);
    Text written = node_text(c);
    if (block && (token == "{" || token == "}")) {
      note_cause(b, "a block has no braces -- it ends with `end`; written", written);
      return;
    }
    // The last child alone is tested, since words such as `off` or `next` close a block only in
    // that place.
    if (block && i + 1 == count && is_other_closing_word(token)) {
      note_cause(b, "a block ends with `end`; written", written);
      return;
    }
    Text cause = one_spelling_of_keyword(token, type);
    if (!cause.empty()) {
      note_cause(b, cause, written);
      return;
    }
    // A closing period is excused when another statement starts on the same row, since it then
    // stands between the two. At the end of a row, or with nothing after it, it is refused.
    if (type == "expression_statement" && token == "." && i + 1 == count) {
      SourceNode next = next_statement_after(node);
      if (is_null(next) || start_row(next) != start_row(c)) {
        note_cause(b, "a statement has no trailing period; written", written);
        return;
      }
    }
    // Compares the row of the dot with that of the child after it: a dot left at the end of a line
    // is refused, one that opens the next line passes.
    if (type == "member_expression" && token == "." && i + 1 < count && start_row(child(node, i + 1)) > start_row(c)) {
      note_cause(b, "a chain across lines continues with its dot at the start of the next line; written", written);
      return;
    }
    // The flag changes after the tests on the token, so it covers the siblings between the braces
    // and is handed to their subtrees.
    if (token == "{") braces = true;
    if (token == "}") braces = false;
  }
}

// Looks at each identifier of the subtree, or at the node itself when it is one, as when the
// surface walk hands over a single identifier.
void check_keyword_case(ProgramBuilder& b, const SourceNode& node, uint32_t depth) {
  if (!b.pending_cause.empty() || depth > kMaxRuleDepth) return;
  if (is_kind(node, NodeKind::Identifier)) {
    Text t = node_text(node);
    // A longer name would overrun the buffer below, so it is left alone.
    if (t.empty() || t.size() > kMaxKeywordLength) return;
    char lowered[kMaxKeywordLength];
    bool capital = false;
    for (size_t i = 0; i < t.size(); ++i) {
      capital = capital || (t[i] >= 'A' && t[i] <= 'Z');
      lowered[i] = char(ascii_lower(uint8_t(t[i])));
    }
    // A name without capitals is already in the keyword's own case. With `end` as a keyword, `End`
    // is noted and `end` is not.
    if (!capital) return;
    Text keyword(lowered, t.size());
    if (!is_zuze_keyword(keyword)) return;
    Text cause = format_keyword_case_message(b.allocator, keyword);
    if (!cause.empty()) note_cause(b, cause, t);
    return;
  }
  for (SourceNode c : all_children(node)) check_keyword_case(b, c, depth + 1);
}

// Names match here with their case, unlike the functions below, which are looked up in lower case.
bool is_maybe_name(const ProgramBuilder& b, Text name) {
  for (Text m : b.maybe_names) {
    if (m == name) return true;
  }
  return false;
}

bool returns_maybe(const ProgramBuilder& b) {
  return b.current_function != nullptr && b.current_function->declared_maybe;
}

// The flag bits stored for a function name, or 0 when it is unknown, empty or longer than the
// buffer. maybe_value_name reads bit 1 for a call by name and bit 2 for a call through a member.
uint32_t maybe_function_flags(const ProgramBuilder& b, Text name) {
  if (name.empty() || name.size() > 256) return 0;
  char lowered[256];
  for (size_t i = 0; i < name.size(); ++i) lowered[i] = char(ascii_lower(uint8_t(name[i])));
  const uint32_t* flags = b.maybe_functions.find(Text(lowered, name.size()));
  return flags == nullptr ? 0 : *flags;
}

bool same_start(const SourceNode& x, const SourceNode& y) {
  return !is_null(x) && !is_null(y) && start_byte(x) == start_byte(y);
}

// Decides from a node and its direct parent whether a maybe may stand there, then goes down with
// the node as the new parent. The parent must therefore be the real one at each step.
void check_maybe(ProgramBuilder& b, const SourceNode& n, const SourceNode& p, uint32_t depth) {
  if (!b.pending_cause.empty() || depth > kMaxRuleDepth) return;
  if (is_kind(n, NodeKind::Identifier) && node_text(n) == "none") {
    // `none` may be the right side of an assignment to a maybe name, or the value returned by a
    // function declared maybe. It must be a direct child, so wrapping it in another expression is
    // refused.
    bool allowed = (is_kind(p, NodeKind::AssignmentExpression) && named_count(p) >= 2 && same_start(named(p, 1), n) &&
                    is_maybe_name(b, node_text(named(p, 0)))) ||
                   (is_kind(p, NodeKind::ReturnStatement) && returns_maybe(b));
    if (!allowed) note_cause(b, "`none` stands only where a maybe is declared; written", node_text(n));
    return;
  }
  // This case comes before the general one because its first operand is a maybe that would be
  // refused by itself. The else resolves that operand, so its children are checked but not the
  // operand, while the fallback is checked in full.
  if (is_rewritten_else(b, n)) {
    SourceNode e = named(n, 0);
    SourceNode d = named(n, 1);
    if (maybe_value_name(b, e).empty()) {
      note_cause(b, "else resolves a maybe, and this value is never none; written", node_text(e));
      return;
    }
    check_maybe(b, d, n, depth + 1);
    for (SourceNode c : named_children(e)) {
      if (!b.pending_cause.empty()) break;
      check_maybe(b, c, e, depth + 1);
    }
    return;
  }
  Text name = maybe_value_name(b, n);
  if (!name.empty()) {
    // Three places accept an unresolved maybe: the return of a maybe function, a statement that
    // drops the value, and the target of an assignment. The last lets mItems[k] = 1 pass, as a
    // write looks like a read by key.
    bool allowed = (is_kind(p, NodeKind::ReturnStatement) && returns_maybe(b)) || is_kind(p, NodeKind::ExpressionStatement) ||
                   (is_kind(p, NodeKind::AssignmentExpression) && same_start(named(p, 0), n) &&
                    ts_node_eq(named(p, 0).node, n.node));
    if (!allowed) {
      if (is_map_read(b, n)) {
        note_cause(b, "a map's read may find nothing -- resolve it where it lands: x = E else D; written", node_text(n));
      } else {
        Text written = name;
        if (is_kind(n, NodeKind::CallExpression) && is_kind(named(n, 0), NodeKind::MemberExpression)) {
          SourceNode callee = named(n, 0);
          written = node_text(named(callee, named_count(callee) - 1));
        }
        note_cause(b, "a maybe is resolved where it lands -- x = E else D; written", written);
      }
      return;
    }
  }
  // An accepted maybe also gets here, so the arguments of an allowed call are still checked.
  for (SourceNode c : named_children(n)) {
    if (!b.pending_cause.empty()) break;
    check_maybe(b, c, n, depth + 1);
  }
}

}  // namespace

void check_surface_spelling(ProgramBuilder& b, const SourceNode& node) { check_surface(b, node, false, 0); }

void check_keyword_case_names(ProgramBuilder& b, const SourceNode& node) { check_keyword_case(b, node, 0); }

Text format_keyword_case_message(AllocatorRef a, Text keyword) {
  return join_texts(a, {"a keyword in another case is no name -- `", keyword, "` is a keyword; written"});
}

// The caller supplies the parent because the first node is judged by its place too: a maybe call
// passes under a return of a maybe function but not as an operand.
void check_maybe_rules(ProgramBuilder& b, const SourceNode& node, const SourceNode& parent) {
  check_maybe(b, node, parent, 0);
}

Text maybe_value_name(ProgramBuilder& b, const SourceNode& node) {
  if (is_kind(node, NodeKind::Identifier)) {
    Text t = node_text(node);
    // A bare name counts as a maybe only inside a method; elsewhere it falls through to the last
    // line, which yields the empty text for an identifier.
    if (b.current_function != nullptr && b.current_function->is_method() && is_maybe_name(b, t)) return t;
  } else if (is_kind(node, NodeKind::CallExpression)) {
    SourceNode callee = named(node, 0);
    Text name;
    uint32_t bit = 1;
    if (is_kind(callee, NodeKind::MemberExpression)) {
      // The last named child of the member expression is the method's name, so a call such as
      // oList.find(k) is looked up as `find`.
      name = node_text(named(callee, named_count(callee) - 1));
      bit = 2;
    } else {
      name = node_text(callee);
    }
    return (maybe_function_flags(b, name) & bit) != 0 ? name : Text();
  }
  return is_map_read(b, node) ? node_text(node) : Text();
}

bool is_map_read(const ProgramBuilder& b, const SourceNode& node) {
  if (!is_kind(node, NodeKind::SubscriptExpression) || named_count(node) < 2) return false;
  SourceNode object = named(node, 0);
  // The object must be a plain name, as the letter is read from it: mItems[k] counts, while a
  // subscript on a call's result or on a member does not.
  if (!is_kind(object, NodeKind::Identifier)) return false;
  NameLetters l = parse_name_letters(node_text(object));
  return l.present && l.letter == 'm' && is_strict_file_node(b, node);
}

}  // namespace vesk
