// The formatter's document tree.
//
// The formatter never prints from the syntax tree: each file is lowered into
// a tree of `FmtNode` records, reshaped by the regrouping and comment passes
// and printed from there. One fixed-shape record serves every kind; a field
// a kind does not use stays empty. Everything in the tree (nodes, lists,
// texts the formatter builds) lives in the file's arena and is freed with it
// in one step; the passes move pointers between lists, never copy nodes.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/allocator.h"
#include "platform/errors.h"

namespace vesk {

// Every recursive stage of the formatter stops past this many levels of
// nesting with `TooDeep` and the detail `kFmtTooDeepDetail`: 60,000 levels
// still format.
constexpr uint32_t FORMAT_DEPTH_LIMIT = 60000;
constexpr std::string_view kFmtTooDeepDetail = "nested deeper than 60,000 levels";

// The detail of the last formatter error, printed after its name: empty at
// the start of each file, set by the stage that fails (`kFmtTooDeepDetail`,
// the parser's message, a node kind's or syntax node type's name). The text
// must outlive the file (constants and grammar names do). Only the formatter
// thread reads or writes it.
std::string_view fmt_error_detail();
void set_fmt_error_detail(std::string_view detail);

// Sets the detail to `kFmtTooDeepDetail` and gives `TooDeep`.
ErrorCode fmt_too_deep();

// The 49 kinds: enumerator, name printed by `fmt_kind_name`. The order is the
// kinds' values (0 to 48).
#define VESK_FMT_KINDS(X) \
  X(file, "file")         \
  X(package, "package")   \
  X(class_, "class")      \
  X(private_, "private")  \
  X(func, "func")         \
  X(param, "param")       \
  X(expr, "expr")         \
  X(ret, "ret")           \
  X(say, "say")           \
  X(see, "see")           \
  X(give, "give")         \
  X(if_, "if_")           \
  X(elif, "elif")         \
  X(while_, "while_")     \
  X(for_, "for_")         \
  X(dowhile, "dowhile")   \
  X(switch_, "switch_")   \
  X(case_, "case")        \
  X(try_, "try_")         \
  X(catch_, "catch_")     \
  X(load, "load")         \
  X(import, "import")     \
  X(exit, "exit")         \
  X(loop, "loop")         \
  X(bye, "bye")           \
  X(scanner, "scanner")   \
  X(comment, "comment")   \
  X(assign, "assign")     \
  X(bin, "bin")           \
  X(un, "un")             \
  X(post, "post")         \
  X(call, "call")         \
  X(callkw, "callkw")     \
  X(member, "member")     \
  X(index, "index")       \
  X(brace, "brace")       \
  X(new_, "new")          \
  X(lambda, "lambda")     \
  X(paren, "paren")       \
  X(list, "list")         \
  X(pair, "pair")         \
  X(id, "id")             \
  X(num, "num")           \
  X(str, "str")           \
  X(sym, "sym")           \
  X(self_, "self_")       \
  X(super_, "super_")     \
  X(bool_, "bool_")       \
  X(null_, "null_")

enum class FmtKind : uint8_t {
#define VESK_FMT_KIND_ENUM(e, name) e,
  VESK_FMT_KINDS(VESK_FMT_KIND_ENUM)
#undef VESK_FMT_KIND_ENUM
};

#define VESK_FMT_KIND_COUNT(e, name) +1
constexpr uint32_t kFmtKindCount = 0 VESK_FMT_KINDS(VESK_FMT_KIND_COUNT);
#undef VESK_FMT_KIND_COUNT
static_assert(kFmtKindCount == 49, "the document tree has 49 kinds");

// The name of a kind byte: its low 6 bits index the table; the values 49 to
// 63, which no node carries, give "file".
std::string_view fmt_kind_name(uint8_t kind);
inline std::string_view fmt_kind_name(FmtKind kind) { return fmt_kind_name(static_cast<uint8_t>(kind)); }

// Group tests used by the passes and the printer.
// `package`, `class`, `func`.
bool is_fmt_declaration_kind(FmtKind kind);
// `file`, `package`, `class`: the nodes whose `body` the regrouping rebuilds.
bool is_fmt_container_kind(FmtKind kind);
// Every statement kind but `comment` (values 1-4, 6-11, 13-16, 18, 20-25).
bool is_fmt_statement_end_kind(FmtKind kind);
// `assign` to `null_` (values 27-48).
bool is_fmt_expression_kind(FmtKind kind);

// A byte text that does not own its bytes: it points into the file's source
// text, into a text the formatter built in the file's arena, or into a
// constant. Packed to 12 bytes: a file's document tree holds millions of
// them, four in every node.
struct __attribute__((packed, aligned(4))) FmtText {
  const char* data = nullptr;
  uint32_t length = 0;

  std::string_view view() const { return {data, length}; }
  bool empty() const { return length == 0; }
};

inline FmtText fmt_text(std::string_view s) { return {s.data(), static_cast<uint32_t>(s.size())}; }

// A name of several parts, printed with "." between them (packed like
// `FmtText`).
struct __attribute__((packed, aligned(4))) DottedName {
  FmtText* parts = nullptr;
  uint32_t count = 0;
};

struct FmtNode;

// A growable array of node pointers in the file's arena. An absent list
// (null pointer) and a present empty list differ: the printer prints `else`,
// `other` and `finally` for a present list, "()" after a `new` whose `args`
// is present and empty, a brace block for a `callkw` whose `body` is present.
struct FmtNodeList {
  FmtNode** items = nullptr;
  uint32_t count = 0;
  uint32_t capacity = 0;

  FmtNode** begin() const { return items; }
  FmtNode** end() const { return items + count; }
  FmtNode* operator[](uint32_t i) const { return items[i]; }
};

// One node of the document tree. Field order is fixed; which fields a kind
// uses is listed with each field.
struct FmtNode {
  FmtNode* catch_part = nullptr;        // the `catch_` clause of a `try_`
  FmtNode* trailing_comment = nullptr;  // a `comment` printed at the end of this node's line
  FmtText text;          // leaf text (`id`, `num`, `str`, `sym`), `comment`, `scanner`; "self" on `self_` written so
  FmtText name;          // name of `class`, `func`, `param`; loop variable of `for_`; caught variable of `catch_`
  FmtText type_name;     // declared type of a `param`
  FmtText op;            // operator of `assign`, `bin`, `un`, `post`; "within"/"using" of a `try_`; word after `load`
  DottedName path;       // name of `package`, `import`, and the class of a `new`
  DottedName parent_path;  // parent class of a `class`
  FmtNodeList* other_body = nullptr;    // `other` statements of a `switch_`
  FmtNode* cond = nullptr;              // condition of `if_`, `elif`, `while_`, `dowhile`
  FmtNode* limit = nullptr;             // end value of a counted `for_`
  FmtNodeList* finally_body = nullptr;  // `finally` statements of a `try_`
  FmtNode* value = nullptr;  // the one sub-expression (`expr`, `ret`, `say`, `see`, `give`, `exit`, `loop`,
                             // `un`, `post`, `paren`, `callkw`, the subject of a "within"/"using" `try_`)
  FmtNode* left = nullptr;             // target of `assign`, left operand of `bin`
  FmtNode* right = nullptr;            // value of `assign`, right operand of `bin`
  FmtNode* start = nullptr;            // initial value of a counted `for_`, or the collection of a for-in
  FmtNode* callee = nullptr;           // the called expression of a `call`
  FmtNode* step = nullptr;             // step of a `for_`
  FmtNodeList* else_body = nullptr;    // `else` statements of an `if_`
  FmtNodeList* on_values = nullptr;    // values of a `case`
  FmtNode* key = nullptr;              // key of a `pair`
  FmtNode* member_name = nullptr;      // attribute or method name of a `member`
  FmtNode* subscript = nullptr;        // index expression of an `index`
  FmtNode* object = nullptr;           // object of `member`, `index`, `brace`
  FmtNode* pair_value = nullptr;       // value of a `pair`
  FmtNode* subject = nullptr;          // tested expression of a `switch_`
  FmtNode* file_literal = nullptr;     // the file of a `load`: a `str` with its quotes
  FmtNodeList* cases = nullptr;        // `case` nodes of a `switch_`
  FmtNodeList* args = nullptr;         // arguments of `call` and `new`
  FmtNodeList* body = nullptr;         // statements of containers, definitions and blocks; items of a `list`
  FmtNodeList* then_body = nullptr;    // statements of an `if_` before its first `elif` or `else`
  FmtNodeList* elifs = nullptr;        // `elif` nodes of an `if_`
  FmtNodeList* params = nullptr;       // `param` nodes of `func` and `lambda`
  uint32_t pos = 0;        // start byte of the syntax node the top-level lowering made this from; 0 if unrecorded
  uint8_t bool_value = 0;  // value of a `bool_`
  uint8_t by_ref = 0;      // the `ret` was written with "&"; a `try_` with a block word was written with `try`
  uint8_t kind = 0;        // the `FmtKind` in the low 6 bits
  uint8_t for_in = 0;      // the `for_` is a for-in loop
  uint8_t new_from = 0;    // the `new` was written with "from"

  FmtKind fmt_kind() const { return static_cast<FmtKind>(kind & 63); }
  bool is(FmtKind k) const { return fmt_kind() == k; }
};
static_assert(sizeof(FmtText) == 12 && sizeof(DottedName) == 12 && sizeof(FmtNode) == 304,
              "the node's texts and names pack without holes");

// A new node of `kind` with every other field empty, in `arena`; null when
// memory runs out.
FmtNode* make_fmt_node(AllocatorRef arena, FmtKind kind);

// A new, present, empty list; null when memory runs out.
FmtNodeList* make_fmt_node_list(AllocatorRef arena);

// Appends `node` to `list`; false (list unchanged) when memory runs out.
bool fmt_list_push(AllocatorRef arena, FmtNodeList* list, FmtNode* node);

// Appends `node` to the list in `*slot`, making the list first when it is
// absent; false when memory runs out.
bool fmt_list_append(AllocatorRef arena, FmtNodeList** slot, FmtNode* node);

// Appends every child of `node` to `out`: first the present node pointers
// `value`, `left`, `right`, `start`, `limit`, `step`, `cond`, `callee`,
// `object`, `member_name`, `subscript`, `key`, `pair_value`, `subject`,
// `file_literal`, `catch_part`, `trailing_comment`; then the items of the
// present lists `body`, `then_body`, `elifs`, `params`, `args`, `cases`,
// `on_values`, `else_body`, `finally_body`, `other_body`. Fails only with
// `OutOfMemory`.
ErrorCode collect_child_nodes(AllocatorRef arena, const FmtNode* node, FmtNodeList* out);

}  // namespace vesk
