// Evaluates a grammar.js with the DSL functions as globals and prints its grammar.json.
//   node evaluate.js path/to/grammar.js
'use strict';
const path = require('path');
const {pathToFileURL} = require('url');
const dsl = require('./dsl.js');

const file = process.argv[2];
if (!file) {
  process.stderr.write('usage: node evaluate.js GRAMMAR.js\n');
  process.exit(2);
}
for (const [name, fn] of Object.entries(dsl)) global[name] = fn;
// import() loads CommonJS and ES modules alike.
import(pathToFileURL(path.resolve(file)).href).then((module) => {
  const exported = module.default !== undefined ? module.default : module;
  const g = exported && exported.grammar ? exported.grammar : exported;
  if (!g || typeof g.name !== 'string') throw new Error(`${file} does not export a grammar`);
  process.stdout.write(JSON.stringify(g, null, 2) + '\n');
}).catch((e) => {
  process.stderr.write(`${file}: ${e && e.stack ? e.stack : e}\n`);
  process.exit(1);
});
