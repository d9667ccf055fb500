// The grammar DSL: the functions a grammar.js calls (grammar, seq, choice, repeat, prec,
// token, field, alias, ...). Each returns the JSON form of a rule; grammar() returns the
// whole grammar in the grammar.json layout the compiler reads.
'use strict';

function normalize(value) {
  if (typeof value === 'string') return {type: 'STRING', value};
  if (value instanceof RegExp) {
    return value.flags ? {type: 'PATTERN', value: value.source, flags: value.flags}
                       : {type: 'PATTERN', value: value.source};
  }
  if (value instanceof ReferenceError) throw value;
  if (value === undefined || value === null) throw new Error('Undefined rule');
  if (typeof value.type === 'string') return value;
  throw new TypeError('Invalid rule: ' + JSON.stringify(value));
}

function blank() { return {type: 'BLANK'}; }
function seq(...members) { return {type: 'SEQ', members: members.map(normalize)}; }
function choice(...members) { return {type: 'CHOICE', members: members.map(normalize)}; }
function optional(rule) { return choice(rule, blank()); }
function repeat(rule) { return {type: 'REPEAT', content: normalize(rule)}; }
function repeat1(rule) { return {type: 'REPEAT1', content: normalize(rule)}; }
function field(name, rule) { return {type: 'FIELD', name, content: normalize(rule)}; }
function token(rule) { return {type: 'TOKEN', content: normalize(rule)}; }
token.immediate = (rule) => ({type: 'IMMEDIATE_TOKEN', content: normalize(rule)});
function reserved(context, rule) {
  return {type: 'RESERVED', context_name: context, content: normalize(rule)};
}

function checkPrecedence(value) {
  if (typeof value !== 'number' && typeof value !== 'string') {
    throw new TypeError('A precedence must be a number or a string, got ' + JSON.stringify(value));
  }
}
function prec(value, rule) {
  checkPrecedence(value);
  return {type: 'PREC', value, content: normalize(rule)};
}
prec.left = (value, rule) => {
  if (rule === undefined) { rule = value; value = 0; }
  checkPrecedence(value);
  return {type: 'PREC_LEFT', value, content: normalize(rule)};
};
prec.right = (value, rule) => {
  if (rule === undefined) { rule = value; value = 0; }
  checkPrecedence(value);
  return {type: 'PREC_RIGHT', value, content: normalize(rule)};
};
prec.dynamic = (value, rule) => {
  if (typeof value !== 'number') throw new TypeError('A dynamic precedence must be a number');
  return {type: 'PREC_DYNAMIC', value, content: normalize(rule)};
};

function alias(rule, value) {
  const content = normalize(rule);
  if (typeof value === 'string') return {type: 'ALIAS', content, named: false, value};
  if (value && value.type === 'SYMBOL') return {type: 'ALIAS', content, named: true, value: value.name};
  throw new TypeError('An alias must be a string or a symbol');
}

function sym(name) { return {type: 'SYMBOL', name}; }

// `$`: any property is a symbol of that name.
function symbolProxy() {
  return new Proxy({}, {
    get(target, name) {
      if (typeof name !== 'string') return undefined;
      return sym(name);
    },
  });
}

function grammar(base, options) {
  if (options === undefined) { options = base; base = null; }
  const baseGrammar = base && base.grammar ? base.grammar : (base || {
    name: null, rules: {}, extras: [normalize(/\s/)], conflicts: [], precedences: [],
    externals: [], inline: [], supertypes: [], word: null, reserved: {},
  });
  if (typeof options.name !== 'string' || !/^[a-zA-Z_]\w*$/.test(options.name)) {
    throw new Error('A grammar needs a name made of letters, digits and underscores');
  }
  const $ = symbolProxy();
  const rules = Object.assign({}, baseGrammar.rules);
  for (const [name, fn] of Object.entries(options.rules || {})) {
    if (typeof fn !== 'function') throw new Error(`Rule '${name}' must be a function`);
    const previous = baseGrammar.rules[name];
    rules[name] = normalize(fn.call(null, $, previous));
  }
  const list = (key, mapItem) => {
    if (!(key in options)) return baseGrammar[key] || [];
    const value = options[key];
    const items = typeof value === 'function' ? value.call(null, $, baseGrammar[key] || []) : value;
    return items.map(mapItem);
  };
  const nameOf = (rule) => {
    const r = normalize(rule);
    if (r.type !== 'SYMBOL') throw new Error('Expected a rule name, got ' + JSON.stringify(r));
    return r.name;
  };
  const extras = list('extras', normalize);
  const externals = list('externals', normalize);
  const conflicts = list('conflicts', (c) => c.map(nameOf));
  const inline = list('inline', nameOf);
  const supertypes = list('supertypes', nameOf);
  const precedences = list('precedences', (level) => level.map((e) =>
    typeof e === 'string' ? {type: 'STRING', value: e} : normalize(e)));
  let word = baseGrammar.word;
  if (options.word) word = nameOf(options.word.call(null, $));
  let reservedSets = baseGrammar.reserved || {};
  if (options.reserved) {
    reservedSets = {};
    for (const [name, fn] of Object.entries(options.reserved)) {
      reservedSets[name] = fn.call(null, $, (baseGrammar.reserved || {})[name] || []).map(normalize);
    }
  }
  const result = {
    name: options.name, word, rules, extras, conflicts, precedences, externals, inline, supertypes,
    reserved: reservedSets,
  };
  if (Object.keys(rules).length === 0) throw new Error('A grammar needs at least one rule');
  return {grammar: result};
}

module.exports = {
  grammar, seq, choice, optional, repeat, repeat1, field, token, prec, alias, blank, sym, reserved,
};
