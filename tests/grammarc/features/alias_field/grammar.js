// Aliases and fields, including a field inherited through a hidden rule and a symbol
// aliased the same way everywhere (which renames the symbol itself).
module.exports = grammar({
  name: 'feature_alias_field',
  rules: {
    document: $ => repeat($.pair),
    pair: $ => seq(field('key', alias($.identifier, $.key)), ':', $._value, ';'),
    _value: $ => field('value', choice($.number, alias($._word, $.text))),
    _word: $ => /[a-z]+/,
    identifier: $ => /[a-z]+/,
    number: $ => /\d+/,
  },
});
