// Static precedence and associativity: * binds tighter than +, + is left-associative,
// ^ is right-associative (integer precedences), and a named precedence ordering ranks
// unary minus above ^ above both (named precedences compare only through that list).
module.exports = grammar({
  name: 'feature_precedence',
  precedences: $ => [['unary', 'power', $.product, $.sum]],
  rules: {
    program: $ => repeat(seq($._expression, ';')),
    _expression: $ => choice($.number, $.sum, $.product, $.power, $.negation),
    sum: $ => prec.left(1, seq($._expression, '+', $._expression)),
    product: $ => prec.left(2, seq($._expression, '*', $._expression)),
    power: $ => prec.right('power', seq($._expression, '^', $._expression)),
    negation: $ => prec('unary', seq('-', $._expression)),
    number: $ => /\d+/,
  },
});
