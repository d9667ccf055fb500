// Expression lowering and its repairs, depth limits and running out of
// memory.
#include <gtest/gtest.h>
#include <pthread.h>

#include <string>

#include "fmt/lower_expressions.h"
#include "fmt/passes.h"
#include "fmt_test_support.h"
#include "front/parse_source.h"
#include "platform/alloc_failures.h"

namespace vesk {
namespace {

// Each table pairs source text with the printed form of the tree it must lower to, and
// `expect_lowered` checks the rows. Where a shape cannot be reached from text, `lower_changed`
// edits the copied syntax tree before lowering. The depth tests call the copy and lowering steps
// directly with a starting depth near `FORMAT_DEPTH_LIMIT`, then nest real input to the limit on a
// thread with a large stack. The last test fails one allocation after another until lowering gets
// through.
TEST(LowerExpressions, Leaves) {
  // Both `Self` and `this` give a `self_` node and differ only in what follows the colon:
  // `self_:self` for the first, nothing for the second. Words are matched in any case, so `SELF`
  // equals `Self` and `THIS` equals `this`.
  const test::LowerCase cases[] = {
      {"identifier, number, string with its quotes, symbol", "f(a, 12.5, 'q\"', :sym)\n",
       "[expr(value=call(callee=id:f, args=[id:a, num:12.5, str:'q\"', sym::sym]))]"},
      {"Self and SELF are self; this and THIS are not", "f(Self, SELF, this, THIS)\n",
       "[expr(value=call(callee=id:f, args=[self_:self, self_:self, self_:, self_:]))]"},
      {"True is true, FALSE false; null and super", "f(True, FALSE, null, super.m())\n",
       "[expr(value=call(callee=id:f, args=[bool_(value=1), bool_(value=0), null_, "
       "call(callee=member(object=super_, member=id:m))]))]"},
  };
  test::expect_lowered(cases);
}

// The `not` rows pin down precedence: `not` goes over a comparison but stays under `and`. So `not
// a = b` gives `un(not, bin(=, a, b))`, while `not a and b` gives `bin(and, un(not, a), b)`. Only
// four in a row are moved: of the five in `not not not not not a = b`, four end up over the
// comparison and the fifth stays on `a`. Where the statement itself is an assignment at the head
// of its line, nothing is moved.
TEST(LowerExpressions, OperatorsAndNot) {
  const test::LowerCase cases[] = {
      {"!= stays a binary operator; ! as a prefix is not", "x = a != b\ny = !a\n",
       "[expr(value=assign(op==, left=id:x, right=bin(op=!=, left=id:a, right=id:b))), "
       "expr(value=assign(op==, left=id:y, right=un(op=not, value=id:a)))]"},
      {"not a and b stays (not a) and b", "see not a and b\n",
       "[see(value=bin(op=and, left=un(op=not, value=id:a), right=id:b))]"},
      {"not a = b in an if condition is not (a = b)", "if not a = b\n  x\nok\n",
       "[if_(cond=un(op=not, value=bin(op==, left=id:a, right=id:b)), then=[expr(value=id:x)], elifs=[])]"},
      {"a chain of tighter operators goes under the not", "see not a + 1 > b\n",
       "[see(value=un(op=not, value=bin(op=>, left=bin(op=+, left=id:a, right=num:1), right=id:b)))]"},
      {"four nots in a row all go over the comparison", "see not not not not a = b\n",
       "[see(value=un(op=not, value=un(op=not, value=un(op=not, value=un(op=not, "
       "value=bin(op==, left=id:a, right=id:b))))))]"},
      {"a fifth not stays on its operand, past the compiler's rounds", "see not not not not not a = b\n",
       "[see(value=un(op=not, value=un(op=not, value=un(op=not, value=un(op=not, "
       "value=bin(op==, left=un(op=not, value=id:a), right=id:b))))))]"},
      {"the fifth stays inside a chain of two operators too", "see not not not not not a + 1 > b\n",
       "[see(value=un(op=not, value=un(op=not, value=un(op=not, value=un(op=not, "
       "value=bin(op=>, left=bin(op=+, left=un(op=not, value=id:a), right=num:1), right=id:b))))))]"},
      {"a statement line beginning with not a = b is left as written, as the compiler leaves it",
       "not a = b\n", "[expr(value=assign(op==, left=un(op=not, value=id:a), right=id:b))]"},
      // Not at the head of its line, the not goes over the assignment's "=":
      // the statement compares, "=" joining the target with the first operand
      // of an and/or chain, and left to right with further "=" and "!=".
      {"mid-line, not a = b and c compares: (not (a = b)) and c", "x = 1; not a = b and c\n",
       "[expr(value=assign(op==, left=id:x, right=num:1)), "
       "expr(value=bin(op=and, left=un(op=not, value=paren(value=bin(op==, left=id:a, right=id:b))), right=id:c))]"},
      {"mid-line, not a + 1 = b = c is not ((a + 1 = b) = c)", "x = 1; not a + 1 = b = c\n",
       "[expr(value=assign(op==, left=id:x, right=num:1)), "
       "expr(value=un(op=not, value=paren(value=bin(op==, left=bin(op==, left=bin(op=+, left=id:a, "
       "right=num:1), right=id:b), right=id:c))))]"},
      {"mid-line, a compound assignment keeps its target", "x = 1; not a += b\n",
       "[expr(value=assign(op==, left=id:x, right=num:1)), "
       "expr(value=assign(op=+=, left=un(op=not, value=id:a), right=id:b))]"},
      {"the same after an assignment's = is lifted", "y = not a = b\n",
       "[expr(value=assign(op==, left=id:y, right=un(op=not, value=bin(op==, left=id:a, right=id:b))))]"},
      {"a sign at the start of a statement goes to the first operand", "x\n- a / b + c\n",
       "[expr(value=id:x), expr(value=bin(op=+, left=bin(op=/, left=un(op=-, value=id:a), right=id:b), "
       "right=id:c))]"},
      {"postfix and member and index", "a.b[1]++\n",
       "[expr(value=post(op=++, value=index(object=member(object=id:a, member=id:b), subscript=num:1)))]"},
      {"parentheses, empty and full", "f((a), ())\n",
       "[expr(value=call(callee=id:f, args=[paren(value=id:a), paren]))]"},
  };
  test::expect_lowered(cases);
}

TEST(LowerExpressions, CompoundForms) {
  const test::LowerCase cases[] = {
      {"new without parentheses has no args; with empty ones a present empty list", "a = new Point\nb = new Point()\n",
       "[expr(value=assign(op==, left=id:a, right=new(path=Point))), "
       "expr(value=assign(op==, left=id:b, right=new(path=Point, args=[])))]"},
      {"new with a block, new from a name", "a = new geo.Point { x = 1 }\nb = new from cName\n",
       "[expr(value=assign(op==, left=id:a, right=new(path=geo.Point, "
       "body=[expr(value=assign(op==, left=id:x, right=num:1))]))), "
       "expr(value=assign(op==, left=id:b, right=new(path=cName, from=1)))]"},
      {"an anonymous function", "f = func a, b { return a }\n",
       "[expr(value=assign(op==, left=id:f, right=lambda(params=[param(name=a), param(name=b)], "
       "body=[ret(value=id:a)])))]"},
      {"a list with a pair and a symbol", "x = [1, k = 2, :s]\n",
       "[expr(value=assign(op==, left=id:x, right=list(body=[num:1, pair(key=id:k, pair_value=num:2), sym::s])))]"},
      {"call with a value and with a brace block", "call f\ncall { x }\n",
       "[expr(value=callkw(value=id:f)), expr(value=callkw(body=[expr(value=id:x)]))]"},
      {"x = obj { ... } is an assignment of the brace expression", "x = obj { y = 1 }\n",
       "[expr(value=assign(op==, left=id:x, right=brace(object=id:obj, "
       "body=[expr(value=assign(op==, left=id:y, right=num:1))])))]"},
      {"a comment in an argument list goes after the statement, in order", "f(a /* 1 */, b /* 2 */)\n",
       "[expr(value=call(callee=id:f, args=[id:a, id:b])), comment:/* 1 */, comment:/* 2 */]"},
      {"a comment before an operator goes after the statement", "x = 1 /* inline */ + 2\n",
       "[expr(value=assign(op==, left=id:x, right=bin(op=+, left=num:1, right=num:2))), comment:/* inline */]"},
      {"comments before operators and around operands keep their order", "v = x /* 1 */ * 3 /* 2 */ - /* 3 */ 1\n",
       "[expr(value=assign(op==, left=id:v, right=bin(op=-, left=bin(op=*, left=id:x, right=num:3), right=num:1))), "
       "comment:/* 1 */, comment:/* 2 */, comment:/* 3 */]"},
      {"a comment before an assignment's operator", "x /* c */ = 5\n",
       "[expr(value=assign(op==, left=id:x, right=num:5)), comment:/* c */]"},
      {"a comment before a member's dot and before a subscript's bracket", "y = o /* dot */ .name\nw = z /* at */ [1]\n",
       "[expr(value=assign(op==, left=id:y, right=member(object=id:o, member=id:name))), comment:/* dot */, "
       "expr(value=assign(op==, left=id:w, right=index(object=id:z, subscript=num:1))), comment:/* at */]"},
  };
  test::expect_lowered(cases);
}

// A brace block after a whole assignment, as a grammar can read it: with
// "=" the block belongs to the assigned value; with "+=" it stays outside.
TEST(LowerExpressions, BraceAfterAnAssignment) {
  const struct {
    const char* source;
    const char* tree;
  } cases[] = {
      {"x = obj { y }\n",
       "[expr(value=assign(op==, left=id:x, right=brace(object=id:obj, body=[expr(value=id:y)])))]"},
      {"x += obj { y }\n",
       "[expr(value=brace(object=assign(op=+=, left=id:x, right=id:obj), body=[expr(value=id:y)]))]"},
  };
  for (const auto& c : cases) {
    test::FmtLowering lowering;
    // Both rows get the same edit and differ only in the operator. For `=` lowering has to undo
    // the edit, giving `assign(x, brace(obj, ...))`; for `+=` the brace stays outermost, with the
    // whole assignment as its object.
    EXPECT_EQ(lowering.lower_changed(c.source,
                                     [&](PlainSyntaxNode* root) {
                                       // assignment(x, op, brace(obj, {, s, })) becomes
                                       // brace(assignment(x, op, obj), {, s, }).
                                       PlainSyntaxNode* assign = root->children[0]->children[0];
                                       PlainSyntaxNode* brace = assign->children[2];
                                       // `obj` has to be picked up before child 0 of the brace is
                                       // overwritten below; after that the brace holds the
                                       // assignment and `obj` can no longer be reached through it.
                                       PlainSyntaxNode* obj = brace->children[0];
                                       assign->children[2] = obj;
                                       // The ranges are moved along with the children, so that
                                       // each parent still spans its own: the assignment now ends
                                       // with `obj`, and the brace starts where the assignment
                                       // does.
                                       assign->end = obj->end;
                                       brace->children[0] = assign;
                                       brace->start = assign->start;
                                       root->children[0]->children[0] = brace;
                                     }),
              c.tree)
        << c.source;
  }
}

// `call` accepts a brace block as its body, but an assigned value cannot be a bare block. The
// error detail has to carry the grammar's name for the node, `brace_block`.
TEST(LowerExpressions, UnknownNodeTypeIsUnsupported) {
  test::FmtLowering lowering;
  EXPECT_EQ(lowering.lower_changed("x = a\ncall { y }\n",
                                   [&](PlainSyntaxNode* root) {
                                     // Path to the block: second statement, its call expression,
                                     // child 1 after the word `call`. It is then hung in as the
                                     // value of `x = a`, child 2 of the first statement's
                                     // assignment, so both statements share one node.
                                     PlainSyntaxNode* block = root->children[1]->children[0]->children[1];
                                     root->children[0]->children[0]->children[2] = block;
                                   }),
            "error Unsupported: brace_block");
}

// Read as one expression, the two lines would be the subtraction `y - 1`; the expected tree has an
// assignment of `y` and a separate `un(op=-, ...)` statement instead.
TEST(LowerExpressions, VantraFragmentsAreReadVerbatim) {
  const test::LowerCase cases[] = {
      {"a sign line is its own statement in a Vantra text too", "x = y\n-1\n",
       "[expr(value=assign(op==, left=id:x, right=id:y)), expr(value=un(op=-, value=num:1))]"},
  };
  test::expect_lowered(cases, true);
}

// ---- Depth ---------------------------------------------------------------

TEST(FmtDepth, CopyStopsPastTheLimit) {
  test::FmtLowering lowering;
  // source_file > expression_statement > identifier: two levels below the root.
  ParsedSource parsed = parse_zuze_source(lowering.arena(), lowering.parser(), "x\n", false);
  ASSERT_TRUE(parsed.parsed);
  PlainSyntaxNode* copy = nullptr;
  // The third argument is the level given to the root. Starting at limit - 2, the identifier two
  // levels down lands exactly on 60,000, which is still allowed; starting at limit - 1 it lands on
  // 60,001.
  EXPECT_EQ(copy_syntax_tree(lowering.arena(), ts_tree_root_node(parsed.tree), "x\n", FORMAT_DEPTH_LIMIT - 2, &copy),
            ErrorCode::Ok);
  // Clearing the detail first makes sure that the text checked below was set by the second copy.
  set_fmt_error_detail("");
  EXPECT_EQ(copy_syntax_tree(lowering.arena(), ts_tree_root_node(parsed.tree), "x\n", FORMAT_DEPTH_LIMIT - 1, &copy),
            ErrorCode::TooDeep);
  EXPECT_EQ(fmt_error_detail(), "nested deeper than 60,000 levels");
  // The parse tree is not freed with the arena; whoever parsed has to delete it.
  ts_tree_delete(parsed.tree);
}

// Raises the depth of the lowering context by hand instead of nesting the input, so the edge is
// checked with a one-word source. Starting at 59,998, the identifier is at 60,000 and passes;
// starting at 59,999 it is one level too deep.
TEST(FmtDepth, LoweringStopsAtTheLimit) {
  for (uint32_t depth : {FORMAT_DEPTH_LIMIT - 2, FORMAT_DEPTH_LIMIT - 1}) {
    test::FmtLowering lowering;
    std::string result = lowering.lower_changed("x\n", [](PlainSyntaxNode*) {});
    // Lowering the same text from the normal depth must work first, so that a later `TooDeep` can
    // only come from the raised starting depth.
    ASSERT_EQ(result, "[expr(value=id:x)]");
    // The list takes one level and the identifier one more.
    ParsedSource parsed = parse_zuze_source(lowering.arena(), lowering.parser(), "x\n", false);
    PlainSyntaxNode* copy = nullptr;
    ASSERT_EQ(copy_syntax_tree(lowering.arena(), ts_tree_root_node(parsed.tree), "x\n", 0, &copy), ErrorCode::Ok);
    // The copy stands on its own, so the parse tree can go before lowering starts.
    ts_tree_delete(parsed.tree);
    LineTable lines;
    ASSERT_EQ(build_line_table(lowering.arena(), "x\n", &lines), ErrorCode::Ok);
    FmtLoweringContext ctx = make_lowering_context(lowering.arena(), lowering.parser(), "x\n", lines, false);
    ctx.depth = depth;
    LoweredList out{};
    set_fmt_error_detail("");
    ErrorCode err = lower_node(ctx, children_from(copy, 0), false, &out);
    EXPECT_EQ(err, depth == FORMAT_DEPTH_LIMIT - 2 ? ErrorCode::Ok : ErrorCode::TooDeep) << depth;
    // The depth must be back at its starting value after the failing run as well as the good one:
    // an early return on error may not skip the decrement, or later siblings would count as deeper
    // than they are.
    EXPECT_EQ(ctx.depth, depth);
  }
}

// Runs `work` on a thread with the formatter's 512 MiB stack.
void on_big_stack(void (*work)(void*), void* arg) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Spread over 60,000 levels, 512 MiB leaves roughly 8,900 bytes of stack for each level of
  // recursion.
  pthread_attr_setstacksize(&attr, size_t(512) << 20);
  // A pthread start routine takes a single pointer, so function and argument travel together. The
  // struct lives in this frame, which is sound only because the join below waits for the thread
  // before the frame goes away.
  struct Call {
    void (*work)(void*);
    void* arg;
  } call{work, arg};
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr,
                           [](void* p) -> void* {
                             auto* c = static_cast<Call*>(p);
                             c->work(c->arg);
                             return nullptr;
                           },
                           &call),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

// x = ((...(1)...)): the number lies 3 + n levels below the root.
std::string nested_parens(uint32_t n) {
  // For n = 2 this is `x = ((1))`: the statement is at level 1, the assignment at 2, the
  // parentheses at 3 and 4, and the number at 5.
  return "x = " + std::string(n, '(') + "1" + std::string(n, ')') + "\n";
}

// With 59,997 pairs of parentheses the number lies at level 60,000 and lowers; one pair more puts
// it at 60,001. Results leave the thread through `Run`, since the work function is a plain
// function pointer and can capture nothing.
TEST(FmtDepth, DeepestNestingThatFormatsAndJustPast) {
  struct Run {
    uint32_t parens;
    ErrorCode error;
    uint32_t depth_found;  // parens met walking down the assigned value
  } runs[] = {{FORMAT_DEPTH_LIMIT - 3, ErrorCode::Ok, 0}, {FORMAT_DEPTH_LIMIT - 2, ErrorCode::Ok, 0}};
  for (Run& run : runs) {
    on_big_stack(
        [](void* p) {
          auto* r = static_cast<Run*>(p);
          // The lowering and the tree it makes live only inside this function, so everything the
          // checks need is counted here and stored in `Run`.
          test::FmtLowering lowering;
          FmtNode* file = nullptr;
          r->error = lowering.lower_tree(nested_parens(r->parens), &file);
          if (r->error != ErrorCode::Ok) return;
          const FmtNode* at = (*file->body)[0]->value->right;
          // The walk is a loop rather than a recursion, and counts the parentheses that survived
          // lowering; a level lost on the way would show as a smaller count.
          while (at->is(FmtKind::paren)) {
            ++r->depth_found;
            at = at->value;
          }
          // A chain that does not end in the number resets the count, so the single comparison of
          // `depth_found` below checks both the length and the innermost node.
          if (!at->is(FmtKind::num)) r->depth_found = 0;
        },
        &run);
  }
  EXPECT_EQ(runs[0].error, ErrorCode::Ok);
  EXPECT_EQ(runs[0].depth_found, FORMAT_DEPTH_LIMIT - 3);
  EXPECT_EQ(runs[1].error, ErrorCode::TooDeep);
  // The detail was set on the worker thread and is read here on the test's own, after the join. It
  // belongs to the second run, the last one made.
  EXPECT_EQ(fmt_error_detail(), "nested deeper than 60,000 levels");
}

// Blocks nested to the limit: `if x` n times around `x = 1`. The k-th if
// is at level k, the innermost statement at n + 1 and its number at n + 3,
// so n = 59,997 is the deepest file that lowers and passes through the
// walking passes. (Printing it would take gigabytes of indentation; the
// printer has no limit on blocks, and the command's nesting test prints
// blocks and brackets nested to the limit together.)
TEST(FmtDepth, BlocksNestedToTheLimit) {
  struct Run {
    uint32_t blocks;
    ErrorCode lowered;
    ErrorCode lifted;
    ErrorCode attached;
  } runs[] = {{FORMAT_DEPTH_LIMIT - 3, ErrorCode::Ok, ErrorCode::Ok, ErrorCode::Ok},
              {FORMAT_DEPTH_LIMIT - 2, ErrorCode::Ok, ErrorCode::Ok, ErrorCode::Ok}};
  for (Run& run : runs) {
    on_big_stack(
        [](void* p) {
          auto* r = static_cast<Run*>(p);
          std::string text;
          // Two blocks would give `if x`, `if x`, `x = 1`, `ok`, `ok`, each on its own line: every
          // `if` is closed by an `ok`, so the nesting comes from complete blocks.
          for (uint32_t i = 0; i < r->blocks; ++i) text += "if x\n";
          text += "x = 1\n";
          for (uint32_t i = 0; i < r->blocks; ++i) text += "ok\n";
          test::FmtLowering lowering;
          FmtNode* file = nullptr;
          r->lowered = lowering.lower_tree(text, &file);
          // Without a tree there is nothing to pass on, so `lifted` and `attached` keep their
          // initial `Ok`. That is why only `lowered` is checked for the second run.
          if (r->lowered != ErrorCode::Ok) return;
          r->lifted = lift_private_sections(lowering.arena(), file, 0);
          // Works on the tree as `lift_private_sections` left it. Both passes walk the full
          // nesting themselves, so they also need the large stack.
          r->attached = attach_following_statements(lowering.arena(), file, 0);
        },
        &run);
  }
  EXPECT_EQ(runs[0].lowered, ErrorCode::Ok);
  EXPECT_EQ(runs[0].lifted, ErrorCode::Ok);
  EXPECT_EQ(runs[0].attached, ErrorCode::Ok);
  EXPECT_EQ(runs[1].lowered, ErrorCode::TooDeep);
  EXPECT_EQ(fmt_error_detail(), "nested deeper than 60,000 levels");
}

// ---- Out of memory -----------------------------------------------------------

TEST(FmtMemory, EveryFailedAllocationIsOutOfMemory) {
  // Mixes many forms in a few lines, among them a class with a parent, a `not` over a comparison,
  // a trailing comment, a private section, a list with a pair and an anonymous function, so that
  // failures strike in many different lowering steps.
  const char* source =
      "package p\nclass K < B\n  func m(a)\n    if not a = 1\n      see a # c\n    ok\n  private\n  z = [1, k = 2]\n"
      "func f\n  x = y\n  -1\n  return func q { q }\n";
  std::string full;
  {
    test::FmtLowering lowering;
    full = lowering.lower(source);
  }
  // Makes sure the reference is a real tree. If `full` were itself an error text, the loop below
  // could match it and end at once.
  ASSERT_EQ(full.rfind("[package(path=p", 0), 0u) << full;
  bool reached_full = false;
  uint64_t failures = 0;
  // Round n makes allocation n fail. Once n is past the last allocation that lowering makes,
  // nothing fails any more, the result equals `full` and the loop ends; 4,999 rounds is the upper
  // bound.
  for (uint64_t fail_at = 1; fail_at < 5000 && !reached_full; ++fail_at) {
    test::FmtLowering lowering;
    // Set after the lowering object is built, so the count starts with the work under test, and
    // taken back right after it so that the checks run with normal allocation.
    set_allocation_failure(fail_at);
    std::string result = lowering.lower(source);
    stop_allocation_failures();
    if (result == full) {
      reached_full = true;
    } else {
      // A failed allocation must surface as an error. A tree with a part missing would match
      // neither text and fail here, with the number of the allocation in the message.
      EXPECT_TRUE(result == "error OutOfMemory" || result == "no tree") << fail_at << ": " << result;
      failures += result == "error OutOfMemory";
    }
  }
  EXPECT_TRUE(reached_full);
  // Guards against a test that checks nothing: if the failures never took effect, the first round
  // would already equal `full` and the count would be 0.
  EXPECT_GT(failures, 50u);
}

}  // namespace
}  // namespace vesk
