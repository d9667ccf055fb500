// The node kinds and tokens the lift passes look at, as the grammar's symbol
// numbers, looked up once: the passes walk every node of every file, and a
// number compares where a type name would be read and compared byte by byte.
#pragma once

#include <string_view>

#include <tree_sitter/api.h>

namespace vesk {

struct LiftSymbols {
  // Named node kinds.
  TSSymbol expression_statement;
  TSSymbol identifier;
  TSSymbol comment;
  TSSymbol unary_expression;
  TSSymbol binary_expression;
  TSSymbol assignment_expression;
  TSSymbol function_definition;
  TSSymbol class_definition;
  TSSymbol package_definition;
  TSSymbol return_statement;
  TSSymbol catch_clause;
  TSSymbol if_statement;
  TSSymbol do_again_statement;
  TSSymbol while_statement;
  TSSymbol for_statement;
  TSSymbol try_statement;
  TSSymbol switch_statement;
  // Tokens.
  TSSymbol bang;          // "!"
  TSSymbol not_word;      // "not"
  TSSymbol equals;        // "="
  TSSymbol and_word;      // "and"
  TSSymbol or_word;       // "or"
  TSSymbol and_sign;      // "&&"
  TSSymbol or_sign;       // "||"
  TSSymbol open_brace;    // "{"
  TSSymbol done_word;     // "done"
  TSSymbol end_word;      // "end"
  TSSymbol endfunc_word;
  TSSymbol endclass_word;
  TSSymbol endpackage_word;
  TSSymbol endfunction_word;
};

// The symbols of the Ziri grammar (made on first use, then shared).
const LiftSymbols& lift_symbols();

// The operator of a binary, assignment or unary node: the symbol of its
// first anonymous child; 0 when it has none.
TSSymbol operator_symbol(TSNode node);

inline bool is_block_statement_symbol(const LiftSymbols& s, TSSymbol k) {
  return k == s.if_statement || k == s.do_again_statement || k == s.while_statement || k == s.for_statement ||
         k == s.try_statement || k == s.switch_statement;
}

}  // namespace vesk
