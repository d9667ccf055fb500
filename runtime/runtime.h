// The run time: the values a compiled program works with, and the rules that
// combine, compare, test and print them.
//
// Every value is a 16-byte `Value` (value.h). Texts, lists (also maps and
// function values) and objects live on the run-time heap behind reference-
// counted headers; stores share them, and an assignment copies a list or
// object only where it finds it shared (values/heap.h). Numbers come in three
// kinds (integer, exact decimal, float) and each arithmetic, comparison or
// print follows either the strict rules of Vantra files or Ziri's rules,
// chosen by the caller per instruction.
//
// Trade-off: the run time never raises. An operation that can refuse returns
// a `RuntimeError` (runtime_error.h) holding the code and the exact message text; the
// virtual machine copies the message and runs its raise sequence. Running out
// of memory is not an error of the program: it stops the process through the
// panic hook with "oom" (environment.h).
//
// What to include:
//   runtime/value.h            Value, ValueTag, the heap headers, retain/release, the store rule
//   runtime/runtime_error.h    RuntimeError and the error-code catalogue
//   runtime/environment.h      the decimals setting, hooks to the layers above, run-time memory
//   runtime/values/heap.h      texts, lists, objects, appends, deep copy, reference marking
//   runtime/values/maps.h      maps of the strict dialect, Ziri's keyed lists and their KeyIndex
//   runtime/numbers/numbers.h  strict integer/decimal/float arithmetic, exact decimals, rounding
//   runtime/numbers/ziri_arith.h  Ziri arithmetic on any operands, numeric texts, concatenation
//   runtime/numbers/compare.h  equality, ordering, their refusals, the sort
//   runtime/numbers/truth.h    truth of values, BOOLEAN_EXPECTED, the truth/lnot results
//   runtime/print/number_text.h  number texts (Ziri style, shortest floats, exact decimals)
//   runtime/print/print.h      say's printing in both rule sets, the display and debug forms
//   runtime/values/text_builder.h  growable text on the run-time heap
//
// How the virtual machine uses it:
//   - Stores follow `store_value` (retain, write, release); `release_value`
//     drops a register's old value. copyv is `copy_on_assignment`.
//   - Arithmetic: two integers through `integer_arith`, `integer_remainder`,
//     `integer_floor_divide`; strict numbers through `arith_binary`; everything
//     else `arith_add_mixed`/`add_values` (add) or `arith_nonnumeric` then
//     `zuze_arith` (the other operators), with an `ArithTarget` naming the
//     destination register and `strict` = is_strict_at(the instruction).
//   - Comparisons: `check_float_equality` then `values_equal` (= and !=);
//     `check_strict_comparison`, `zuze_comparison_error`, `order_values` (<...).
//   - Conditions: `value_truth`, `check_condition_boolean`, `truth_instruction`.
//   - say: `see_value` with an OutputSink over the StdoutBuffer and the
//     ObjectPrintHooks over the class tables.
//   - A failure is a `RuntimeError`: copy `message()` into the error state and
//     raise. The VM installs `runtime_hooks().take_error_record` (error texts
//     give back their record when freed) and `resolve_pointer` (C pointer table).
#pragma once

#include "runtime/environment.h"
#include "runtime/runtime_error.h"
#include "runtime/numbers/compare.h"
#include "runtime/numbers/numbers.h"
#include "runtime/numbers/truth.h"
#include "runtime/numbers/ziri_arith.h"
#include "runtime/print/number_text.h"
#include "runtime/print/print.h"
#include "runtime/value.h"
#include "runtime/values/heap.h"
#include "runtime/values/maps.h"
#include "runtime/values/text_builder.h"
