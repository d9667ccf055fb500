// Syntax-tree dumps: JSON strings, the "vesk-dump/1" document (parsed back and
// checked to rebuild the file byte for byte) and the text outline.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>
#include <vector>

#include "front/front.h"
#include "reports/dump.h"
#include "sink_writer.h"

namespace vesk {
namespace {

using test::kFailingHooks;
using test::SinkWriter;

std::string json_string(std::string_view text) {
  SinkWriter sink;
  EXPECT_EQ(write_json_string(sink.writer, text), ErrorCode::Ok);
  return sink.text();
}

TEST(WriteJsonString, EscapesAndPassesThrough) {
  struct Row {
    std::string text;
    std::string json;
  } rows[] = {
      {"", "\"\""},
      {"plain text", "\"plain text\""},
      {"tab\tline\nreturn\r", "\"tab\\tline\\nreturn\\r\""},
      {"quote \" back \\", "\"quote \\\" back \\\\\""},
      {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\\u007f\""},
      {std::string("nul\0x", 5), "\"nul\\u0000x\""},
      {"\xC3\xA9t\xC3\xA9", "\"\xC3\xA9t\xC3\xA9\""},                      // valid UTF-8 passes through
      {"\xE2\x82\xAC \xF0\x9F\x98\x80", "\"\xE2\x82\xAC \xF0\x9F\x98\x80\""},  // three and four bytes
      {"a\xFF" "b", "\"a\\ufffdb\""},                                        // invalid byte
      {"\xC3", "\"\\ufffd\""},                                               // cut sequence
      {"\xC0\xAF", "\"\\ufffd\\ufffd\""},                                    // overlong form
      {"\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\""},                         // surrogate
      {"\xF4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},              // above U+10FFFF
  };
  for (const Row& row : rows) {
    std::string json = json_string(row.text);
    EXPECT_EQ(json, row.json);
    EXPECT_NO_THROW({ auto parsed = nlohmann::json::parse(json); (void)parsed; }) << json;
  }
}

TEST(WriteJsonString, EveryByteValueGivesParsableJson) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  nlohmann::json parsed = nlohmann::json::parse(json_string(all));
  std::string back = parsed.get<std::string>();
  EXPECT_EQ(back.substr(0, 128), all.substr(0, 128));
}

TEST(WriteJsonString, WriteErrorIsReturned) {
  Writer writer;
  writer.hooks = &kFailingHooks;
  EXPECT_EQ(write_json_string(writer, "text"), ErrorCode::NoSpaceLeft);
}

#ifdef VESK_HAVE_GRAMMAR_TABLES

struct ParsedText {
  std::string text;
  TSParser* parser = nullptr;
  TSTree* tree = nullptr;
  explicit ParsedText(std::string source) : text(std::move(source)) {
    parser = ts_parser_new();
    ts_parser_set_language(parser, tree_sitter_zuze());
    tree = ts_parser_parse_string(parser, nullptr, text.data(), static_cast<uint32_t>(text.size()));
  }
  ~ParsedText() {
    ts_tree_delete(tree);
    ts_parser_delete(parser);
  }
  SourceNode root() const { return {ts_tree_root_node(tree), text}; }
};

std::string dump_document(const std::string& path, const std::string& text) {
  ParsedText parsed(text);
  SinkWriter sink;
  EXPECT_EQ(write_dump_document(sink.writer, path, parsed.text, parsed.tree), ErrorCode::Ok);
  return sink.text();
}

// The text of node `index` rebuilt from its gaps and its children's texts.
std::string rebuild(const nlohmann::json& nodes, size_t index, const std::vector<std::vector<size_t>>& children) {
  const nlohmann::json& node = nodes[index];
  if (node.contains("t")) return node["t"].get<std::string>();
  std::string text;
  const auto& kids = children[index];
  for (size_t j = 0; j <= kids.size(); ++j) {
    std::string key = std::to_string(j);
    if (node.contains("g") && node["g"].contains(key)) text += node["g"][key].get<std::string>();
    if (j < kids.size()) text += rebuild(nodes, kids[j], children);
  }
  return text;
}

std::string rebuild_file(const nlohmann::json& document) {
  const nlohmann::json& nodes = document["nodes"];
  std::vector<std::vector<size_t>> children(nodes.size());
  for (size_t i = 1; i < nodes.size(); ++i) children[nodes[i]["p"].get<size_t>()].push_back(i);
  return document["head"].get<std::string>() + rebuild(nodes, 0, children) + document["tail"].get<std::string>();
}

TEST(DumpDocument, EmptyFileHasOneRootNode) {
  std::string json = dump_document("e.zuze", "");
  EXPECT_EQ(json,
            "{\"format\":\"vesk-dump/1\",\"file\":\"e.zuze\",\"bytes\":0,\"error\":false,\"head\":\"\",\"tail\":\"\","
            "\"nodes\":[{\"k\":\"source_file\",\"n\":1,\"s\":0,\"e\":0,\"t\":\"\"}]}\n");
}

TEST(DumpDocument, NodesInPreorderWithGaps) {
  std::string json = dump_document("a.zuze", "see 1 +  2\n");
  nlohmann::json document = nlohmann::json::parse(json);
  EXPECT_EQ(json.find('\n'), json.size() - 1);  // one line
  const auto& nodes = document["nodes"];
  ASSERT_EQ(nodes.size(), 7u);
  EXPECT_EQ(nodes[0]["k"], "source_file");
  EXPECT_EQ(nodes[1]["k"], "see_statement");
  EXPECT_EQ(nodes[1]["p"], 0);
  EXPECT_EQ(nodes[2]["k"], "see");
  EXPECT_FALSE(nodes[2].contains("n"));
  EXPECT_EQ(nodes[2]["t"], "see");
  EXPECT_EQ(nodes[3]["k"], "binary_expression");
  EXPECT_EQ(nodes[3]["g"], nlohmann::json::parse(R"({"1":" ","2":"  "})"));
  EXPECT_EQ(nodes[1]["g"], nlohmann::json::parse(R"({"1":" "})"));
  EXPECT_EQ(nodes[6]["k"], "number");
  EXPECT_EQ(nodes[6]["p"], 3);
  EXPECT_EQ(document["error"], false);
}

TEST(DumpDocument, RebuildsTheFileByteForByte) {
  const std::string texts[] = {
      "\n\n  see 'x'  # c\n\n",
      "func f x, y\n\treturn x + y\nend\r\n",
      "class A from B\n  x = [1, 2, 'k' = :v]\n  func m() { see self.x }\nendclass\n",
      "see \"\xC3\xA9t\xC3\xA9\" /* block\ncomment */ ; see 1\n",
      "if x see 1 but y see 2 else see 3 ok",
      "see (1 +",  // errors
      "while x\n",
  };
  for (const std::string& text : texts) {
    std::string json = dump_document("f.zuze", text);
    nlohmann::json document = nlohmann::json::parse(json);
    EXPECT_EQ(rebuild_file(document), text) << text;
    EXPECT_EQ(document["bytes"], text.size());
  }
}

TEST(DumpDocument, ErrorTreesAreMarked) {
  nlohmann::json document = nlohmann::json::parse(dump_document("bad.zuze", "try x done"));
  EXPECT_EQ(document["error"], true);
  bool marked = false;
  for (const auto& node : document["nodes"]) marked = marked || node.contains("x");
  EXPECT_TRUE(marked);
}

TEST(DumpDocument, PathIsAJsonString) {
  nlohmann::json document = nlohmann::json::parse(dump_document("dir\\\xC3\xA9.zuze", "x"));
  EXPECT_EQ(document["file"], "dir\\\xC3\xA9.zuze");
}

TEST(DumpDocument, DeepNestingDoesNotExhaustTheStack) {
  std::string text = "see " + std::string(100000, '(') + "1" + std::string(100000, ')');
  std::string json = dump_document("deep.zuze", text);
  // Validated without building a document: a 100000-deep document tree is
  // slow to build and tear down, and only validity is asked here.
  EXPECT_TRUE(nlohmann::json::accept(json));
}

std::string outline(const std::string& text) {
  ParsedText parsed(text);
  SinkWriter sink;
  EXPECT_EQ(print_tree_outline(parsed.root(), 0, sink.writer, parsed.text), ErrorCode::Ok);
  return sink.text();
}

TEST(TreeOutline, IndentsAndQuotesShortTexts) {
  EXPECT_EQ(outline("see 'a\nb'"),
            "source_file\n"
            "  see_statement\n"
            "    see  'see'\n"
            "    string  ''a\\b''\n"
            "      '  '''\n"
            "      '  '''\n");
}

TEST(TreeOutline, FortyBytesPrintTheTextFortyOneDoNot) {
  std::string forty = "x" + std::string(39, 'y');
  std::string forty_one = forty + "z";
  EXPECT_EQ(outline(forty), "source_file\n  expression_statement\n    identifier  '" + forty + "'\n");
  EXPECT_EQ(outline(forty_one), "source_file\n  expression_statement\n    identifier\n");
}

#endif  // VESK_HAVE_GRAMMAR_TABLES

}  // namespace
}  // namespace vesk
