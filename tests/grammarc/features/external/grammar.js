// An external token: the scanner reads a block delimited by matching runs of '%'.
module.exports = grammar({
  name: 'feature_external',
  externals: $ => [$.raw_block],
  rules: {
    document: $ => repeat(choice($.raw_block, $.word)),
    word: $ => /[a-z]+/,
  },
});
