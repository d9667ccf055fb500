// An immediate token: the '.' of a member access may not follow whitespace.
module.exports = grammar({
  name: 'feature_immediate',
  rules: {
    program: $ => repeat(seq($._expression, ';')),
    _expression: $ => choice($.identifier, $.member),
    member: $ => seq($._expression, token.immediate('.'), $.identifier),
    identifier: $ => /[a-z]+/,
  },
});
