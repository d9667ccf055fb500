// The call-graph listing over hand-made tables: the lines of every kind,
// the files they land in, the edges listed once, the calls of anonymous
// functions under the function around them, the callees left out, the
// order of each list, the counts, and the errors that reach the caller.
#include "reports/call_graph.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/arena.h"
#include "platform/page_allocator.h"
#include "tests/reports/sink_writer.h"

namespace vesk {
namespace {

using test::SinkWriter;

// An allocator whose every request fails.
void* no_alloc(void*, uint64_t, uint8_t, uintptr_t) { return nullptr; }
bool no_resize(void*, void*, uint64_t, uint8_t, uint64_t, uintptr_t) { return false; }
void* no_remap(void*, void*, uint64_t, uint8_t, uint64_t, uintptr_t) { return nullptr; }
void no_free(void*, void*, uint64_t, uint8_t, uintptr_t) {}
constexpr AllocatorHooks kNoMemory = {no_alloc, no_resize, no_remap, no_free};

template <typename T>
List<T> list_of(std::vector<T>& items) {
  List<T> l;
  l.items = items.data();
  l.count = items.size();
  l.capacity = items.size();
  return l;
}

// The files' texts (their addresses identify them) and one text of no file.
const std::string kFileZero = "file zero";
const std::string kFileOne = "file one";
const std::string kElsewhere = "elsewhere";

struct Tables {
  std::vector<std::vector<uint32_t>> callees;
  std::vector<std::vector<uint16_t>> dispatches;
  std::vector<FunctionRecord> functions;
  std::vector<ClassRecord> classes;
  std::vector<CallPatch> edges;
  std::vector<Text> names = {"area", "Missing"};
  SourceNode roots[2];

  void add(Text name, const std::string& file, std::vector<uint32_t> direct, std::vector<uint16_t> dispatch,
           uint32_t late = 0) {
    FunctionRecord f;
    f.name = name;
    f.definition.source = file;
    f.dynamic_calls = late;
    callees.push_back(std::move(direct));
    dispatches.push_back(std::move(dispatch));
    functions.push_back(f);
  }

  GraphTables view() {
    for (size_t i = 0; i < functions.size(); ++i) {
      functions[i].direct_callees = list_of(callees[i]);
      functions[i].dispatch_names = list_of(dispatches[i]);
    }
    return GraphTables{functions.data(), functions.size(), classes.data(), classes.size(),
                       edges.data(),     edges.size(),     names.data(),   names.size()};
  }

  Tables() {
    callees.reserve(16);
    dispatches.reserve(16);
    roots[0].source = kFileZero;
    roots[1].source = kFileOne;
    ClassRecord shape;
    shape.name = "Shape";
    shape.definition.source = kFileOne;
    ClassRecord circle;
    circle.name = "Circle";
    circle.parent_name = "Shape";
    circle.definition.source = kFileOne;
    classes = {shape, circle};
    add("@@main", kFileZero, {1, 1}, {0}, 2);       // 0: calls f twice
    add("f", kFileZero, {2}, {});                   // 1: calls Shape.area
    functions[1].failed_own_body = 1;
    add("area", kFileOne, {}, {});                  // 2: Shape.area
    functions[2].class_index = Optional<uint16_t>::of(0);
    add("@@lambda1", kFileZero, {1}, {}, 1);        // 3: a lambda inside f
    functions[3].is_lambda = 1;
    functions[3].enclosing_function = Optional<uint32_t>::of(1);
    add("area", kFileOne, {}, {1});                 // 4: Circle.area
    functions[4].class_index = Optional<uint16_t>::of(1);
    add("g", kElsewhere, {6}, {0, 0});              // 5: of no loaded file
    add("late", kFileOne, {}, {});                  // 6: a method of no class
    functions[6].class_index = Optional<uint16_t>::of(9);
    functions[6].failed_own_body = 1;
    edges = {
        {10, 1, 3},   // the lambda calls f: listed under f, once
        {11, 3, 0},   // a call of a lambda: left out
        {12, 1, 0},   // <top> calls f again: listed once
        {13, 99, 0},  // a callee past the table: left out
        {14, 2, 99},  // a caller past the table: left out
    };
  }
};

TEST(CallGraph, EveryKindOfLine) {
  Tables t;
  Arena arena = make_arena(page_allocator());
  const std::string_view names[] = {"main.zuze"};
  GraphCounts counts;
  SinkWriter sink;
  ASSERT_EQ(write_call_graph(counts, arena_allocator(arena), t.view(), t.roots, 2, names, 1, sink.writer),
            ErrorCode::Ok);
  EXPECT_EQ(sink.text(),
            "FILE|main.zuze\n"
            "FUNC|f|1\n"
            "FUNC|g|1\n"
            "UNFINISHED|f\n"
            "CALL|<top>|*|late|2\n"
            "CALL|<top>|area|dynamic|2\n"
            "CALL|<top>|f|static\n"
            "CALL|f|*|late|1\n"
            "CALL|f|Shape.area|static\n"
            "CALL|f|f|static\n"
            "CALL|g|area|dynamic|2\n"
            "CALL|g|late|static\n"
            "FILE|?\n"
            "CLASS|Circle|Shape|1\n"
            "CLASS|Shape||1\n"
            "METHOD|Circle|area|1\n"
            "METHOD|Shape|area|1\n"
            "UNFINISHED|late\n"
            "CALL|Circle.area|Missing|dynamic|0\n");
  EXPECT_EQ(counts.files, 2u);
  EXPECT_EQ(counts.classes, 2u);
  EXPECT_EQ(counts.methods, 2u);
  EXPECT_EQ(counts.functions, 2u);
  EXPECT_EQ(counts.static_edges, 4u);
  EXPECT_EQ(counts.dynamic_edges, 3u);
  EXPECT_EQ(counts.late_calls, 3u);
  EXPECT_EQ(counts.late_call_functions, 2u);
  EXPECT_EQ(counts.unfinished, 2u);
  arena_deinit(arena);
}

TEST(CallGraph, ItemOrder) {
  struct Case {
    GraphItem x, y;
    bool before;
  } cases[] = {
      {{"b", 1}, {"a", 2}, true},            // the key first
      {{"a", 2}, {"b", 1}, false},
      {{"ab", 0}, {"abc", 0}, true},         // a prefix first
      {{"abc", 0}, {"ab", 0}, false},
      {{"B", 0}, {"a", 0}, true},            // bytes, not letters
      {{"a\xC3", 0}, {"a~", 0}, false},      // unsigned bytes
      {{"same", 3}, {"same", 3}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(graph_item_before(c.x, c.y), c.before) << c.x.text << " / " << c.y.text;
  }
}

TEST(CallGraph, NothingButTheFileLines) {
  SourceNode roots[2];
  roots[0].source = kFileZero;
  roots[1].source = kFileOne;
  const std::string_view names[] = {"a.zuze", "lib/b.zuze"};
  Arena arena = make_arena(page_allocator());
  GraphCounts counts;
  SinkWriter sink;
  ASSERT_EQ(write_call_graph(counts, arena_allocator(arena), GraphTables{}, roots, 2, names, 2, sink.writer),
            ErrorCode::Ok);
  EXPECT_EQ(sink.text(), "FILE|a.zuze\nFILE|lib/b.zuze\n");
  EXPECT_EQ(counts.files, 2u);
  EXPECT_EQ(counts.static_edges + counts.dynamic_edges + counts.late_calls + counts.unfinished, 0u);
  arena_deinit(arena);
}

TEST(CallGraph, ErrorsReachTheCaller) {
  Tables t;
  const std::string_view names[] = {"main.zuze", "lib.zuze"};
  {
    Arena arena = make_arena(AllocatorRef{nullptr, &kNoMemory});
    GraphCounts counts;
    SinkWriter sink;
    EXPECT_EQ(write_call_graph(counts, arena_allocator(arena), t.view(), t.roots, 2, names, 2, sink.writer),
              ErrorCode::OutOfMemory);
    arena_deinit(arena);
  }
  {
    Arena arena = make_arena(page_allocator());
    char buffer[8];
    Writer failing;
    failing.hooks = &test::kFailingHooks;
    failing.buffer = buffer;
    failing.capacity = sizeof buffer;
    GraphCounts counts;
    EXPECT_EQ(write_call_graph(counts, arena_allocator(arena), t.view(), t.roots, 2, names, 2, failing),
              ErrorCode::NoSpaceLeft);
    arena_deinit(arena);
  }
}

}  // namespace
}  // namespace vesk
