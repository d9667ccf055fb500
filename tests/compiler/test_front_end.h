// A test helper: one source text run through a file's front end.
#pragma once

#include <string>

#include "compiler/front/front.h"
#include "front/front.h"
#include "grammar/language.h"
#include "test_arena.h"

namespace vesk::test {

// A parsed text and a builder that has run the file's front end over it.
struct FrontEndRun {
  test::TestHeap heap;
  ProgramBuilder b;
  TSParser* parser = nullptr;
  ParsedSource parsed;
  std::string text;
  Err result = Err::Ok;

  explicit FrontEndRun(std::string source) : text(std::move(source)) {
    b = test::make_builder(heap);
    parser = ts_parser_new();
    ts_parser_set_language(parser, tree_sitter_zuze());
    parsed = parse_zuze_source(heap.ref(), parser, text, false);
    if (!parsed.parsed) {
      result = Err::Unsupported;
      return;
    }
    result = compile_file(b, SourceNode{ts_tree_root_node(parsed.tree), parsed.text});
  }
  ~FrontEndRun() {
    release_parsed_source(heap.ref(), parsed, text);
    ts_parser_delete(parser);
  }

  const FunctionRecord* function(Text name) const {
    for (const FunctionRecord& f : b.functions) {
      if (f.name == name) return &f;
    }
    return nullptr;
  }
  // The anonymous function that starts where `marker` first occurs.
  const FunctionRecord* lambda_at(Text marker) const {
    size_t at = text.find(marker);
    return function("@@lambda" + std::to_string(at));
  }
};

}  // namespace vesk::test
