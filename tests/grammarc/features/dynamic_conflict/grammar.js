// A declared conflict: `a * b;` is both a declaration and an expression. The runtime
// explores both and keeps the one with the higher dynamic precedence.
module.exports = grammar({
  name: 'feature_dynamic_conflict',
  conflicts: $ => [[$._type, $._expression]],
  rules: {
    program: $ => repeat(choice($.declaration, $.expression_statement)),
    declaration: $ => prec.dynamic(1, seq($._type, '*', $.identifier, ';')),
    expression_statement: $ => seq($._expression, ';'),
    _type: $ => alias($.identifier, $.type),
    _expression: $ => choice($.identifier, $.product),
    product: $ => prec.left(seq($._expression, '*', $._expression)),
    identifier: $ => /[a-z]+/,
  },
});
