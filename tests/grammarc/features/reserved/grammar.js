// Reserved words: 'if' cannot be an identifier, except where the 'properties' context
// (which reserves nothing) applies, as after a '.'.
module.exports = grammar({
  name: 'feature_reserved',
  word: $ => $.identifier,
  reserved: {
    global: $ => ['if'],
    properties: $ => [],
  },
  rules: {
    program: $ => repeat($._statement),
    _statement: $ => choice($.if_statement, $.expression_statement),
    if_statement: $ => seq('if', '(', $._expression, ')', $._statement),
    expression_statement: $ => seq($._expression, ';'),
    _expression: $ => choice($.identifier, $.member),
    member: $ => seq($._expression, '.', reserved('properties', alias($.identifier, $.property))),
    identifier: $ => /[a-z]+/,
  },
});
