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

// Runs the JSON and outline writers into a SinkWriter and compares the result with an exact string
// or takes it back to the source bytes. Each helper makes its own sink, whose text() flushes what
// is still in the buffer before returning everything drained. The drained text sits in one static
// string that a new SinkWriter clears, so a sink must be read before the next one is made. For
// documents, rebuild_file reverses the dump: parent indices become child lists, rebuild joins gaps
// with leaf texts, and bytes_of maps decoded characters to bytes. Tests needing a parse tree are
// built only with VESK_HAVE_GRAMMAR_TABLES.
std::string json_string(std::string_view text) {
  SinkWriter sink;
  EXPECT_EQ(write_json_string(sink.writer, text), ErrorCode::Ok);
  return sink.text();
}

// The bytes a JSON string of the dump stands for: every character it
// decodes to is one byte (the writer escapes each byte above 0x7E on its own).
std::string bytes_of(const nlohmann::json& string) {
  std::string utf8 = string.get<std::string>();
  std::string bytes;
  for (size_t i = 0; i < utf8.size(); ++i) {
    auto b = static_cast<unsigned char>(utf8[i]);
    if (b < 0x80) {
      bytes += static_cast<char>(b);
    } else {
      // U+0080..U+00FF: two bytes 110000xx 10xxxxxx.
      EXPECT_TRUE((b & 0xFE) == 0xC2 && i + 1 < utf8.size()) << "not one byte per character";
      // For C3 83 this gives (3 << 6) | 3 = 0xC3. The ++i consumes the continuation byte, so the
      // loop's own step lands on the next character.
      bytes += static_cast<char>(((b & 0x03) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
    }
  }
  return bytes;
}

TEST(WriteJsonString, EscapesByteByByte) {
  // The text is a std::string, built with an explicit length where needed, so that the row with a
  // NUL keeps all five bytes. The literal "a\xFF" "b\xC3" is split because b is a hex digit and
  // would otherwise join the escape.
  struct Row {
    std::string text;
    std::string json;
  } rows[] = {
      {"", "\"\""},
      {"plain text ~ /", "\"plain text ~ /\""},
      {"tab\tline\nreturn\r", "\"tab\\tline\\nreturn\\r\""},
      {"quote \" back \\", "\"quote \\\" back \\\\\""},
      {std::string("\x01\x08\x0b\x0c\x1f\x7f", 6), "\"\\u0001\\u0008\\u000b\\u000c\\u001f\\u007f\""},
      {std::string("nul\0x", 5), "\"nul\\u0000x\""},
      {"\xC3\xA9t\xC3\xA9", "\"\\u00c3\\u00a9t\\u00c3\\u00a9\""},                          // two-byte UTF-8
      {"\xE2\x82\xAC", "\"\\u00e2\\u0082\\u00ac\""},                                       // three bytes
      {"\xF0\x9F\x98\x80", "\"\\u00f0\\u009f\\u0098\\u0080\""},                            // four bytes
      {"a\xFF" "b\xC3", "\"a\\u00ffb\\u00c3\""},                                           // invalid UTF-8
      {"\xC0\xAF\xED\xA0\x80", "\"\\u00c0\\u00af\\u00ed\\u00a0\\u0080\""},                 // overlong, surrogate
  };
  for (const Row& row : rows) {
    std::string json = json_string(row.text);
    EXPECT_EQ(json, row.json);
    nlohmann::json parsed;
    EXPECT_NO_THROW(parsed = nlohmann::json::parse(json)) << json;
    // The round trip checks the meaning as well as the spelling: a typing error in an expected
    // string cannot hide a lost byte.
    EXPECT_EQ(bytes_of(parsed), row.text) << json;
  }
}

TEST(WriteJsonString, EveryByteValueComesBackFromPlainAscii) {
  std::string all;
  // The counter is an int so that it can reach 256; an unsigned char would wrap from 255 to 0 and
  // never end the loop.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  std::string json = json_string(all);
  // Works whether char is signed or not: a byte above 0x7F fails the lower bound if negative and
  // the upper bound if positive. The cast makes a failure print a number.
  for (char c : json) EXPECT_TRUE(c >= 0x20 && c <= 0x7E) << int(static_cast<unsigned char>(c));
  EXPECT_EQ(bytes_of(nlohmann::json::parse(json)), all);
}

TEST(WriteJsonString, WriteErrorIsReturned) {
  Writer writer;
  // Only the hooks are set, so the four characters have to go to the drain, whose NoSpaceLeft must
  // come back unchanged.
  writer.hooks = &kFailingHooks;
  EXPECT_EQ(write_json_string(writer, "text"), ErrorCode::NoSpaceLeft);
}

#ifdef VESK_HAVE_GRAMMAR_TABLES

// Owns the text, parser and tree together. Nodes refer to the tree and offsets refer to this text,
// so what root() returns must not outlive the object. It must not be copied either, since the
// destructor deletes both handles.
struct ParsedText {
  std::string text;
  TSParser* parser = nullptr;
  TSTree* tree = nullptr;
  explicit ParsedText(std::string source) : text(std::move(source)) {
    parser = ts_parser_new();
    ts_parser_set_language(parser, tree_sitter_zuze());
    // The null argument means there is no earlier tree to reuse. The length is passed explicitly,
    // so a NUL inside the text does not end the source.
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
  // A node with "t" is a leaf and ends the recursion, even when its text is empty.
  if (node.contains("t")) return bytes_of(node["t"]);
  std::string text;
  const auto& kids = children[index];
  // Runs one past the last child because n children have n + 1 gaps, the last one after the final
  // child. Empty gaps have no key: for "1 +  2" only "1" (one space) and "2" (two spaces) are
  // present.
  for (size_t j = 0; j <= kids.size(); ++j) {
    std::string key = std::to_string(j);
    if (node.contains("g") && node["g"].contains(key)) text += bytes_of(node["g"][key]);
    if (j < kids.size()) text += rebuild(nodes, kids[j], children);
  }
  return text;
}

std::string rebuild_file(const nlohmann::json& document) {
  const nlohmann::json& nodes = document["nodes"];
  std::vector<std::vector<size_t>> children(nodes.size());
  // Node 0 is the root and has no "p", so the walk starts at 1. Preorder numbering means that
  // pushing by rising index leaves each child list in source order.
  for (size_t i = 1; i < nodes.size(); ++i) children[nodes[i]["p"].get<size_t>()].push_back(i);
  return bytes_of(document["head"]) + rebuild(nodes, 0, children) + bytes_of(document["tail"]);
}

TEST(DumpDocument, EmptyFileHasOneRootNode) {
  std::string json = dump_document("e.zuze", "");
  // Compared as raw text, which pins the field order, the closing line feed and the empty "t" that
  // makes the lone root a leaf.
  EXPECT_EQ(json,
            "{\"format\":\"vesk-dump/1\",\"file\":\"e.zuze\",\"bytes\":0,\"error\":false,\"head\":\"\",\"tail\":\"\","
            "\"nodes\":[{\"k\":\"source_file\",\"n\":1,\"s\":0,\"e\":0,\"t\":\"\"}]}\n");
}

TEST(DumpDocument, NodesInPreorderWithGaps) {
  std::string json = dump_document("a.zuze", "see 1 +  2\n");
  nlohmann::json document = nlohmann::json::parse(json);
  // The first line feed being the last byte proves that there is no other.
  EXPECT_EQ(json.find('\n'), json.size() - 1);  // one line
  const auto& nodes = document["nodes"];
  ASSERT_EQ(nodes.size(), 7u);
  EXPECT_EQ(nodes[0]["k"], "source_file");
  EXPECT_EQ(nodes[1]["k"], "see_statement");
  EXPECT_EQ(nodes[1]["p"], 0);
  EXPECT_EQ(nodes[2]["k"], "see");
  // The keyword is an anonymous node, and the "n" key is left out for it rather than written as 0.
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
      "see 'caf\xC3\xA9 \xFF\x01' # \xE2\x82\xAC\n",  // bytes above 0x7E and control bytes
  };
  for (const std::string& text : texts) {
    std::string json = dump_document("f.zuze", text);
    nlohmann::json document = nlohmann::json::parse(json);
    EXPECT_EQ(rebuild_file(document), text) << text;
    // The size counts bytes, not characters, so the rows with two-byte letters would differ if
    // characters were counted.
    EXPECT_EQ(document["bytes"], text.size());
  }
}

// A file holding every byte value, between lines of a program: the document
// is plain ASCII on one line and gives back the file byte for byte.
TEST(DumpDocument, RebuildsAFileOfEveryByteValue) {
  std::string text = "see 1\n";
  for (int b = 0; b < 256; ++b) text += static_cast<char>(b);
  text += "\nsee \"\xC3\xA9\"\n";
  std::string json = dump_document("all.zuze", text);
  EXPECT_EQ(json.find('\n'), json.size() - 1);
  // The bound i + 1 leaves out the final line feed, which lies below 0x20.
  for (size_t i = 0; i + 1 < json.size(); ++i) EXPECT_TRUE(json[i] >= 0x20 && json[i] <= 0x7E) << i;
  nlohmann::json document = nlohmann::json::parse(json);
  EXPECT_EQ(rebuild_file(document), text);
  EXPECT_EQ(document["bytes"], text.size());
}

TEST(DumpDocument, ErrorTreesAreMarked) {
  nlohmann::json document = nlohmann::json::parse(dump_document("bad.zuze", "try x done"));
  EXPECT_EQ(document["error"], true);
  bool marked = false;
  // One marked node is enough; which one it is depends on how the parser recovers.
  for (const auto& node : document["nodes"]) marked = marked || node.contains("x");
  EXPECT_TRUE(marked);
}

TEST(DumpDocument, PathIsAJsonString) {
  std::string json = dump_document("dir\\\xC3\xA9.zuze", "x");
  // The path is escaped like any text: the backslash is doubled, and the two bytes of the accented
  // letter become two separate escapes.
  EXPECT_NE(json.find("\"file\":\"dir\\\\\\u00c3\\u00a9.zuze\""), std::string::npos) << json;
  EXPECT_EQ(bytes_of(nlohmann::json::parse(json)["file"]), "dir\\\xC3\xA9.zuze");
}

TEST(DumpDocument, DeepNestingDoesNotExhaustTheStack) {
  // 200005 bytes with one tree level or more per bracket; a writer calling itself for each level
  // would need 100000 frames.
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
  // The line feed comes out as a single backslash, which keeps each node on one line, and inner
  // quotes are not escaped. The two outer nodes show no text although theirs is only nine bytes.
  EXPECT_EQ(outline("see 'a\nb'"),
            "source_file\n"
            "  see_statement\n"
            "    see  'see'\n"
            "    string  ''a\\b''\n"
            "      '  '''\n"
            "      '  '''\n");
}

TEST(TreeOutline, FortyBytesPrintTheTextFortyOneDoNot) {
  // 1 + 39 = 40 bytes, the longest text still printed; one more byte drops the text and the two
  // spaces before it.
  std::string forty = "x" + std::string(39, 'y');
  std::string forty_one = forty + "z";
  EXPECT_EQ(outline(forty), "source_file\n  expression_statement\n    identifier  '" + forty + "'\n");
  EXPECT_EQ(outline(forty_one), "source_file\n  expression_statement\n    identifier\n");
}

#endif  // VESK_HAVE_GRAMMAR_TABLES

}  // namespace
}  // namespace vesk
