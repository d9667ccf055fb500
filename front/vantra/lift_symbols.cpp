// The grammar's symbol numbers for the node kinds and tokens the lift
// passes compare, looked up once.
#include "front/vantra/lift_symbols.h"

#include <cstring>

#include "grammar/language.h"

namespace vesk {

namespace {

// `named` chooses between a node kind and a literal token of the same spelling. The name must
// match the grammar exactly: tree-sitter answers an unknown one with 0 and raises no error.
TSSymbol symbol(const TSLanguage* language, const char* name, bool named) {
  return ts_language_symbol_for_name(language, name, static_cast<uint32_t>(std::strlen(name)), named);
}

LiftSymbols make_lift_symbols() {
  const TSLanguage* l = tree_sitter_zuze();
  // Zeroed first, so a field added to the struct but not looked up below reads 0, not garbage.
  LiftSymbols s{};
  s.expression_statement = symbol(l, "expression_statement", true);
  s.identifier = symbol(l, "identifier", true);
  s.comment = symbol(l, "comment", true);
  s.unary_expression = symbol(l, "unary_expression", true);
  s.binary_expression = symbol(l, "binary_expression", true);
  s.assignment_expression = symbol(l, "assignment_expression", true);
  s.function_definition = symbol(l, "function_definition", true);
  s.class_definition = symbol(l, "class_definition", true);
  s.package_definition = symbol(l, "package_definition", true);
  s.return_statement = symbol(l, "return_statement", true);
  s.catch_clause = symbol(l, "catch_clause", true);
  s.if_statement = symbol(l, "if_statement", true);
  s.do_again_statement = symbol(l, "do_again_statement", true);
  s.while_statement = symbol(l, "while_statement", true);
  s.for_statement = symbol(l, "for_statement", true);
  s.try_statement = symbol(l, "try_statement", true);
  s.switch_statement = symbol(l, "switch_statement", true);
  // From here on the names are literal tokens, which the grammar holds as anonymous symbols, hence
  // `false`.
  s.bang = symbol(l, "!", false);
  s.not_word = symbol(l, "not", false);
  s.equals = symbol(l, "=", false);
  s.and_word = symbol(l, "and", false);
  s.or_word = symbol(l, "or", false);
  s.and_sign = symbol(l, "&&", false);
  s.or_sign = symbol(l, "||", false);
  s.open_brace = symbol(l, "{", false);
  s.done_word = symbol(l, "done", false);
  s.end_word = symbol(l, "end", false);
  s.endfunc_word = symbol(l, "endfunc", false);
  s.endclass_word = symbol(l, "endclass", false);
  s.endpackage_word = symbol(l, "endpackage", false);
  s.endfunction_word = symbol(l, "endfunction", false);
  return s;
}

}  // namespace

// The static is initialised once even when several threads lower files at the same time;
// afterwards it is only read, so callers need no lock.
const LiftSymbols& lift_symbols() {
  static const LiftSymbols symbols = make_lift_symbols();
  return symbols;
}

// Looks at direct children only, so an operator inside an operand is not seen. For `a = b` it
// passes over the named `a` and returns "="; for `not a` the first child already answers.
TSSymbol operator_symbol(TSNode node) {
  TSTreeCursor cursor = ts_tree_cursor_new(node);
  // Stays 0 for a leaf or all-named children; `binds_tighter_than_not` tests for that.
  TSSymbol found = 0;
  if (ts_tree_cursor_goto_first_child(&cursor)) {
    do {
      TSNode c = ts_tree_cursor_current_node(&cursor);
      if (!ts_node_is_named(c)) {
        found = ts_node_symbol(c);
        break;
      }
    } while (ts_tree_cursor_goto_next_sibling(&cursor));
  }
  // The cursor owns heap memory, so the search leaves by `break`, not `return`, to reach this.
  ts_tree_cursor_delete(&cursor);
  return found;
}

}  // namespace vesk
