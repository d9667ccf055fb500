/**
 * The Ziri grammar (language "zuze").
 *
 * Node types, their children in order and the eight field names are what
 * every tree walk in vesk dispatches on: change them only together with those
 * walks. The parse tables (parser.c) are generated from this file by
 * vesk-grammarc; nothing depends on their layout.
 *
 * Eight tokens come from the external scanner (scanner.c): the call and
 * subscript openers, the hidden "(" of a definition's parameter list, the
 * command-style first parameter (`func f x`), and the contextual words from,
 * to, in and step where they are keywords. Where they are plain names they
 * are read by the grammar's own lexer (`_contextual_identifier`), so the
 * scanner is not asked before every expression.
 *
 * The language is ambiguous by design (statements need no separator, bodies
 * need no closing word, "=" is both assignment and comparison); dynamic
 * precedence picks the reading:
 *   function_definition 1, a function body 2, return/exit/loop with a value 2,
 *   binary_expression 3, an assignment that forms a statement 4, hash_pair 5.
 * A jump with a value weighs 2, not 1: `return a = b` also reads as a bare
 * return followed by the statement `a = b`, an assignment that weighs one
 * more than the comparison it replaces; at 1 the two readings would tie.
 */

// Static precedence, by name (the `precedences` lists order them). Binary
// operators carry two names: the level itself on the operator (what an
// operator after a complete operand is compared with) and the level with "_r"
// on the right operand (what the finished binary expression is compared
// with). A prefix operator outranks every operator that follows its operand
// (`-a + b` is `(-a) + b`), but where a finished difference competes with a
// negation that would start the next statement (`if x - 1` and the body), the
// difference wins, as its dynamic precedence says.
const LEVELS = [
  'range', 'multiplicative', 'additive', 'shift', 'bitand', 'bitor', 'relational', 'equality', 'and', 'or',
];

const PREC = {
  call: 'call',
  postfix: 'postfix',
  prefix: 'prefix',
  assign: 'assign',
  brace: 'brace', // `x { ... }` takes the whole expression before it
};

// Rules that end with an expression and may be followed by a statement: an
// operator after that expression continues it (`see x` and `-1` on the next
// line is one difference), as the binary expression's dynamic precedence says.
const STATEMENT_ENDS = $ => [$.do_again_statement, $.loop_statement, $.exit_statement, $.return_statement, $.see_statement, $._expression, $.expression_statement];

const DYNAMIC = {
  function_definition: 1,
  function_body: 2,
  valued_jump: 2,
  binary: 3,
  statement_assignment: 4,
  hash_pair: 5,
};

const BINARY_OPERATORS = [
  ['or', choice('or', '||')],
  ['and', choice('and', '&&')],
  ['equality', choice('=', '!=')],
  ['relational', choice('<', '<=', '>', '>=')],
  ['bitor', choice('|', '^')],
  ['bitand', '&'],
  ['shift', choice('<<', '>>')],
  ['additive', choice('+', '-')],
  ['multiplicative', choice('*', '/', '%', '**', '^^')],
  ['range', ':'],
];

const ASSIGNMENT_OPERATORS = [
  '=', '+=', '-=', '*=', '/=', '%=', '&=', '|=', '^=', '<<=', '>>=', '**=', '^^=',
];

// Characters that end an identifier: blanks and the ASCII punctuation other
// than "$", "_", "@" and "\".
const IDENTIFIER = /[^\t\n\v\f\r !"#%&'()*+,\-./:;<=>?\[\]^`{|}~]+/;

const DIGITS = /[0-9](_*[0-9])*/;

// The choices of `_expression` written out where an expression is most often
// read (after see, arguments, list items, subscripts, parentheses, pair
// values): the same trees, without a hidden node around every such expression.
const EXPRESSION = $ => choice($._simple_expression, $.assignment_expression, $.brace_expression);

function commaSep1(rule) {
  return seq(rule, repeat(seq(',', rule)));
}

// The expression grammar is written twice: once for every place an
// expression stands, once for the expression that starts a statement (see
// `_statement_expression`). The two copies make the same nodes; these name
// the nodes of one copy.
const EVERYWHERE = $ => ({
  expression: $._simple_expression,
  binary: $.binary_expression,
  postfix: $.postfix_expression,
  call: $.call_expression,
  member: $.member_expression,
  subscript: $.subscript_expression,
  brace: $.brace_expression,
});

const STATEMENT_START = $ => ({
  expression: $._statement_expression,
  binary: alias($._statement_binary, $.binary_expression),
  postfix: alias($._statement_postfix, $.postfix_expression),
  call: alias($._statement_call, $.call_expression),
  member: alias($._statement_member, $.member_expression),
  subscript: alias($._statement_subscript, $.subscript_expression),
  brace: alias($._statement_brace, $.brace_expression),
});

const SIMPLE_EXPRESSION = ($, N) => choice(
  N.binary,
  $.unary_expression,
  N.postfix,
  $.call_keyword_expression,
  $.new_expression,
  $.anonymous_function,
  $.identifier,
  alias($._contextual_identifier, $.identifier),
  $.number,
  $.string,
  $.symbol,
  $.list_literal,
  $.self,
  $.super,
  $.boolean,
  $.null,
  $.parenthesized_expression,
  N.call,
  N.member,
  N.subscript,
);

const BINARY = ($, N, operators) => choice(...operators.map(([level, operator]) =>
  prec.dynamic(DYNAMIC.binary, prec.left(level, seq(
    N.expression,
    operator,
    prec.left(level + '_r', N.expression),
  ))),
));

const POSTFIX = ($, N) => prec(PREC.postfix, seq(
  choice($.identifier, N.member, N.subscript),
  choice('++', '--'),
));

// "to", "in" and "step" outside a for statement are ordinary names, so they
// may be called too (`to(21)`).
const CALL = ($, N) => prec(PREC.call, seq(
  choice(
    $.identifier,
    alias($._contextual_identifier, $.identifier),
    N.member,
    N.subscript,
    N.call,
  ),
  alias($._call_open, '('),
  optional($.arguments),
  ')',
));

const MEMBER = ($, N) => prec(PREC.call, seq(
  choice(
    $.identifier,
    $.self,
    $.super,
    N.member,
    N.subscript,
    N.call,
    $.parenthesized_expression,
    N.brace,
    $.new_with_parens,
  ),
  '.',
  choice($.identifier, $.string),
));

const SUBSCRIPT = ($, N) => prec(PREC.call, seq(
  choice(
    $.identifier,
    $.self,
    $.super,
    N.member,
    N.subscript,
    N.call,
    $.new_expression,
  ),
  $._subscript_open,
  EXPRESSION($),
  ']',
));

// `x { ... }` takes the whole expression before the brace.
const BRACE = ($, N) => prec.left(PREC.brace, seq(
  N.expression,
  '{',
  repeat($._statement),
  '}',
));

module.exports = grammar({
  name: 'zuze',

  word: $ => $.identifier,

  precedences: $ => [
    ['call', 'postfix', 'prefix', ...LEVELS, 'assign', 'brace', ...STATEMENT_ENDS($)],
    ['call', 'postfix', ...LEVELS.flatMap(level => [level + '_r', level]), 'assign', 'brace', ...STATEMENT_ENDS($),
      // `if x - 1` read as "-1" starting the body loses to the difference.
      $.unary_expression],
  ],

  externals: $ => [
    $._command_identifier,
    $._subscript_open,
    'from',
    'to',
    'in',
    'step',
    $._call_open,
    $._func_param_open,
  ],

  extras: $ => [/[ \t\r\n;]/, $.comment],

  // Choices of one symbol each: inlined, they add no node per item to the tree.
  inline: $ => [
    $._top_item,
    $._package_item,
    $._class_item,
    $._private_item,
    $._statement,
    $._list_item,
    $._function_head,
  ],

  conflicts: $ => [
    // "return" then an expression: with the value (dynamic precedence 2) or
    // a bare return followed by another item (`return func x {…}`).
    [$.return_statement],
    [$.exit_statement],
    [$.loop_statement],
    // A function body without a closing word ends at the first item that
    // cannot belong to it; at "func" that is either a new definition or an
    // anonymous function inside the body.
    [$.function_definition],
    [$._function_body],
  ],

  rules: {
    source_file: $ => repeat($._top_item),

    _top_item: $ => choice(
      $.scanner_command,
      $.package_definition,
      $.class_definition,
      $.function_definition,
      $._statement,
    ),

    scanner_command: $ => choice(
      seq('changezuzekeyword', $._scanner_word, $._scanner_word),
      seq('changezuzeoperator', $._scanner_word, $._scanner_word),
      seq('loadsyntax', $.string),
      'enablehashcomments',
      'disablehashcomments',
    ),

    // An operand of changezuzekeyword/changezuzeoperator: anything up to a
    // blank. A word that begins like a comment is a comment.
    _scanner_word: _ => token(prec(-1, /[^\t\n\v\f\r ]+/)),

    // ---- definitions -------------------------------------------------------

    // Package and class bodies without a closing word take every item that
    // can belong to them (right associativity: the parser keeps shifting).
    package_definition: $ => prec.right(seq(
      'package',
      field('name', $.qualified_identifier),
      optional($._package_body),
    )),

    _package_body: $ => prec.right(choice(
      seq('{', repeat($._package_item), '}'),
      seq(repeat1($._package_item), optional($._package_closer)),
      $._package_closer,
    )),

    _package_closer: _ => choice('end', 'endpackage'),

    _package_item: $ => choice(
      $._statement,
      $.function_definition,
      $.class_definition,
      $.package_definition,
    ),

    class_definition: $ => prec.right(seq(
      'class',
      field('name', $.identifier),
      optional(field('parent', $.class_parent)),
      optional($._class_body),
    )),

    class_parent: $ => seq(choice(':', '<', 'from'), $.qualified_identifier),

    _class_body: $ => prec.right(choice(
      seq('{', repeat($._class_item), '}'),
      seq(repeat1($._class_item), optional($._class_closer)),
      $._class_closer,
    )),

    _class_closer: _ => choice('end', 'endclass'),

    _class_item: $ => choice(
      $._statement,
      $.function_definition,
      $.class_definition,
      $.private_section,
    ),

    // A private section runs on until the class ends; a second "private"
    // starts a section of its own.
    private_section: $ => prec.right(seq('private', repeat($._private_item))),

    _private_item: $ => choice(
      $._statement,
      $.function_definition,
      $.class_definition,
    ),

    // The body is greedy: after the name, the parameters or a body statement
    // the parser keeps shifting (right associativity), so every statement
    // that follows belongs to the function without a second reading. Only at
    // "func", "function" or "def" do both readings stay open (a new definition,
    // or an anonymous function that starts a body statement): the two
    // `_definition_word` alternatives, which never complete, put a higher and
    // a lower precedence on that word, so neither shifting nor reducing wins
    // there and the parser explores both, as the declared conflicts allow.
    function_definition: $ => prec.dynamic(DYNAMIC.function_definition, choice(
      prec.right(seq($._function_head, optional($._function_body))),
      prec(1, seq($._function_head, $._definition_word)),
      prec(-1, seq($._function_head, $._definition_word)),
    )),

    _function_head: $ => seq(
      choice('func', 'function', 'def'),
      field('name', $.identifier),
      optional(choice(
        field('parameters', alias($._command_param_list, $.param_list)),
        seq($._func_param_open, optional(field('parameters', $.param_list)), ')'),
      )),
    ),

    _function_body: $ => prec.dynamic(DYNAMIC.function_body, choice(
      seq('{', repeat($._statement), '}'),
      prec.right(seq(repeat1($._statement), optional($._function_closer))),
      prec(1, seq(repeat1($._statement), $._definition_word)),
      prec(-1, seq(repeat1($._statement), $._definition_word)),
      $._function_closer,
    )),

    // A definition word that never completes: no text matches it. Only its
    // first word counts (it carries the precedence onto that word). What must
    // follow is "<<=" and another such word, which no text has after "func",
    // so the reading ends at the next token. Were the next word enough, a
    // file of bare words (`func` on every line) would keep one such reading
    // alive to its end, joined again at every word, and its recovery at the
    // end of the file would cost the square of their number.
    _definition_word: $ => seq(choice('func', 'function', 'def'), '<<=', $._definition_word),

    _function_closer: _ => choice('end', 'endfunc', 'endfunction'),

    // `func f x, y`: the first name is the scanner's command-style identifier.
    _command_param_list: $ => seq(
      alias($._command_identifier, $.identifier),
      repeat(seq(',', $.identifier)),
    ),

    // Parameters within parentheses.
    param_list: $ => commaSep1(choice($.identifier, $.typed_parameter)),

    // Parameters of an anonymous function written without parentheses. Where
    // a definition may also stand, `func f {` is the definition of f.
    _plain_param_list: $ => prec(-1, commaSep1($.identifier)),

    typed_parameter: $ => seq(field('type', $.identifier), field('name', $.identifier)),

    // ---- statements --------------------------------------------------------

    _statement: $ => choice(
      $.if_statement,
      $.while_statement,
      $.for_statement,
      $.do_again_statement,
      $.switch_statement,
      $.try_statement,
      $.load_statement,
      $.import_statement,
      $.see_statement,
      $.give_statement,
      $.return_statement,
      $.exit_statement,
      $.loop_statement,
      $.bye_statement,
      $.expression_statement,
    ),

    if_statement: $ => seq(
      'if',
      field('condition', $._simple_expression),
      optional('{'),
      repeat($._statement),
      repeat($.elseif_clause),
      optional($.else_clause),
      choice('ok', 'endif', 'end', '}'),
    ),

    elseif_clause: $ => seq(choice('but', 'elseif'), $._expression, repeat($._statement)),

    else_clause: $ => seq(choice('else', 'other'), repeat($._statement)),

    while_statement: $ => seq(
      'while',
      $._simple_expression,
      optional('{'),
      repeat($._statement),
      choice('end', 'endwhile', '}'),
    ),

    for_statement: $ => seq(
      choice('for', 'foreach'),
      field('variable', $.identifier),
      choice(
        seq('in', $._simple_expression),
        seq(
          '=', $._simple_expression,
          'to', $._simple_expression,
          optional(seq('step', $._simple_expression)),
        ),
      ),
      optional('{'),
      repeat($._statement),
      choice('next', 'endfor', 'end', '}'),
    ),

    do_again_statement: $ => seq('do', repeat($._statement), 'again', $._simple_expression),

    switch_statement: $ => seq(
      'switch',
      $._simple_expression,
      optional('{'),
      repeat($.case_clause),
      optional($.other_clause),
      choice('off', 'endswitch', 'end', '}'),
    ),

    case_clause: $ => seq(
      choice('on', 'case'),
      field('values', $.case_values),
      repeat($._statement),
    ),

    case_values: $ => commaSep1($._expression),

    other_clause: $ => seq(choice('other', 'else'), repeat($._statement)),

    try_statement: $ => seq(
      'try',
      optional('{'),
      repeat($._statement),
      choice(seq($.catch_clause, optional($.finally_clause)), $.finally_clause),
      choice('done', 'endtry', 'end', '}'),
    ),

    // `catch (e)` names the error; it is not a body statement `(e)`.
    catch_clause: $ => prec(1, seq(
      'catch',
      optional(seq('(', field('binding', $.identifier), ')')),
      repeat($._statement),
    )),

    finally_clause: $ => seq('finally', repeat($._statement)),

    load_statement: $ => seq('load', optional(choice('again', 'package')), $.string),

    import_statement: $ => seq('import', $.qualified_identifier),

    see_statement: $ => seq(choice('see', 'put', '?'), EXPRESSION($)),

    give_statement: $ => prec(1, seq(
      choice('give', 'get'),
      choice($.identifier, $.member_expression, $.subscript_expression),
    )),

    return_statement: $ => choice(
      'return',
      prec.dynamic(DYNAMIC.valued_jump, seq('return', optional('&'), $._simple_expression)),
    ),

    exit_statement: $ => choice(
      choice('exit', 'break'),
      prec.dynamic(DYNAMIC.valued_jump, seq(choice('exit', 'break'), $._simple_expression)),
    ),

    loop_statement: $ => choice(
      choice('loop', 'continue'),
      prec.dynamic(DYNAMIC.valued_jump, seq(choice('loop', 'continue'), $._simple_expression)),
    ),

    bye_statement: _ => 'bye',

    expression_statement: $ => choice(
      alias($._statement_assignment, $.assignment_expression),
      alias($._statement_brace, $.brace_expression),
      $._statement_expression,
      seq(alias($._statement_call, $.call_expression), '.'),
    ),

    // ---- expressions -------------------------------------------------------

    // Where an expression may also be an assignment or a brace expression:
    // after see, in elseif, case values, arguments, list items, subscripts,
    // parentheses and operands of prefix operators.
    _expression: $ => choice(
      $._simple_expression,
      $.assignment_expression,
      $.brace_expression,
    ),

    // Conditions, loop ranges, switch subjects and jump values.
    _simple_expression: $ => SIMPLE_EXPRESSION($, EVERYWHERE($)),

    // Inside expressions "=" reads as comparison; the other operators assign.
    assignment_expression: $ => prec.right(PREC.assign, seq(
      $._expression,
      choice(...ASSIGNMENT_OPERATORS),
      choice($._simple_expression, $.brace_expression),
    )),

    binary_expression: $ => BINARY($, EVERYWHERE($), BINARY_OPERATORS),

    // The operand is reduced right away, so a prefix operator takes the
    // postfix chain after it and nothing more (`-a + b` is `(-a) + b`).
    unary_expression: $ => prec(PREC.prefix, seq(
      choice('!', '+', '-', 'not', '~'),
      $._simple_expression,
    )),

    postfix_expression: $ => POSTFIX($, EVERYWHERE($)),

    call_keyword_expression: $ => prec(PREC.prefix, seq(
      'call',
      choice($._simple_expression, $.brace_block),
    )),

    call_expression: $ => CALL($, EVERYWHERE($)),

    brace_block: $ => seq('{', repeat($._statement), '}'),

    arguments: $ => commaSep1(EXPRESSION($)),

    member_expression: $ => MEMBER($, EVERYWHERE($)),

    subscript_expression: $ => SUBSCRIPT($, EVERYWHERE($)),

    brace_expression: $ => BRACE($, EVERYWHERE($)),

    new_expression: $ => prec.right(seq(
      'new',
      optional('from'),
      $.qualified_identifier,
      optional(choice(
        seq('(', optional($.arguments), ')'),
        seq('{', repeat($._statement), '}'),
      )),
    )),

    new_with_parens: $ => seq(
      'new',
      optional('from'),
      $.qualified_identifier,
      '(',
      optional($.arguments),
      ')',
    ),

    anonymous_function: $ => seq(
      choice('func', 'function', 'def'),
      optional(choice(
        alias($._plain_param_list, $.param_list),
        seq('(', optional($.param_list), ')'),
      )),
      '{',
      repeat($._statement),
      '}',
    ),

    parenthesized_expression: $ => seq('(', optional(EXPRESSION($)), ')'),

    qualified_identifier: $ => prec.right(seq($.identifier, repeat(seq('.', $.identifier)))),

    // ---- literals and tokens -----------------------------------------------

    // No escapes, no interpolation; a "#" inside is a token of its own so that
    // no comment starts within the quotes.
    string: $ => choice(
      seq('"', repeat(choice($._double_quoted_text, $._string_hash)), '"'),
      seq('\'', repeat(choice($._single_quoted_text, $._string_hash)), '\''),
      seq('`', repeat(choice($._backtick_text, $._string_hash)), '`'),
    ),

    _double_quoted_text: _ => token.immediate(prec(1, /[^"#]+/)),
    _single_quoted_text: _ => token.immediate(prec(1, /[^'#]+/)),
    _backtick_text: _ => token.immediate(prec(1, /[^`#]+/)),
    // A pattern, not the string "#": the token must stay hidden.
    _string_hash: _ => token.immediate(prec(1, /#/)),

    // After a class name, ":" and a name is the class parent, not a symbol.
    symbol: $ => prec(-1, seq(':', choice($.identifier, $.number))),

    list_literal: $ => seq(
      '[',
      optional(seq(commaSep1($._list_item), optional(','))),
      ']',
    ),

    _list_item: $ => choice(EXPRESSION($), $.hash_pair),

    // A key followed by "=" in a list is always a pair (it outweighs the
    // comparison), so the choice is made as soon as the "=" is seen.
    hash_pair: $ => prec.dynamic(DYNAMIC.hash_pair, prec(1, seq(
      choice($.identifier, $.string, $.symbol),
      '=',
      EXPRESSION($),
    ))),

    self: _ => choice('self', 'this'),
    super: _ => 'super',
    boolean: _ => choice('true', 'false'),
    null: _ => 'null',

    // Defined before `identifier`: at equal length a number wins.
    number: _ => token(choice(
      /0[xX][0-9a-fA-F](_*[0-9a-fA-F])*/,
      seq(DIGITS, optional(seq('.', DIGITS)), optional(/[fF]/)),
    )),

    // from, to, in and step (any letter case) as plain names, where the
    // scanner found no keyword. Declared before `identifier`, which it beats
    // at equal length; the keyword "from" beats it, so "from" stays a keyword.
    _contextual_identifier: _ => /[fF][rR][oO][mM]|[tT][oO]|[iI][nN]|[sS][tT][eE][pP]/,

    identifier: _ => IDENTIFIER,

    comment: _ => token(choice(
      /#[^\n]*/,
      /\/\/[^\n]*/,
      seq('/*', /[^*]*\*+([^/*][^*]*\*+)*/, '/'),
    )),

    // ---- the expression that starts a statement ----------------------------
    //
    // The target of an assignment may be any expression, so a statement such
    // as `a + b = 2` has two readings: the assignment to `a + b` (4 + 3) and
    // the comparison of `a + b` with 2 (3 + 3). The assignment wins, and it
    // always does: against every reading in which a "=" of the statement
    // (outside brackets) compares, the reading in which the first such "="
    // assigns has one binary expression less and the assignment more. Where
    // a statement has two of them (`x = y = 1`), its assignment readings all
    // weigh the same, whichever "=" assigns; the first one does, and the
    // value holds the comparison (`y = 1`), as when the target was a name.
    //
    // So the parser is not left to weigh these readings. The expression that
    // starts a statement is read by a copy of the expression rules whose
    // binary operators lack "=" ("!=" stays): the target runs up to the first
    // "=", which assigns, and the value is an ordinary expression. The copy
    // makes the same nodes. It covers every node that begins with an
    // expression (binary operators, ++ and --, calls, members, subscripts,
    // brace expressions), so that at the start of a statement the parser
    // never stands between the two copies, and no reading is left to a tie.
    _statement_expression: $ => SIMPLE_EXPRESSION($, STATEMENT_START($)),

    _statement_binary: $ => BINARY($, STATEMENT_START($),
      BINARY_OPERATORS.map(([level, operator]) => [level, level === 'equality' ? '!=' : operator])),

    _statement_postfix: $ => POSTFIX($, STATEMENT_START($)),

    _statement_call: $ => CALL($, STATEMENT_START($)),

    _statement_member: $ => MEMBER($, STATEMENT_START($)),

    _statement_subscript: $ => SUBSCRIPT($, STATEMENT_START($)),

    _statement_brace: $ => BRACE($, STATEMENT_START($)),

    _statement_assignment: $ => prec.dynamic(DYNAMIC.statement_assignment, prec.right(1, seq(
      $._statement_expression,
      choice(...ASSIGNMENT_OPERATORS),
      choice($._simple_expression, $.brace_expression),
    ))),
  },
});
