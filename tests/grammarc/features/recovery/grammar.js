// Error recovery beside a broad immediate token: the text of a string reads
// anything up to the closing quote, but only right after the opening one.
// Recovery never lexes such text, so it resumes at the next statement instead
// of taking the rest of the input for string text.
module.exports = grammar({
  name: 'feature_recovery',
  rules: {
    program: $ => repeat(seq($._expression, ';')),
    _expression: $ => choice($.identifier, $.string),
    string: $ => seq('"', optional($.text), '"'),
    text: $ => token.immediate(/[^"]+/),
    identifier: $ => /[a-z]+/,
  },
});
