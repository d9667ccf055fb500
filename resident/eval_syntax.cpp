// The report of eval text that does not parse, in the words and layout that
// programs written for Ziri look for: ERROR and MISSING nodes of the syntax
// tree become Ziri's compile errors C3 ... C27, an unclosed string literal
// becomes the S1 lines.
#include <algorithm>
#include <string>

#include "compiler/list.h"
#include "compiler/node_util.h"
#include "resident/eval.h"

namespace vesk {

namespace {

struct ClosingMessage {
  std::string_view word;
  std::string_view message;
};
// Keyed by the missing token itself. A word not listed here has no message of its own and ends up
// as the general syntax error.
constexpr ClosingMessage kUnclosedMessages[] = {
    {"ok", "Error (C3) : Unclosed control structure, 'ok' is missing"},
    {"end", "Error (C4) : Unclosed control structure, 'end' is missing"},
    {"next", "Error (C5) : Unclosed control structure, next is missing"},
    {"again", "Error (C21) : Unclosed control structure, 'again' is missing"},
    {"catch", "Error (C14) : Try/Catch miss the Catch keyword!"},
    {"done", "Error (C15) : Try/Catch miss the Done keyword!"},
    {"off", "Error (C17) : Switch statement without OFF"},
    {"}", "Error (C18) : Missing closing brace for the block opened!"},
};

struct KindWord {
  std::string_view kind;
  std::string_view word;
};
// Structures and the word that closes them.
constexpr KindWord kClosingWords[] = {
    {"if_statement", "ok"},       {"while_statement", "end"},   {"for_statement", "next"},
    {"switch_statement", "off"},  {"do_again_statement", "again"}, {"anonymous_function", "}"},
};
// Tokens that open a structure and the word that closes it.
constexpr KindWord kOpeners[] = {
    {"if", "ok"}, {"while", "end"}, {"for", "next"}, {"do", "again"}, {"try", "catch"}, {"switch", "off"}, {"{", "}"},
};

constexpr std::string_view kMissingParenthesis = "Error (C8) : Parentheses ')' is missing";
constexpr std::string_view kListItems = "Error (C7) : Error in list items";
constexpr std::string_view kSyntaxError = "Error (C27) : Syntax Error!";

// An empty result means that the word closes no known structure; callers test for that instead of
// treating it as an error.
std::string_view unclosed_message(std::string_view word) {
  for (const ClosingMessage& m : kUnclosedMessages) {
    if (names_equal(m.word, word)) return m.message;
  }
  return {};
}

std::string_view closing_word_of_kind(std::string_view kind) {
  for (const KindWord& k : kClosingWords) {
    if (k.kind == kind) return k.word;
  }
  return {};
}

// Goes through both tables: "while_statement" gives "end", which gives the C4 message. Kinds that
// are not structures give an empty text.
std::string_view unclosed_closing_word(std::string_view kind) {
  std::string_view word = closing_word_of_kind(kind);
  return word.empty() ? std::string_view() : unclosed_message(word);
}

// Keeps the line within 1 and last_line: row 0 becomes 1, and row 9 of a four-line text becomes 4.
uint32_t line_of(const SourceNode& n, uint32_t last_line) {
  uint32_t row = start_row(n);
  if (row == 0) return 1;
  return row < last_line ? row : last_line;
}

}  // namespace

// Line ends at the tail are not counted, so errors at the end point to the last line with content.
// "a\nb\n\n" has 2 lines, and an empty text has 1.
uint32_t eval_text_line_count(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  return 1 + uint32_t(std::count(text.begin(), text.end(), '\n'));
}

namespace {

// What one node shows; returns whether its children are looked at, and sets
// `inner` to the kind of the structure they stand in.
bool diagnose_node(const SourceNode& node, uint32_t last_line, std::vector<EvalSyntaxError>& errors,
                   EvalUnclosedLiteral& unclosed, std::string_view enclosing_kind, std::string_view& inner) {
  std::string_view kind = node_type_name(node);
  // A missing node is a token the parser put in to recover, so its kind names what the text lacks.
  if (ts_node_is_missing(node.node)) {
    if (kind == "\"" || kind == "'" || kind == "`") {
      // Only the first unclosed literal is kept, since the report names just one.
      if (!unclosed.set) unclosed = EvalUnclosedLiteral{line_of(node, last_line), 1};
      return false;
    }
    if (kind == ")") {
      errors.push_back({kMissingParenthesis, line_of(node, last_line)});
      return false;
    }
    if (kind == "]") {
      errors.push_back({kListItems, line_of(node, last_line)});
      return false;
    }
    std::string_view own = unclosed_message(kind);
    if (own.empty()) {
      errors.push_back({kSyntaxError, line_of(node, last_line)});
      return false;
    }
    std::string_view message = own;
    // The structure around the gap decides the message, not the token the parser happened to
    // insert: a missing "end" inside an if_statement reports the missing 'ok'. "catch" and "done"
    // keep their own messages because no try statement is among the structure kinds.
    if (!names_equal(kind, "catch") && !names_equal(kind, "done")) {
      std::string_view enclosing = unclosed_closing_word(enclosing_kind);
      if (!enclosing.empty()) message = enclosing;
    }
    // An unclosed structure is reported at the end of the text, where its closing word was still
    // awaited, not where the node stands.
    errors.push_back({message, last_line});
    return false;
  }
  if (kind == "ERROR") {
    // The first telling child decides. For "if" followed by "(" the opener "if" is met first, so
    // the missing 'ok' is reported and not the parenthesis.
    for (SourceNode token : all_children(node)) {
      std::string_view c = node_type_name(token);
      if (c == "(") {
        errors.push_back({kMissingParenthesis, line_of(node, last_line)});
        return false;
      }
      if (c == "[") {
        errors.push_back({kListItems, line_of(node, last_line)});
        return false;
      }
      for (const KindWord& o : kOpeners) {
        if (names_equal(o.kind, c)) {
          errors.push_back({unclosed_message(o.word), last_line});
          return false;
        }
      }
    }
    // Reached when no child of the error node is a bracket or an opener.
    errors.push_back({kSyntaxError, line_of(node, last_line)});
    return false;
  }
  if (kind == "string" && ts_node_has_error(node.node)) {
    if (!unclosed.set) unclosed = EvalUnclosedLiteral{line_of(node, last_line), 1};
    return false;
  }
  // A structure becomes the surrounding kind for its children; other nodes pass on the one they
  // stand in, so an expression deep inside a loop still knows that loop.
  inner = closing_word_of_kind(kind).empty() ? enclosing_kind : kind;
  return true;
}

}  // namespace

// The starting node is examined first, and its descendants only if it shows no fault itself. A
// node that reports something ends the search beneath it, so one fault does not give a chain of
// follow-up errors.
void diagnose_eval_syntax(const SourceNode& node, uint32_t last_line, std::vector<EvalSyntaxError>& errors,
                          EvalUnclosedLiteral& unclosed, std::string_view enclosing_kind) {
  if (is_null(node)) return;
  std::string_view inner;
  if (!diagnose_node(node, last_line, errors, unclosed, enclosing_kind, inner)) return;
  // Without recursion: an eval text may nest deeper than the C stack takes.
  walk_below_with_state(node, false, inner,
                        [&](const SourceNode& c, const std::string_view& around, uint32_t, std::string_view& own) {
                          return diagnose_node(c, last_line, errors, unclosed, around, own);
                        });
}

// Takes the errors by value because it sorts them and may add one; the caller's list stays as it
// was.
std::string format_eval_syntax_report(std::vector<EvalSyntaxError> errors, const EvalUnclosedLiteral& unclosed) {
  std::string out;
  // An unclosed literal replaces the whole report, and the collected errors are not printed.
  if (unclosed.set) {
    out += "Error (S1) In file: eval \nIn Line (";
    out += std::to_string(unclosed.line);
    out += ") Literal not closed \nCalled from other source code file";
    return out;
  }
  if (errors.empty()) errors.push_back({kSyntaxError, 1});
  // A stable sort keeps errors of one line in the order they were found, so the first one found is
  // the one printed.
  std::stable_sort(errors.begin(), errors.end(),
                   [](const EvalSyntaxError& x, const EvalSyntaxError& y) { return x.line < y.line; });
  uint32_t printed = 0;
  for (size_t i = 0; i < errors.size(); ++i) {
    if (i > 0 && errors[i].line == errors[i - 1].line) continue;
    out += "\neval Line (";
    out += std::to_string(errors[i].line);
    out += ") ";
    out += errors[i].message;
    out += "\n";
    ++printed;
  }
  out += "\neval errors count : ";
  out += std::to_string(printed);
  out += " \n";
  return out;
}

}  // namespace vesk
