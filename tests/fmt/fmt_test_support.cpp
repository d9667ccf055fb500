/*
 * Turns source text into strings that tests can compare: a one-line print of the lowered tree, or
 * the canonical text with its error and detail. Lowering runs on the caller's thread with the
 * arena and parser of a FmtLowering, whose nodes are valid only while that object lives.
 * Formatting makes its own arena and parser on a thread with a larger stack and copies its results
 * out before releasing them. Both clear the shared error detail before they work and read it
 * straight afterwards. expect_lowered joins the two paths, checking the tree first and the
 * formatted text second.
 */
#include "fmt_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "fmt/fmt_command.h"
#include "platform/stack_thread.h"

#include "front/parse_source.h"
#include "front/vantra/vantra.h"
#include "grammar/language.h"
#include "platform/page_allocator.h"

namespace vesk::test {

namespace {

// The formatter compiles each file and its canonical text to compare them;
// the compile reads files through the front end the executable installs.
class FrontEnd : public ::testing::Environment {
 public:
  void SetUp() override { install_vantra_front_end(); }
};
// The initializer registers the environment before main runs the tests. GoogleTest takes ownership
// of the object, so nothing here deletes it.
[[maybe_unused]] ::testing::Environment* const front_end = ::testing::AddGlobalTestEnvironment(new FrontEnd);

// Opens the parenthesis before the first field and writes a comma before later ones; `any` then
// tells print_fmt_tree whether there is one to close.
void add_field(std::string& out, bool& any, const char* name, const std::string& value) {
  out += any ? ", " : "(";
  any = true;
  out += name;
  out += "=";
  out += value;
}

std::string dotted(const DottedName& name) {
  std::string s;
  for (uint32_t i = 0; i < name.count; ++i) {
    if (i) s += ".";
    s += name.parts[i].view();
  }
  return s;
}

}  // namespace

// A null list prints as "[]", just like an empty one. print_fmt_tree keeps the two apart by
// leaving a null list field out altogether.
std::string print_fmt_list(const FmtNodeList* list) {
  std::string s = "[";
  for (uint32_t i = 0; list != nullptr && i < list->count; ++i) {
    if (i) s += ", ";
    s += print_fmt_tree((*list)[i]);
  }
  return s + "]";
}

// Fields print in the fixed order of the code below, on which the expected strings of the tests
// depend. A `bin` node with op "+", left id "a" and right num "1" gives bin(op=+, left=id:a,
// right=num:1). It recurses with each level of nesting, so very deep trees need lower_tree
// instead.
std::string print_fmt_tree(const FmtNode* n) {
  if (n == nullptr) return "null";
  std::string out(fmt_kind_name(n->kind));
  bool any = false;
  bool leaf = n->is(FmtKind::id) || n->is(FmtKind::num) || n->is(FmtKind::str) || n->is(FmtKind::sym) ||
              n->is(FmtKind::comment) || n->is(FmtKind::scanner) || n->is(FmtKind::self_);
  // The short form has no room for a trailing comment, so a leaf that carries one takes the long
  // form: id(text=a, trail=comment:c).
  if (leaf && n->trailing_comment == nullptr) return out + ":" + std::string(n->text.view());
  if (!n->text.empty()) add_field(out, any, "text", std::string(n->text.view()));
  if (!n->name.empty()) add_field(out, any, "name", std::string(n->name.view()));
  if (!n->type_name.empty()) add_field(out, any, "type", std::string(n->type_name.view()));
  if (!n->op.empty()) add_field(out, any, "op", std::string(n->op.view()));
  if (n->path.count) add_field(out, any, "path", dotted(n->path));
  if (n->parent_path.count) add_field(out, any, "parent", dotted(n->parent_path));
  if (n->by_ref) add_field(out, any, "by_ref", "1");
  if (n->for_in) add_field(out, any, "for_in", "1");
  if (n->new_from) add_field(out, any, "from", "1");
  // Printed for false as well as true, unlike the flags above, since the kind name alone doesn't
  // tell the two apart.
  if (n->is(FmtKind::bool_)) add_field(out, any, "value", n->bool_value ? "1" : "0");
  const struct {
    const char* name;
    const FmtNode* node;
  } pointers[] = {{"value", n->value},       {"left", n->left},         {"right", n->right},
                  {"start", n->start},       {"limit", n->limit},       {"step", n->step},
                  {"cond", n->cond},         {"callee", n->callee},     {"object", n->object},
                  {"member", n->member_name}, {"subscript", n->subscript}, {"key", n->key},
                  {"pair_value", n->pair_value}, {"subject", n->subject}, {"file", n->file_literal},
                  {"catch", n->catch_part}};
  for (const auto& p : pointers) {
    if (p.node != nullptr) add_field(out, any, p.name, print_fmt_tree(p.node));
  }
  const struct {
    const char* name;
    const FmtNodeList* list;
  } lists[] = {{"params", n->params}, {"then", n->then_body},     {"elifs", n->elifs},      {"on", n->on_values},
               {"args", n->args},     {"body", n->body},          {"cases", n->cases},      {"else", n->else_body},
               {"finally", n->finally_body}, {"other", n->other_body}};
  for (const auto& l : lists) {
    if (l.list != nullptr) add_field(out, any, l.name, print_fmt_list(l.list));
  }
  // Kept out of the pointer table so that it comes last, after the lists.
  if (n->trailing_comment != nullptr) add_field(out, any, "trail", print_fmt_tree(n->trailing_comment));
  if (any) out += ")";
  return out;
}

FmtLowering::FmtLowering() : arena_(make_arena(page_allocator())), parser_(ts_parser_new()) {
  ts_parser_set_language(parser_, tree_sitter_zuze());
}

// The parser is not in the arena and needs its own delete. Nodes obtained through lower_tree are
// gone after this.
FmtLowering::~FmtLowering() {
  ts_parser_delete(parser_);
  arena_deinit(arena_);
}

namespace {

// Parses, lifts and lowers; "no tree" or "parse error" in `*problem` when
// the text does not get that far.
ErrorCode parse_and_lower(AllocatorRef arena, TSParser* parser, std::string_view text, bool dialect, FmtNode** file,
                          const char** problem) {
  *problem = nullptr;
  ParsedSource parsed = parse_zuze_source(arena, parser, text, dialect);
  if (!parsed.parsed) {
    *problem = "no tree";
    return ErrorCode::Ok;
  }
  // Tree-sitter recovers from syntax errors and still returns a tree, so having one doesn't mean
  // that the text parsed. The tree is not arena memory, hence the delete on each way out.
  if (ts_node_has_error(ts_tree_root_node(parsed.tree))) {
    ts_tree_delete(parsed.tree);
    *problem = "parse error";
    return ErrorCode::Ok;
  }
  ParsedSource lifted = lift_within_using(arena, parser, parsed, dialect);
  // The positions in the lifted tree must index the text passed along with it. A lift that changed
  // the length, say from 10 bytes to 14, makes the lifted text the source; with equal lengths the
  // caller's text is used. The spans below are built only when the source is the lifted text
  // itself.
  std::string_view source = lifted.text.size() != text.size() ? lifted.text : text;
  set_fmt_error_detail("");
  InsertedSpans inserted;
  if (source.data() == lifted.text.data()) {
    if (ErrorCode err = make_inserted_spans(arena, lifted.positions, lifted.position_count, &inserted);
        err != ErrorCode::Ok) {
      ts_tree_delete(lifted.tree);
      return err;
    }
  }
  ErrorCode err = lower_file(arena, parser, ts_tree_root_node(lifted.tree), source, dialect, file, &inserted);
  ts_tree_delete(lifted.tree);
  return err;
}

}  // namespace

// A `problem` is tested before `err`, because it comes with ErrorCode::Ok and a null file. Only
// the file's body is printed, without the `file` node around it.
std::string FmtLowering::lower(std::string_view text, bool dialect) {
  FmtNode* file = nullptr;
  const char* problem = nullptr;
  ErrorCode err = parse_and_lower(arena(), parser_, text, dialect, &file, &problem);
  if (problem != nullptr) return problem;
  if (err != ErrorCode::Ok) {
    std::string s = "error " + std::string(error_name(err));
    if (!fmt_error_detail().empty()) s += ": " + std::string(fmt_error_detail());
    return s;
  }
  return print_fmt_list(file->body);
}

// Text that gives no tree or has a parse error comes back as Unexpected, with `*file` left as the
// caller had it.
ErrorCode FmtLowering::lower_tree(std::string_view text, FmtNode** file) {
  const char* problem = nullptr;
  ErrorCode err = parse_and_lower(arena(), parser_, text, false, file, &problem);
  return problem != nullptr ? ErrorCode::Unexpected : err;
}

// The syntax tree is copied into the arena and the parser's tree deleted before `change` runs, so
// `change` works on the copy alone. Parse errors are not turned away here, unlike in `lower`.
std::string FmtLowering::lower_changed(std::string_view text,
                                       const std::function<void(PlainSyntaxNode* root)>& change) {
  ParsedSource parsed = parse_zuze_source(arena(), parser_, text, false);
  if (!parsed.parsed) return "no tree";
  PlainSyntaxNode* root = nullptr;
  ErrorCode err = copy_syntax_tree(arena(), ts_tree_root_node(parsed.tree), text, 0, &root);
  ts_tree_delete(parsed.tree);
  if (err != ErrorCode::Ok) return "copy failed";
  change(root);
  LineTable lines;
  if (build_line_table(arena(), text, &lines) != ErrorCode::Ok) return "no memory";
  FmtLoweringContext ctx = make_lowering_context(arena(), parser_, text, lines, false);
  set_fmt_error_detail("");
  LoweredList out{};
  err = lower_node(ctx, children_from(root, 0), false, &out);
  if (err != ErrorCode::Ok) {
    std::string s = "error " + std::string(error_name(err));
    if (!fmt_error_detail().empty()) s += ": " + std::string(fmt_error_detail());
    return s;
  }
  return print_fmt_list(&out.nodes);
}

// The array holds just the pointers and no count, so a caller that puts it into a node must set
// the matching count itself.
PlainSyntaxNode** FmtLowering::node_array(std::initializer_list<PlainSyntaxNode*> nodes) {
  auto** items = static_cast<PlainSyntaxNode**>(arena().alloc(nodes.size() * sizeof(PlainSyntaxNode*), 3));
  size_t i = 0;
  for (PlainSyntaxNode* n : nodes) items[i++] = n;
  return items;
}

// A fresh FmtLowering per case keeps one case's nodes and parser state away from the next.
void expect_lowered(const LowerCase* cases, size_t count, bool dialect) {
  for (size_t i = 0; i < count; ++i) {
    FmtLowering lowering;
    std::string tree = lowering.lower(cases[i].source, dialect);
    EXPECT_EQ(tree, cases[i].tree) << cases[i].title;
    // With position 0, rfind matches only at the very start. A case whose lowering fails ends
    // here, as there is no tree to format.
    if (tree.rfind("error ", 0) == 0) continue;
    if (cases[i].refused == nullptr) {
      expect_formats_to_fixed_point(cases[i].source, dialect, cases[i].title);
      continue;
    }
    // The made-up file name serves to give the dialect through its extension.
    Formatted once = format(cases[i].source, dialect ? "a.vesk" : "a.zuze");
    EXPECT_EQ(once.error, ErrorCode::Unprintable) << cases[i].title;
    EXPECT_EQ(once.detail, cases[i].refused) << cases[i].title;
  }
}

namespace {

// Carries the arguments in and the result out through the single pointer a thread function gets.
// The views are not copies, so the caller's text must last until the job is done.
struct FormatJob {
  std::string_view text;
  std::string_view path;
  uint64_t output_limit;
  Formatted result;
};

void format_job(void* context) {
  auto* job = static_cast<FormatJob*>(context);
  Arena arena = make_arena(page_allocator());
  TSParser* parser = ts_parser_new();
  ts_parser_set_language(parser, tree_sitter_zuze());
  set_fmt_error_detail({});
  FmtOutcome outcome = format_source_text(arena_allocator(arena), parser, job->text, job->path, job->output_limit);
  // Copied into strings while the arena is still there, because the canonical text may lie in it.
  job->result = {outcome.error, outcome.parse_failed, std::string(outcome.canonical), std::string(fmt_error_detail())};
  ts_parser_delete(parser);
  arena_deinit(arena);
}

// Binary mode keeps line endings as they are, since golden texts are compared byte by byte. A file
// that can't be opened reads as empty.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

}  // namespace

// EXPECT and not ASSERT, which can't be used in a function that returns a value. The job lives on
// this stack frame and is read as soon as the call returns.
Formatted format(std::string_view text, std::string_view path, uint64_t output_limit) {
  FormatJob job{text, path, output_limit, {}};
  EXPECT_TRUE(run_on_stack_thread(kFmtThreadStack, format_job, &job));
  return job.result;
}

void expect_fixed_point(std::string_view text, std::string_view path, std::string_view label) {
  Formatted again = format(text, path);
  EXPECT_EQ(again.error, ErrorCode::Ok) << label << ": " << text << "\ndetail: " << again.detail;
  EXPECT_EQ(again.text, text) << label << ": not a fixed point";
}

// The second pass runs only when the first one succeeded, so a failed format isn't reported again
// as a missing fixed point.
void expect_formats_to_fixed_point(std::string_view source, bool dialect, std::string_view label) {
  std::string_view path = dialect ? "a.vesk" : "a.zuze";
  Formatted once = format(source, path);
  EXPECT_EQ(once.error, ErrorCode::Ok) << label << ": " << source << "\ndetail: " << once.detail;
  if (once.error == ErrorCode::Ok) expect_fixed_point(once.text, path, label);
}

std::vector<GoldenFile> golden_files() {
  namespace fs = std::filesystem;
  const std::string canonical_mark = ".canonical";
  std::vector<GoldenFile> goldens;
  std::vector<std::string> canonical_names;
  for (const fs::directory_entry& entry : fs::directory_iterator(VESK_FMT_GOLDEN_DIR)) {
    fs::path file = entry.path();
    std::string stem = file.stem().string();
    // The stem drops only the last extension: "x.canonical.zuze" gives "x.canonical", which is
    // noted and skipped, while "x.zuze" gives "x" and looks for the twin "x.canonical.zuze". Any
    // other entry in the folder counts as an input and needs a twin.
    if (stem.size() > canonical_mark.size() && stem.ends_with(canonical_mark)) {
      canonical_names.push_back(file.filename().string());
      continue;
    }
    fs::path twin = file.parent_path() / (stem + canonical_mark + file.extension().string());
    EXPECT_TRUE(fs::exists(twin)) << file << " has no canonical text";
    goldens.push_back({file.filename().string(), read_file(file), read_file(twin)});
  }
  // Every canonical text belongs to an input.
  EXPECT_EQ(canonical_names.size(), goldens.size());
  // A directory iterator gives entries in no specified order, so sorting makes the order of the
  // tests repeatable.
  std::sort(goldens.begin(), goldens.end(), [](const GoldenFile& a, const GoldenFile& b) { return a.path < b.path; });
  return goldens;
}

}  // namespace vesk::test
