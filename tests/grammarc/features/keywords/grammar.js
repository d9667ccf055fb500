// Keyword extraction: 'if' and 'else' are matched by the word rule, so they are lexed as
// identifiers first and then checked against the keyword lexer.
module.exports = grammar({
  name: 'feature_keywords',
  word: $ => $.identifier,
  rules: {
    program: $ => repeat($._statement),
    _statement: $ => choice($.if_statement, $.expression_statement),
    if_statement: $ => prec.right(seq('if', $.identifier, $._statement, optional(seq('else', $._statement)))),
    expression_statement: $ => seq($.identifier, ';'),
    identifier: $ => /[a-z_]+/,
  },
});
