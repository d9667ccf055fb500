// The canonical printer.
#include "fmt/printer.h"

#include <cstring>

#include "fmt/fmt_node.h"
#include "platform/ascii.h"

namespace vesk {

namespace {

struct PrecedenceRow {
  std::string_view op;
  uint32_t precedence;
};

// Searched in order, exact bytes.
constexpr PrecedenceRow kPrecedence[] = {
    {"or", 2}, {"||", 2}, {"and", 3}, {"&&", 3}, {"=", 5},  {"!=", 5},  {"<", 6},   {"<=", 6},
    {">", 6},  {">=", 6}, {"|", 7},   {"^", 7},  {"&", 9},  {"<<", 10}, {">>", 10}, {"+", 11},
    {"-", 11}, {"*", 12}, {"/", 12},  {"%", 12}, {"**", 12}, {"^^", 12}, {":", 13},
    // The dialect's `else`, read where the rewriter writes `or` over it.
    {"else", 2},
};
static_assert(sizeof kPrecedence / sizeof kPrecedence[0] == 24, "the precedence table has 24 rows");

constexpr uint32_t kNotPower = 4;
constexpr uint32_t kPrefixPower = 14;
constexpr uint32_t kPostfixPower = 15;
constexpr uint32_t kAtomPower = 99;


// The operator as printed: word operators in lower case (Ziri reads them in
// any case).
std::string_view printed_op(const FmtPrinter&, const FmtNode* node) {
  std::string_view op = node->op.view();
  for (std::string_view word : {std::string_view("and"), std::string_view("or"), std::string_view("not")}) {
    if (equal_ignoring_ascii_case(op, word)) return word;
  }
  return op;
}

uint32_t power_of(const FmtPrinter& p, const FmtNode* node) {
  switch (node->fmt_kind()) {
    case FmtKind::assign:
      return 1;
    case FmtKind::bin:
      return operator_precedence(printed_op(p, node));
    case FmtKind::un:
      return printed_op(p, node) == "not" ? kNotPower : kPrefixPower;
    case FmtKind::post:
    case FmtKind::call:
    case FmtKind::callkw:
    case FmtKind::member:
    case FmtKind::index:
    case FmtKind::brace:
      return kPostfixPower;
    default:
      return kAtomPower;
  }
}

#define FMT_TRY(expression)                                    \
  do {                                                         \
    if (ErrorCode fmt_error_ = (expression); fmt_error_ != ErrorCode::Ok) return fmt_error_; \
  } while (0)

// The canonical text stops at the printer's limit: deep nesting makes it
// grow with the square of the depth (every line indented by its level).
ErrorCode too_long() {
  set_fmt_error_detail(kFmtTooLongDetail);
  return ErrorCode::StreamTooLong;
}

// Whether code that ends with byte `c` may end a callee: a byte of a name
// (names end at blanks and at the ASCII punctuation other than "$", "_",
// "@" and "\"), or the ")" and "]" that close a call and a subscript. Where
// the node printed says otherwise (a number, a grouping's parenthesis, a
// list, a closing word) the printer says so after it.
bool may_end_callee(unsigned char c) {
  if (c == ')' || c == ']') return true;
  return std::string_view("\t\n\v\f\r !\"#%&'()*+,-./:;<=>?[]^`{|}~").find(static_cast<char>(c)) ==
         std::string_view::npos;
}

ErrorCode append(FmtPrinter& p, std::string_view text) {
  if (text.size() > p.limit || p.out.length > p.limit - text.size()) return too_long();
  return byte_buffer_append(p.out, text) ? ErrorCode::Ok : ErrorCode::OutOfMemory;
}

// Appends code; blanks leave `callee_end` as it was.
ErrorCode put(FmtPrinter& p, std::string_view text) {
  FMT_TRY(append(p, text));
  unsigned char last = text.empty() ? ' ' : static_cast<unsigned char>(text.back());
  if (last != ' ' && last != '\t' && last != '\n') p.callee_end = may_end_callee(last);
  return ErrorCode::Ok;
}

// Appends a comment, which no statement reads: `callee_end` stays.
ErrorCode put_comment(FmtPrinter& p, std::string_view text) { return append(p, text); }

// Puts a word after which no call can follow (a closing word, a block's
// opening word, a number, a closing parenthesis of a grouping).
ErrorCode put_end(FmtPrinter& p, std::string_view text) {
  FMT_TRY(put(p, text));
  p.callee_end = false;
  return ErrorCode::Ok;
}

ErrorCode newline_indent(FmtPrinter& p, uint32_t level) {
  if (uint64_t{level} + 1 > p.limit || p.out.length > p.limit - level - 1) return too_long();
  if (!byte_buffer_reserve(p.out, p.out.length + 1 + level)) return ErrorCode::OutOfMemory;
  p.out.data[p.out.length++] = '\n';
  std::memset(p.out.data + p.out.length, '\t', level);
  p.out.length += level;
  return ErrorCode::Ok;
}

ErrorCode unprintable(std::string_view what) {
  set_fmt_error_detail(what);
  return ErrorCode::Unprintable;
}

ErrorCode unprintable(const FmtNode* node) { return unprintable(fmt_kind_name(node->fmt_kind())); }

ErrorCode dotted(FmtPrinter& p, const DottedName& name) {
  for (uint32_t i = 0; i < name.count; i++) {
    if (i > 0) FMT_TRY(put(p, "."));
    FMT_TRY(put(p, name.parts[i].view()));
  }
  return ErrorCode::Ok;
}

ErrorCode expression_list(FmtPrinter& p, const FmtNodeList* list, uint32_t level) {
  if (list == nullptr) return ErrorCode::Ok;
  for (uint32_t i = 0; i < list->count; i++) {
    if (i > 0) FMT_TRY(put(p, ", "));
    FMT_TRY(print_expression(p, list->items[i], level));
  }
  return ErrorCode::Ok;
}

// The `of` annotations on the header of `definition` for `parameter` (empty:
// its answer), each as " of " and the language; `*any` is set when there is
// one.
ErrorCode of_annotations(FmtPrinter& p, const FmtNode* definition, std::string_view parameter, bool* any) {
  if (definition == nullptr || p.dialect == nullptr || p.dialect->of_record_count == 0) return ErrorCode::Ok;
  uint32_t line = line_of_offset(p.dialect->lines, definition->pos);
  for (uint32_t i = 0; i < p.dialect->of_record_count; i++) {
    const OfRecord& record = p.dialect->of_records[i];
    if (record.line_index != line || record.parameter != parameter) continue;
    FMT_TRY(put(p, " of "));
    FMT_TRY(put(p, record.language));
    *any = true;
  }
  return ErrorCode::Ok;
}

// Whether the header of `definition` carries an `of` annotation.
bool has_of_annotation(const FmtPrinter& p, const FmtNode* definition) {
  if (p.dialect == nullptr || p.dialect->of_record_count == 0) return false;
  uint32_t line = line_of_offset(p.dialect->lines, definition->pos);
  for (uint32_t i = 0; i < p.dialect->of_record_count; i++) {
    if (p.dialect->of_records[i].line_index == line) return true;
  }
  return false;
}

// `definition`: the function whose parameters these are, for their `of`
// annotations (null for an anonymous function).
ErrorCode param_list(FmtPrinter& p, const FmtNodeList* params, const FmtNode* definition = nullptr) {
  if (params == nullptr) return ErrorCode::Ok;
  for (uint32_t i = 0; i < params->count; i++) {
    const FmtNode* param = params->items[i];
    if (i > 0) FMT_TRY(put(p, ", "));
    if (!param->type_name.empty()) {
      FMT_TRY(put(p, param->type_name.view()));
      FMT_TRY(put(p, " "));
    }
    if (param->name.empty()) return ErrorCode::Shape;
    FMT_TRY(put(p, param->name.view()));
    bool annotated = false;
    FMT_TRY(of_annotations(p, definition, param->name.view(), &annotated));
  }
  return ErrorCode::Ok;
}

ErrorCode required(const void* field) { return field != nullptr ? ErrorCode::Ok : ErrorCode::Shape; }

// Prints `operand`, in parentheses when its binding power is below `needed`,
// or equal to it for a `bin` while `strict` is set.
// The `not` a statement line begins with, under operators that bind tighter
// than it; null if there is none. At the head of a line the compiler reads
// "not a = b" as (not a) = b, so that is how such a `not` is printed: in
// parentheses the line would continue the statement before it as a call.
const FmtNode* leading_not(const FmtPrinter& p, const FmtNode* node) {
  while (node != nullptr) {
    if (node->is(FmtKind::un)) return printed_op(p, node) == "not" ? node : nullptr;
    if (node->is(FmtKind::assign)) {
      if (node->op.view() != "=") return nullptr;
    } else if (node->is(FmtKind::bin)) {
      std::string_view op = printed_op(p, node);
      if (op == "and" || op == "or" || op == "&&" || op == "||" || op == "else") return nullptr;
    } else {
      return nullptr;
    }
    node = node->left;
  }
  return nullptr;
}

ErrorCode parenthesized(FmtPrinter& p, const FmtNode* operand, uint32_t needed, bool strict, uint32_t level) {
  FMT_TRY(required(operand));
  uint32_t power = power_of(p, operand);
  bool wrap = operand != p.bare_not && (power < needed || (strict && power == needed && operand->is(FmtKind::bin)));
  if (wrap) FMT_TRY(put(p, "("));
  FMT_TRY(print_expression(p, operand, level));
  if (wrap) FMT_TRY(put_end(p, ")"));
  return ErrorCode::Ok;
}

// The target of a postfix form: in parentheses when it is an assignment, a
// binary or a prefix operation.
ErrorCode target(FmtPrinter& p, const FmtNode* operand, uint32_t level) {
  return parenthesized(p, operand, kPrefixPower + 1, false, level);
}

ErrorCode brace_block(FmtPrinter& p, const FmtNodeList* body, uint32_t level) {
  FMT_TRY(put(p, "{"));
  const bool header = p.block_header;
  p.block_header = false;
  ErrorCode error = print_format_tree(p, body, level + 1);
  p.block_header = header;
  FMT_TRY(error);
  FMT_TRY(newline_indent(p, level));
  return put(p, "}");
}

bool holds_line(const uint32_t* lines, uint32_t count, uint32_t line) {
  for (uint32_t i = 0; i < count; i++) {
    if (lines[i] == line) return true;
  }
  return false;
}

bool is_record(const FmtPrinter& p, const FmtNode* node) {
  if (p.dialect == nullptr || p.dialect->record_line_count == 0) return false;
  return holds_line(p.dialect->record_lines, p.dialect->record_line_count, line_of_offset(p.dialect->lines, node->pos));
}

bool answers_maybe(const FmtPrinter& p, const FmtNode* node) {
  if (p.dialect == nullptr || p.dialect->maybe_line_count == 0) return false;
  return holds_line(p.dialect->maybe_lines, p.dialect->maybe_line_count, line_of_offset(p.dialect->lines, node->pos));
}

// The word that closes a block: Ziri's own per block, the dialect's `end`.
ErrorCode closing_word(FmtPrinter& p, uint32_t level, std::string_view ziri_word) {
  FMT_TRY(newline_indent(p, level));
  return put_end(p, p.vantra ? std::string_view("end") : ziri_word);
}

// An expression on the line a block opens. There the block rewriter keeps
// an `else` as the block's own word, while the dialect's `else` that
// resolves a maybe stood on a later line of the header (the file breaks the
// header's line): printed on one line it would read otherwise. Such a
// header cannot be printed.
ErrorCode header_expression(FmtPrinter& p, const FmtNode* node, uint32_t level) {
  const bool outer = p.block_header;
  p.block_header = p.vantra;
  ErrorCode error = print_expression(p, node, level);
  p.block_header = outer;
  return error;
}

ErrorCode print_if(FmtPrinter& p, const FmtNode* node, uint32_t level) {
  FMT_TRY(required(node->cond));
  FMT_TRY(put(p, "if "));
  FMT_TRY(header_expression(p, node->cond, level));
  FMT_TRY(print_format_tree(p, node->then_body, level + 1));
  if (node->elifs != nullptr) {
    for (const FmtNode* elif : *node->elifs) {
      if (!elif->is(FmtKind::elif)) return unprintable(elif);
      FMT_TRY(required(elif->cond));
      FMT_TRY(newline_indent(p, level));
      FMT_TRY(put(p, p.vantra ? "elseif " : "but "));
      FMT_TRY(print_expression(p, elif->cond, level));
      FMT_TRY(print_format_tree(p, elif->body, level + 1));
    }
  }
  if (node->else_body != nullptr) {
    FMT_TRY(newline_indent(p, level));
    FMT_TRY(put_end(p, "else"));
    FMT_TRY(print_format_tree(p, node->else_body, level + 1));
  }
  return closing_word(p, level, "ok");
}

ErrorCode print_for(FmtPrinter& p, const FmtNode* node, uint32_t level) {
  FMT_TRY(required(node->start));
  FMT_TRY(put(p, "for "));
  FMT_TRY(put(p, node->name.view()));
  if (node->for_in) {
    FMT_TRY(put(p, " in "));
    FMT_TRY(header_expression(p, node->start, level));
  } else {
    FMT_TRY(required(node->limit));
    FMT_TRY(put(p, " = "));
    FMT_TRY(header_expression(p, node->start, level));
    FMT_TRY(put(p, " to "));
    FMT_TRY(header_expression(p, node->limit, level));
  }
  if (node->step != nullptr) {
    FMT_TRY(put(p, " step "));
    FMT_TRY(header_expression(p, node->step, level));
  }
  FMT_TRY(print_format_tree(p, node->body, level + 1));
  return closing_word(p, level, "next");
}

ErrorCode print_switch(FmtPrinter& p, const FmtNode* node, uint32_t level) {
  FMT_TRY(required(node->subject));
  FMT_TRY(put(p, "switch "));
  FMT_TRY(header_expression(p, node->subject, level));
  if (node->cases != nullptr) {
    for (const FmtNode* c : *node->cases) {
      if (!c->is(FmtKind::case_)) return unprintable(c);
      FMT_TRY(newline_indent(p, level + 1));
      FMT_TRY(put(p, p.vantra ? "case " : "on "));
      FMT_TRY(expression_list(p, c->on_values, level));
      FMT_TRY(print_format_tree(p, c->body, level + 2));
    }
  }
  if (node->other_body != nullptr) {
    FMT_TRY(newline_indent(p, level + 1));
    FMT_TRY(put_end(p, p.vantra ? "else" : "other"));
    FMT_TRY(print_format_tree(p, node->other_body, level + 2));
  }
  return closing_word(p, level, "off");
}

// The block word of a `try_` made from a within or using block.
std::string_view block_word(const FmtNode* node) {
  std::string_view op = node->op.view();
  if (equal_ignoring_ascii_case(op, "within")) return "within";
  if (equal_ignoring_ascii_case(op, "using")) return "using";
  return op;
}

// A `try_` with a block word prints as that block (the lift gives it its
// empty finally back), or as written, `try` and the block's line and then
// its parts, when it was written so.
ErrorCode print_try(FmtPrinter& p, const FmtNode* node, uint32_t level) {
  if (!node->op.empty()) {
    const bool as_written = node->by_ref != 0;
    FMT_TRY(required(node->value));
    if (as_written) FMT_TRY(put(p, "try "));
    FMT_TRY(put(p, block_word(node)));
    FMT_TRY(put(p, " "));
    FMT_TRY(header_expression(p, node->value, level));
    FMT_TRY(print_format_tree(p, node->body, level + 1));
    if (!as_written) {
      FMT_TRY(closing_word(p, level, "done"));
      // To the grammar Ziri's `done` here is a name (the lift finds the
      // block it closes): a "(" or "[" on the next line may call it or
      // subscript it, as the scanner's state from far above says.
      if (!p.vantra) p.callee_end = true;
      return ErrorCode::Ok;
    }
  } else {
    FMT_TRY(put_end(p, "try"));
    FMT_TRY(print_format_tree(p, node->body, level + 1));
  }
  if (const FmtNode* c = node->catch_part; c != nullptr) {
    if (!c->is(FmtKind::catch_)) return unprintable(c);
    FMT_TRY(newline_indent(p, level));
    FMT_TRY(put(p, "catch"));
    if (!c->name.empty()) {
      // The dialect's `catch e` reads as `catch (e)`: print what it reads.
      FMT_TRY(put(p, p.vantra ? " (" : "("));
      FMT_TRY(put(p, c->name.view()));
      FMT_TRY(put(p, ")"));
    }
    FMT_TRY(print_format_tree(p, c->body, level + 1));
  }
  if (node->finally_body != nullptr) {
    FMT_TRY(newline_indent(p, level));
    FMT_TRY(put_end(p, "finally"));
    FMT_TRY(print_format_tree(p, node->finally_body, level + 1));
  }
  return closing_word(p, level, "done");
}

// A definition's closing `end` in the dialect; nothing in Ziri.
ErrorCode definition_end(FmtPrinter& p, uint32_t level) {
  if (!p.vantra) return ErrorCode::Ok;
  FMT_TRY(newline_indent(p, level));
  return put_end(p, "end");
}

ErrorCode print_statement(FmtPrinter& p, const FmtNode* node, uint32_t level) {
  FMT_TRY(newline_indent(p, level));
  switch (node->fmt_kind()) {
    case FmtKind::comment:
      return put_comment(p, node->text.view());
    case FmtKind::scanner:
      return put(p, node->text.view());
    case FmtKind::package:
      FMT_TRY(put(p, "package "));
      FMT_TRY(dotted(p, node->path));
      FMT_TRY(print_format_tree(p, node->body, level + 1));
      return definition_end(p, level);
    case FmtKind::class_:
      FMT_TRY(put(p, is_record(p, node) ? "record " : "class "));
      FMT_TRY(put(p, node->name.view()));
      if (node->parent_path.count > 0) {
        FMT_TRY(put(p, " from "));
        FMT_TRY(dotted(p, node->parent_path));
      }
      {
        bool outer = p.in_class;
        p.in_class = true;
        ErrorCode error = print_format_tree(p, node->body, level + 1);
        p.in_class = outer;
        FMT_TRY(error);
      }
      return definition_end(p, level);
    case FmtKind::private_:
      return put(p, "private");
    case FmtKind::func: {
      // The dialect defines a method with `def`, a function with `func`.
      FMT_TRY(put(p, p.vantra && p.in_class ? "def " : "func "));
      FMT_TRY(put(p, node->name.view()));
      // The dialect writes parentheses only around parameters.
      bool parentheses = !p.vantra || (node->params != nullptr && node->params->count > 0);
      if (parentheses) FMT_TRY(put(p, "("));
      FMT_TRY(param_list(p, node->params, node));
      if (parentheses) FMT_TRY(put_end(p, ")"));
      bool answer_checked = false;
      FMT_TRY(of_annotations(p, node, {}, &answer_checked));
      if (p.vantra && answers_maybe(p, node)) FMT_TRY(put(p, " maybe"));
      // The compiler reads a call of the parameters' checks at the end of
      // an annotated header.
      if (has_of_annotation(p, node)) p.callee_end = true;
      bool outer = p.in_class;
      bool outer_checked = p.answer_checked;
      p.in_class = false;
      p.answer_checked = answer_checked;
      ErrorCode error = print_format_tree(p, node->body, level + 1);
      p.in_class = outer;
      p.answer_checked = outer_checked;
      FMT_TRY(error);
      return definition_end(p, level);
    }
    case FmtKind::expr: {
      FMT_TRY(required(node->value));
      const bool below_callee = p.callee_end;
      uint64_t start = p.out.length;
      p.bare_not = leading_not(p, node->value);
      ErrorCode printed = print_expression(p, node->value, level);
      p.bare_not = nullptr;
      FMT_TRY(printed);
      // The dialect reads a line that begins with `func` and no brace as a
      // definition's header: an anonymous function with parameters (what a
      // definition written inside a function body reads as) cannot begin a
      // statement there.
      if (p.vantra && std::string_view(p.out.data + start, p.out.length - start).starts_with("func(")) {
        return unprintable("an anonymous function with parameters begins a statement");
      }
      // Below a line that ends with an operand, the ":" of a symbol at the
      // start of the line would make a range of it. A "(" or "[" there
      // opens a call's arguments or a subscript only where the grammar can
      // take one: after a name, a member, a subscript, a call or a `new`,
      // and then only as the scanner's state says, which depends on the
      // whole text above. Below anything else (a number, a text, a closing
      // word) it begins a statement of its own.
      if (below_callee && p.out.length > start && p.out.data[start] == '(') {
        return unprintable("a statement that begins with `(`");
      }
      if (below_callee && p.out.length > start && p.out.data[start] == '[') {
        return unprintable("a statement that begins with `[`");
      }
      if (p.out.length > start && p.out.data[start] == ':') return unprintable("a statement that begins with `:`");
      return ErrorCode::Ok;
    }
    case FmtKind::ret:
      if (node->value == nullptr) return put(p, "return");
      FMT_TRY(put(p, node->by_ref ? "return & " : "return "));
      FMT_TRY(print_expression(p, node->value, level));
      // Checked, the value is read inside a call of the check.
      if (p.answer_checked) p.callee_end = true;
      return ErrorCode::Ok;
    case FmtKind::say:
      FMT_TRY(required(node->value));
      FMT_TRY(put(p, p.vantra ? "print " : "? "));
      return print_expression(p, node->value, level);
    case FmtKind::see:
      // The dialect prints with `print` alone, which is Ziri's `?`.
      if (p.vantra) return unprintable(node);
      FMT_TRY(required(node->value));
      FMT_TRY(put(p, "see "));
      return print_expression(p, node->value, level);
    case FmtKind::give:
      FMT_TRY(required(node->value));
      FMT_TRY(put(p, "give "));
      return print_expression(p, node->value, level);
    case FmtKind::if_:
      return print_if(p, node, level);
    case FmtKind::while_:
      FMT_TRY(required(node->cond));
      FMT_TRY(put(p, "while "));
      FMT_TRY(header_expression(p, node->cond, level));
      FMT_TRY(print_format_tree(p, node->body, level + 1));
      return closing_word(p, level, "end");
    case FmtKind::for_:
      return print_for(p, node, level);
    case FmtKind::dowhile:
      FMT_TRY(required(node->cond));
      FMT_TRY(put_end(p, "do"));
      FMT_TRY(print_format_tree(p, node->body, level + 1));
      FMT_TRY(newline_indent(p, level));
      FMT_TRY(put(p, "again "));
      return print_expression(p, node->cond, level);
    case FmtKind::switch_:
      return print_switch(p, node, level);
    case FmtKind::try_:
      return print_try(p, node, level);
    case FmtKind::load: {
      FMT_TRY(required(node->file_literal));
      FMT_TRY(put(p, "load "));
      if (!node->op.empty()) {
        std::string_view op = node->op.view();
        FMT_TRY(put(p, equal_ignoring_ascii_case(op, "again") ? "again" : equal_ignoring_ascii_case(op, "package") ? "package" : op));
        FMT_TRY(put(p, " "));
      }
      if (node->file_literal->text.empty()) return ErrorCode::Shape;
      return put(p, node->file_literal->text.view());
    }
    case FmtKind::import:
      FMT_TRY(put(p, "import "));
      return dotted(p, node->path);
    case FmtKind::exit:
    case FmtKind::loop:
      FMT_TRY(put(p, node->is(FmtKind::exit) ? "exit" : "loop"));
      if (node->value == nullptr) return ErrorCode::Ok;
      FMT_TRY(put(p, " "));
      return print_expression(p, node->value, level);
    case FmtKind::bye:
      return put(p, "bye");
    default:
      return unprintable(node);
  }
}

ErrorCode print_unary(FmtPrinter& p, const FmtNode* node, uint32_t level) {
  std::string_view op = printed_op(p, node);
  if (op == "not") {
    FMT_TRY(put(p, "not "));
    return parenthesized(p, node->value, 5, false, level);
  }
  FMT_TRY(put(p, op));
  uint64_t operand_at = p.out.length;
  FMT_TRY(parenthesized(p, node->value, kPrefixPower, false, level));
  // Two signs never merge into "--" or "++".
  if ((op == "-" || op == "+") && p.out.length > operand_at && p.out.data[operand_at] == op[0]) {
    if (p.out.length >= p.limit) return too_long();
    if (!byte_buffer_reserve(p.out, p.out.length + 1)) return ErrorCode::OutOfMemory;
    std::memmove(p.out.data + operand_at + 1, p.out.data + operand_at, p.out.length - operand_at);
    p.out.data[operand_at] = ' ';
    p.out.length++;
  }
  return ErrorCode::Ok;
}

ErrorCode print_expression_kind(FmtPrinter& p, const FmtNode* node, uint32_t level) {
  switch (node->fmt_kind()) {
    case FmtKind::assign:
      FMT_TRY(required(node->left));
      FMT_TRY(required(node->right));
      FMT_TRY(print_expression(p, node->left, level));
      FMT_TRY(put(p, " "));
      FMT_TRY(put(p, node->op.view()));
      FMT_TRY(put(p, " "));
      return print_expression(p, node->right, level);
    case FmtKind::bin: {
      std::string_view op = printed_op(p, node);
      if (p.block_header && op == "else") {
        return unprintable("a maybe's `else` on a later line of a block's header");
      }
      uint32_t precedence = operator_precedence(op);
      FMT_TRY(parenthesized(p, node->left, precedence, false, level));
      if (op == ":") {
        FMT_TRY(put(p, ":"));
      } else {
        FMT_TRY(put(p, " "));
        FMT_TRY(put(p, op));
        FMT_TRY(put(p, " "));
      }
      return parenthesized(p, node->right, precedence, true, level);
    }
    case FmtKind::un:
      return print_unary(p, node, level);
    case FmtKind::post:
      FMT_TRY(target(p, node->value, level));
      return put(p, node->op.view());
    case FmtKind::call:
      FMT_TRY(target(p, node->callee, level));
      FMT_TRY(put(p, "("));
      FMT_TRY(expression_list(p, node->args, level));
      return put(p, ")");
    case FmtKind::callkw:
      FMT_TRY(put(p, "call "));
      if (node->body != nullptr) return brace_block(p, node->body, level);
      FMT_TRY(required(node->value));
      return print_expression(p, node->value, level);
    case FmtKind::member:
      FMT_TRY(required(node->member_name));
      FMT_TRY(target(p, node->object, level));
      FMT_TRY(put(p, "."));
      FMT_TRY(print_expression(p, node->member_name, level));
      // Whether its name is a word or a text, a member may be called.
      p.callee_end = true;
      return ErrorCode::Ok;
    case FmtKind::index:
      FMT_TRY(required(node->subscript));
      FMT_TRY(target(p, node->object, level));
      FMT_TRY(put(p, "["));
      FMT_TRY(print_expression(p, node->subscript, level));
      return put(p, "]");
    case FmtKind::brace:
      FMT_TRY(target(p, node->object, level));
      FMT_TRY(put(p, " "));
      return brace_block(p, node->body, level);
    case FmtKind::new_:
      FMT_TRY(put(p, node->new_from ? "new from " : "new "));
      FMT_TRY(dotted(p, node->path));
      if (node->args != nullptr) {
        FMT_TRY(put(p, "("));
        FMT_TRY(expression_list(p, node->args, level));
        return put(p, ")");
      }
      if (node->body == nullptr) return ErrorCode::Ok;
      FMT_TRY(put(p, " "));
      FMT_TRY(brace_block(p, node->body, level));
      // It may be indexed.
      p.callee_end = true;
      return ErrorCode::Ok;
    case FmtKind::lambda: {
      bool parentheses = !p.vantra || (node->params != nullptr && node->params->count > 0);
      FMT_TRY(put(p, parentheses ? "func(" : "func "));
      FMT_TRY(param_list(p, node->params));
      FMT_TRY(put(p, parentheses ? ") " : ""));
      return brace_block(p, node->body, level);
    }
    case FmtKind::paren:
      FMT_TRY(put(p, "("));
      if (node->value != nullptr) FMT_TRY(print_expression(p, node->value, level));
      return put_end(p, ")");
    case FmtKind::list:
      // A map of the dialect (`op` ":"): its pairs, or `[:]` when empty.
      if (node->op.view() == ":" && (node->body == nullptr || node->body->count == 0)) return put_end(p, "[:]");
      FMT_TRY(put(p, "["));
      FMT_TRY(expression_list(p, node->body, level));
      return put_end(p, "]");
    case FmtKind::pair:
      FMT_TRY(required(node->key));
      FMT_TRY(required(node->pair_value));
      FMT_TRY(print_expression(p, node->key, level));
      FMT_TRY(put(p, node->op.view() == ":" ? ": " : " = "));
      return print_expression(p, node->pair_value, level);
    case FmtKind::num:
      return put_end(p, node->text.view());
    case FmtKind::id:
    case FmtKind::str:
    case FmtKind::sym:
      return put(p, node->text.view());
    case FmtKind::self_:
      if (!node->text.empty()) return put(p, "self");
      return put(p, p.vantra ? "this" : "This");
    case FmtKind::super_:
      return put(p, "super");
    case FmtKind::bool_:
      return put_end(p, node->bool_value == 1 ? "true" : "false");
    case FmtKind::null_:
      // The dialect has no null value: "" and `none` stand for it.
      if (p.vantra) return unprintable(node);
      return put_end(p, "NULL");
    default:
      return unprintable(node);
  }
}

}  // namespace

FmtPrinter make_fmt_printer(AllocatorRef arena, bool vantra) {
  FmtPrinter printer;
  printer.arena = arena;
  printer.out.allocator = arena;
  printer.vantra = vantra;
  return printer;
}

uint32_t operator_precedence(std::string_view op) {
  for (const PrecedenceRow& row : kPrecedence) {
    if (row.op == op) return row.precedence;
  }
  return 11;
}

uint32_t binding_power(const FmtNode* node) {
  FmtPrinter ziri;
  return power_of(ziri, node);
}

ErrorCode print_expression(FmtPrinter& p, const FmtNode* node, uint32_t level) {
  if (p.depth >= FORMAT_DEPTH_LIMIT) {
    set_fmt_error_detail(kFmtTooDeepDetail);
    return ErrorCode::TooDeep;
  }
  FMT_TRY(required(node));
  if (!is_fmt_expression_kind(node->fmt_kind())) return unprintable(node);
  p.depth++;
  ErrorCode error = print_expression_kind(p, node, level);
  p.depth--;
  return error;
}

ErrorCode print_format_tree(FmtPrinter& p, const FmtNodeList* sequence, uint32_t level) {
  if (sequence == nullptr || sequence->count == 0) return ErrorCode::Ok;
  uint32_t count = sequence->count;
  auto* marks = static_cast<uint8_t*>(p.arena.alloc(count, 0));
  if (marks == nullptr) return ErrorCode::OutOfMemory;
  std::memset(marks, 0, count);
  for (uint32_t i = 0; i < count; i++) {
    if (!is_fmt_declaration_kind(sequence->items[i]->fmt_kind())) continue;
    uint32_t first = i;
    while (first > 0 && sequence->items[first - 1]->is(FmtKind::comment)) first--;
    if (first > 0) marks[first] = 1;
    if (i + 1 < count) marks[i + 1] = 1;
  }
  ErrorCode error = ErrorCode::Ok;
  for (uint32_t i = 0; i < count && error == ErrorCode::Ok; i++) {
    const FmtNode* node = sequence->items[i];
    if (marks[i]) error = put(p, "\n");
    if (error == ErrorCode::Ok) error = print_statement(p, node, level);
    if (error != ErrorCode::Ok || node->is(FmtKind::comment) || node->trailing_comment == nullptr) continue;
    if (node->trailing_comment->text.empty()) {
      error = ErrorCode::Shape;
    } else {
      error = put(p, "  ");
      if (error == ErrorCode::Ok) error = put_comment(p, node->trailing_comment->text.view());
    }
  }
  p.arena.free(marks, count, 0);
  return error;
}

ErrorCode finish_canonical_text(FmtPrinter& p, std::string_view* out) {
  if (p.out.length == 0) {
    *out = std::string_view();
    return ErrorCode::Ok;
  }
  if (!byte_buffer_append(p.out, "\n")) return ErrorCode::OutOfMemory;
  *out = std::string_view(p.out.data + 1, p.out.length - 1);
  return ErrorCode::Ok;
}

}  // namespace vesk
