// Findings and the rule catalogue.
//
// Every rule reports what it finds as a `Finding`: the file, the rule
// identifier ("vesk/<rule>"), a message made for this case, the rule's fixed
// explanation, a position and a severity. All findings of one check go into
// one `FindingsList`, in the order the rules raise them; nothing sorts,
// merges or removes them afterwards.
//
// The 45 rule identifiers and their explanations are written once, in the
// catalogue below. A rule with several explanations (one per message, or the
// closed-world text under --closed) has one TEXT row per explanation; a rule
// whose severity depends on the site (`per_site`) carries the severity on
// each of its TEXT rows. Rule code raises a finding by naming an explanation
// row: the rule identifier, the explanation and the severity come with it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "compiler/status.h"
#include "front/source_node.h"
#include "platform/allocator.h"
#include "platform/arena.h"

namespace vesk {

// How much a finding weighs; the member names are the words the output
// prints.
enum class Severity : uint8_t {
  // The spelling of the members is used in three places: TEXT rows paste it behind `Severity::`,
  // RULE rows paste the same words behind `RuleSeverity::`, and severity_name returns it as text.
  // A renamed or added member needs all three changed with it. Zero is also the severity of a
  // default Finding and the word severity_name falls back to.
  error = 0,  // counted as an error
  // The closed-world explanation does not fix a severity by itself: UninitializedVariable stays at
  // warn with it, while UndefinedFunction, UnknownClass and UnknownPackage carry the same text at
  // error.
  warn = 1,   // counted as a warning
  // Used by VarptrInLoop, LenInLoopHeader and SubstrInLoop. GenarrayInLoop is about cost as well,
  // but its row says note.
  perf = 2,   // a performance finding
  // The milder side of both per_site rules: TypeHintsMissing and TypeDuplicateFunc each have one
  // row at error and one at note.
  note = 3,   // a note
  // The last severity a finding can hold. RuleSeverity goes on to per_site, which has no
  // counterpart here, so a TEXT row that said per_site would not compile. add_finding appends
  // advice like any other finding and filters nothing.
  adv = 4,    // advice, shown only with --advise
};

// The severity column of a rule row: a severity, or `per_site` for a rule
// whose two raising sites each have their own (then each TEXT row has it).
enum class RuleSeverity : uint8_t { error, warn, perf, note, adv, per_site };

// The explanation carried by the closed-world findings of four rules.
#define VESK_CLOSED_WORLD_EXPLANATION \
  "Checked CLOSED (`vesk check --closed`): eval, loadlib and admissions do not keep this rule silent, and a native counts only when --natives names it. So this is a claim about what the unit DEFINES, not a proof of a run-time error on Ziri, where a native or an eval could still supply the name."

// The catalogue. RULE(Name, identifier, severity) starts a rule; the TEXT
// rows that follow it, TEXT(Key, Rule, severity, explanation), are its
// explanations. Texts are byte for byte the ones every output shows.
// clang-format off
#define VESK_CHECK_RULES(RULE, TEXT) \
  RULE(RefusedForm, "vesk/refused-form", error) \
  TEXT(RefusedForm, RefusedForm, error, "The compiler refuses this form and does not compile the statement: a run stops at this line, or raises when the function that holds it is called. The run gives the same line and the same words.") \
  RULE(LastErrorRead, "vesk/last-error-read", note) \
  TEXT(LastErrorRead, LastErrorRead, note, "cCatchError is one name for the whole process: every raise overwrites it, so outside its handler it holds whoever failed last, and inside it is a name the handler did not choose. Vesk binds the error (`catch e`, v0.37), which also answers Message(), Code(), Span() and Cause(). Reported at note until fvrlib's sweep reads 0, then at error (ruling 2 of FALVORA_ONE_HOUR.md; D52).") \
  RULE(TextRunAsCode, "vesk/text-run-as-code", error) \
  TEXT(TextRunAsCode, TextRunAsCode, error, "Text built at run time and run as code is the injection shape fvrlib closed at 7 sites on 2026-10-22 (R17). Pass the text through a validator in this body -- name it to the checker with --validators=Name -- or judge it with something that does not run it. A validator in the CALLER is not seen: the body that runs the text is the one that must have checked it (D52, A5).") \
  RULE(ListenerBindsAll, "vesk/listener-binds-all", warn) \
  TEXT(ListenerBindsAll, ListenerBindsAll, warn, "A listener whose address is every interface answers whoever can reach the machine. Bind 127.0.0.1 unless the caller asked for more, and let the caller ask in a name. Only a literal given directly is seen; an address passed through a variable is not followed (D52, A5).") \
  RULE(GlobalRestoredByHand, "vesk/global-restored-by-hand", warn) \
  TEXT(GlobalRestoredByHandInCatch, GlobalRestoredByHand, warn, "The restore is written twice, once for a raise and once for the normal path, and a return between them skips both. `within $g = value ... done` saves, sets and restores on every exit (D52, A2).") \
  TEXT(GlobalRestoredByHandRaiseBetween, GlobalRestoredByHand, warn, "This is the shape of a known flaw: a raise or a return between the save and the restore leaves the global set for whoever runs next (8 sites in fvrlib, 2 with nothing on a raise; SECURITY-AMBIENT-01). `within $g = value ... done` restores it on every exit (D52, A2).") \
  RULE(HandleHeldAcrossRaise, "vesk/handle-held-across-raise", warn) \
  TEXT(HandleHeldAcrossRaise, HandleHeldAcrossRaise, warn, "An engine handle is a number the engine keeps a resource behind; nothing frees it when the local goes out of scope. Release it in a `finally` -- or hold it in an object with a Release() and open it with `using` (D52, A3) -- so a raise between cannot keep it (KERN-07).") \
  RULE(MethodShadowsBuiltin, "vesk/method-shadows-builtin", warn) \
  TEXT(MethodShadowsBuiltin, MethodShadowsBuiltin, warn, "Inside a class, an unqualified call finds a method before the builtin. This fails with Error (R20) 'Calling function with extra number of parameters', naming neither the method nor the builtin. Rename the method, or qualify the call. See FINDINGS F-17.") \
  RULE(Unparsed, "vesk/unparsed", note) \
  TEXT(Unparsed, Unparsed, note, "Either the file is not valid Ziri, or the vendored grammar is behind Ziri. Run `zuze <file> -norun` to find out which. If Ziri accepts it, that is a grammar bug for us to fix, not a problem with your code.") \
  RULE(StringEscape, "vesk/string-escape", error) \
  TEXT(StringEscapeBackslashName, StringEscape, error, "Ziri has no escape sequences: measured on 1.27, the backslash in \"a\\nb\" is a literal backslash and the string is four characters. So \\\" does not escape the quote -- the quote CLOSES the literal, and what follows is parsed as code. Write the quote with VntStr(\"say \\q hi \\q\") from vesk/str.zuze, or switch the delimiter: Ziri's single-quote and backtick literals both hold a double quote, and a backtick literal spans lines. See FINDINGS F-55.") \
  TEXT(StringEscapeTwoLiterals, StringEscape, error, "Ziri has no escape sequences (FINDINGS F-55). `\"a\\\" + \"b\\\"` was meant to be one string, a\" + \"b; it parses as the two literals a\\ and b\\, concatenates to a\\b\\, and raises nothing. A SINGLE literal ending in a backslash is not reported -- \"C:\\GitHub\\\" is an ordinary path. Build the string with VntStr() from vesk/str.zuze, which decodes \\q, \\n, \\t and \\xNN at run time and which `vantra expand` folds away.") \
  RULE(KeyedReadInserts, "vesk/keyed-read-inserts", note) \
  TEXT(KeyedReadInserts, KeyedReadInserts, note, "Reading a[:key] when the key is absent grows the list (len 1 -> 2), returns \"\", and makes the next read of the same wrong key succeed. Vantra does not insert: a read never writes (charter 6.7). This site is named so the change of meaning is known before it happens; guard with HasKey() or find() where absence is possible. See FINDINGS F-49.") \
  RULE(VarptrUnknownName, "vesk/varptr-unknown-name", error) \
  TEXT(VarptrUnknownName, VarptrUnknownName, error, "varptr resolves the name in the current scope, then globals. An unknown name raises Error (R6), which a surrounding try/catch will swallow silently — leaving a NULL pointer and a dead code path. See FINDINGS F-2.") \
  RULE(VarptrInLoop, "vesk/varptr-in-loop", perf) \
  TEXT(VarptrInLoop, VarptrInLoop, perf, "varptr costs ~790 ns per call — 12x an ordinary function call — because it does a name lookup and builds a C-pointer list. Take the pointer once, outside the loop. See FINDINGS F-4.") \
  RULE(CharTruncates, "vesk/char-truncates", error) \
  TEXT(CharTruncates, CharTruncates, error, "char() is byte-wise on Ziri 1.27 and says nothing when the value does not fit: char(256) is byte 0, char(0x4E2D) is byte 45 (an ASCII hyphen), char(0x1F600) is byte 0 -- and a NUL is what F-14 turns into a process death at memcpy. Ziri has no way to write a codepoint; a Ziri string is a byte string, and the literal CJK character is 3 bytes. Use VntStr(\"\\u4E2D\") from vesk/str.zuze, which encodes UTF-8 and which `vantra expand` folds to the character itself. See FINDINGS F-56.") \
  RULE(MemcpyStringDest, "vesk/memcpy-string-dest", error) \
  TEXT(MemcpyStringDest, MemcpyStringDest, error, "A string argument is copied onto the VM stack, so memcpy writes the copy and it is discarded. No error is raised. Write through a pointer instead: memcpy(varptr(:name, \"char *\"), ...). See FINDINGS F-1.") \
  RULE(MemcpyNulSource, "vesk/memcpy-nul-source", warn) \
  TEXT(MemcpyNulSource, MemcpyNulSource, warn, "On Ziri <= 1.27 this aborts the process with no message, and try/catch cannot trap it: strcmp() in zuze_vm_api_ispointer mistakes leading-zero binary data for a NULL pointer. Pass the source as a pointer instead. See FINDINGS F-14 and the Ziri project's issue on this fault.") \
  RULE(GenarrayInLoop, "vesk/genarray-in-loop", note) \
  TEXT(GenarrayInLoop, GenarrayInLoop, note, "Worth it only when random reads outnumber mutations by roughly 10-20x; below that it costs up to 16x. One append frees the array, so it is rebuilt every round. See FINDINGS F-9 and F-10.") \
  RULE(LenInLoopHeader, "vesk/len-in-loop-header", perf) \
  TEXT(LenInLoopHeader, LenInLoopHeader, perf, "Ziri evaluates the for-bound / while-condition on every pass, and a STRING argument is copied whole into each len() call: `for i = 1 to len(s)` on a 1 MB string costs 35 us per iteration -- O(n^2) that reads as O(n). Hoist it: nLen = len(s) before the loop. Measured 9-47x on real code. See FINDINGS F-41.") \
  RULE(SubstrInLoop, "vesk/substr-in-loop", perf) \
  TEXT(SubstrInLoop, SubstrInLoop, perf, "substr copies the WHOLE string before taking the slice: 12.5 us per call on a 500 KB string, and it grows with the string. ptr2str() through a cached pointer is ~0.09 us. See FINDINGS F-6.") \
  RULE(AdviseForIn, "vesk/advise-forin", adv) \
  TEXT(AdviseForIn, AdviseForIn, adv, "Measured on 200,000 elements: list read 24 -> 12 ms, list write 22 -> 10 ms, string read 28 -> 15 ms. Worth changing only where the loop is hot. Note for-in's variable is a REFERENCE — `for x in aL x = 7` rewrites the list — so converting a WRITING loop needs aL[i] = ... on the left. See FINDINGS F-43.") \
  RULE(AdvisePatchRebuild, "vesk/advise-patch-rebuild", adv) \
  TEXT(AdvisePatchRebuild, AdvisePatchRebuild, adv, "left(s,o) + patch + substr(s,...) builds a WHOLE new string per patch: one 8-byte write into a 500 KB buffer copies 500 KB. VntBuffer.Poke is O(patch): measured 12.9x on the desktop and 49x on a phone (examples/01, F-38/F-40). The output is asserted byte-identical in example 01.") \
  RULE(ExitOutsideLoop, "vesk/exit-outside-loop", error) \
  TEXT(ExitOutsideLoopExit, ExitOutsideLoop, error, "Ziri only checks this at RUNTIME, so it ships silently inside a branch that tests never take. `exit` does not cross a call boundary either: a function containing a bare exit raises R9 even when its caller is looping. See FINDINGS F-45.") \
  TEXT(ExitOutsideLoopLoop, ExitOutsideLoop, error, "Ziri only checks this at RUNTIME, so it ships silently inside a branch that tests never take. `loop` does not cross a call boundary either — the loop context is the executing function's own. See FINDINGS F-45.") \
  RULE(ExitBadDepth, "vesk/exit-bad-depth", error) \
  TEXT(ExitBadDepth, ExitBadDepth, error, "The number names how many enclosing loops to leave, and there are not that many here. Ziri checks the range only at RUNTIME, so this ships silently in an untaken branch. Counted lexically — `exit` cannot leave loops that live in a caller. See FINDINGS F-45.") \
  RULE(EmptyCatch, "vesk/empty-catch", warn) \
  TEXT(EmptyCatch, EmptyCatch, warn, "Ziri pops the raised value only when something follows to consume it. About 1003 consecutive empty-catch raises abort with Error (R4) Stack Overflow. Put any statement in the handler — even one assignment. See FINDINGS F-16.") \
  RULE(DefaultUnknownParam, "vesk/default-unknown-param", error) \
  TEXT(DefaultUnknownParam, DefaultUnknownParam, error, "A default has to belong to a parameter, and a typo here would otherwise be honoured as silence: the call sites would keep raising R19 while the annotation looked like it was working.") \
  RULE(DefaultMissingValue, "vesk/default-missing-value", error) \
  TEXT(DefaultMissingValue, DefaultMissingValue, error, "A default without a value cannot be filled in at a call site.") \
  RULE(DefaultNotTrailing, "vesk/default-not-trailing", error) \
  TEXT(DefaultNotTrailing, DefaultNotTrailing, error, "Arguments are positional. A caller can omit the LAST parameters, never one in the middle, so a default on b with none on c cannot be honoured: F(a) has no way to say which of b or c it meant to skip.") \
  RULE(AnchorUnknown, "vesk/anchor-unknown", error) \
  TEXT(AnchorUnknown, AnchorUnknown, error, "An anchor Vantra does not recognise is reported rather than ignored: a silently skipped annotation looks like a feature that is working. The verbs this version knows: cache, default, named.") \
  RULE(CacheReadsObject, "vesk/cache-reads-object", error) \
  TEXT(CacheReadsObject, CacheReadsObject, error, "A cache keys on the arguments. A method that reads the object depends on more than its arguments, and Ziri offers nothing to put in the key: list2str() on an object returns the EMPTY STRING, so every instance of the class would collapse onto one entry and the second object would be handed the first one's answer. A method that reads NO object state is cacheable, because the receiver cannot change the answer; This.Method() is a self-call and does not count as a read.") \
  RULE(CacheImpure, "vesk/cache-impure", error) \
  TEXT(CacheImpure, CacheImpure, error, "A cache replaces the second call with the first call's answer. That is only the same answer when the function is pure. Writing a global, printing, or reading a clock all mean the second call was supposed to do something the cache will now skip -- and a stale cached answer never raises, it just stays wrong. Remove the anchor, or move the impure part out of the function.") \
  RULE(UnknownClass, "vesk/unknown-class", error) \
  TEXT(UnknownClassParent, UnknownClass, error, "A missing PARENT is quieter than a missing class: the file loads and runs normally (verified on 1.27), and R15 fires only at the first new of this class -- which may sit in the one branch tests never take. Every load resolved and nothing here calls eval or loadlib, so a class this name could reach does not exist. See FINDINGS F-48.") \
  TEXT(UnknownClassNew, UnknownClass, error, "new accepts exactly one thing: a class. A FUNCTION of this name would still raise R11, and a VARIABLE holding a class name is looked up as its own name -- both verified on Ziri 1.27. Every load resolved and nothing here calls eval or loadlib, so a class this name could reach does not exist. With case-insensitive identifiers (F-18) the usual cause is one typo. See FINDINGS F-48.") \
  TEXT(UnknownClassClosed, UnknownClass, error, VESK_CLOSED_WORLD_EXPLANATION) \
  RULE(UnknownPackage, "vesk/unknown-package", error) \
  TEXT(UnknownPackage, UnknownPackage, error, "Ziri resolves the package name at RUNTIME, so a bad import ships silently in any branch tests skip -- verified on 1.27, inside functions too. The import matches the FULL dotted name. Every load resolved and nothing here calls eval or loadlib, so a package this name could reach does not exist. With case-insensitive identifiers (F-18) the usual cause is one typo. See FINDINGS F-48.") \
  TEXT(UnknownPackageClosed, UnknownPackage, error, VESK_CLOSED_WORLD_EXPLANATION) \
  RULE(NoCoercion, "vesk/no-coercion", error) \
  TEXT(NoCoercion, NoCoercion, error, "In a .vesk file a value changes type only when asked: String(x) makes text of a number, Number(t) a number of a text. Both sides of this expression show their type -- a literal, a type letter, or a call that answers one type -- so the run's refusal is certain here.") \
  RULE(NumberMix, "vesk/number-mix", error) \
  TEXT(NumberMix, NumberMix, error, "A float mixes with no other number: convert one side -- Float(x) for a float, Decimal(f, iPlaces) for a decimal. Both sides of this expression show their type, so the run's refusal is certain here.") \
  RULE(DecimalInexact, "vesk/decimal-inexact", error) \
  TEXT(DecimalInexact, DecimalInexact, error, "A quotient of two integers in a .vesk file is an exact decimal or refused. Round it, Divide(a, b, iPlaces), or divide floats, Float(a) / Float(b).") \
  RULE(TypeLetter, "vesk/type-letter", error) \
  TEXT(TypeLetter, TypeLetter, error, "In a .vesk file `/` answers a decimal (or refuses), whatever its two sides: give the quotient to a d name, or make it an integer when it is whole, Integer(a / b).") \
  RULE(IndexNotInteger, "vesk/index-not-integer", error) \
  TEXT(IndexNotInteger, IndexNotInteger, error, "A list is indexed by an integer: Integer(x) makes one of a whole decimal or float.") \
  RULE(TypeNotAHint, "vesk/type-not-a-hint", note) \
  TEXT(TypeNotAHintDidYouMean, TypeNotAHint, note, "Ziri's vocabulary is fixed by libraries/typehints/typehints.zuze. As a parameter type an unknown name is harmless — it is parsed and discarded. As a return type it is Error (R24). Names outside the list are not reported unless they are on this short near-miss list, because typehints.zuze also registers every class as a type.") \
  TEXT(TypeNotAHintAny, TypeNotAHint, note, "Every Ziri value is dynamically typed already; leaving the parameter unannotated says the same thing and is what Ziri expects.") \
  RULE(TypeReturnMismatch, "vesk/type-return-mismatch", warn) \
  TEXT(TypeReturnMismatch, TypeReturnMismatch, warn, "Ziri does not enforce the annotation, so this runs and returns the literal. The annotation is then a comment that disagrees with the code — and the next reader believes the annotation. See DESIGN_TOOLCHAIN section 3, level 1.") \
  RULE(TypeDeclaredConflict, "vesk/type-declared-conflict", warn) \
  TEXT(TypeDeclaredConflictAssignment, TypeDeclaredConflict, warn, "The parameter's annotation and this assignment contradict each other, and Ziri enforces neither — the code runs with the literal's real type while every reader of the signature believes the annotation. Fix whichever is wrong. See FINDINGS F-24.") \
  TEXT(TypeDeclaredConflictCall, TypeDeclaredConflict, warn, "Two declarations contradict each other: the parameter says one category, the return annotation of the call feeding it says another. One of them is lying — and Ziri will not say which, because it enforces neither. Fix whichever declaration is wrong. See FINDINGS F-24.") \
  RULE(TypeHintsMissing, "vesk/type-hints-missing", per_site) \
  TEXT(TypeHintsMissingNote, TypeHintsMissing, note, "The return annotation is not parsed away like the parameter types are — it is an ordinary read of a global that typehints.zuze defines. This is only safe if the file is always loaded from one that has already loaded it. Another file in this run does load it, so this is advisory. See FINDINGS F-24.") \
  TEXT(TypeHintsMissingError, TypeHintsMissing, error, "Parameter annotations are parsed and discarded, so they need no library. A RETURN annotation is different: it is an ordinary expression reading a global of that name, which only typehints.zuze defines. load \"stdlib.zuze\" does not supply it. Add load \"typehints.zuze\", or drop the return annotation. See FINDINGS F-24.") \
  RULE(UndefinedFunction, "vesk/undefined-function", error) \
  TEXT(UndefinedFunction, UndefinedFunction, error, "Ziri resolves a bare call to a FUNCTION and nothing else: not a class name (that needs `new`), not a variable holding an anonymous function (that needs `call f()`), not a method from outside its class, and not a `func` that slid behind a class definition (F-21 made it a method). This name is defined in NONE of those forms anywhere in the checked set, every load resolved, nothing calls loadlib or eval — absence is proof. With identifiers being case-insensitive (F-18), the usual cause is one typo. See FINDINGS F-46.") \
  TEXT(UndefinedFunctionClosed, UndefinedFunction, error, VESK_CLOSED_WORLD_EXPLANATION) \
  RULE(TypeArity, "vesk/type-arity", error) \
  TEXT(TypeArityMethod, TypeArity, error, "Inside a class body an unqualified call resolves to a method first — the class's own, then an inherited one — before any global of that name (FINDINGS F-27). The whole chain was visible here, so this is the definition that runs.") \
  TEXT(TypeArityThisFile, TypeArity, error, "Ziri checks arity even though it does not check types: R19 is 'Calling function with less number of parameters', R20 'with extra'. Ziri has no default parameters, so the count is exact. The definition is in this file and before the first class, so this call cannot be reaching a different one.") \
  TEXT(TypeArityLoadGraph, TypeArity, error, "The definition is reached through this file's load graph, and it is the ONLY one: Ziri rejects a second definition of the same name with Error (C22) at load time, so no program containing this call can be running a different definition of it. See FINDINGS F-26.") \
  TEXT(TypeArityFallsThrough, TypeArity, error, "No method of this name exists on the class or anywhere up its parent chain, so the call falls through to an ordinary function (FINDINGS F-27), reached through this file's load graph.") \
  RULE(TypeArgMismatch, "vesk/type-arg-mismatch", warn) \
  TEXT(TypeArgMismatch, TypeArgMismatch, warn, "Ziri accepts this: parameter annotations are parsed and thrown away, never checked. The call runs and the operators inside behave as the value's real type — Sum(\"a\",\"b\") on 'int x, int y' returns \"ab\", not 3. See FINDINGS F-24 and DESIGN_TOOLCHAIN section 3.") \
  RULE(TypeDuplicateFunc, "vesk/type-duplicate-func", per_site) \
  TEXT(TypeDuplicateFunc, TypeDuplicateFunc, error, "Ziri rejects a duplicate function name at LOAD time: 'Function redefinition, function is already defined!'. The two definitions this file's loads bring together are named in the locations below; nothing after the load line ever runs. Remove one, or stop loading one of the two files. See FINDINGS F-26.") \
  TEXT(TypeDuplicateFuncNote, TypeDuplicateFunc, note, "") \
  RULE(UninitializedVariable, "vesk/uninitialized-variable", warn) \
  TEXT(UninitializedVariable, UninitializedVariable, warn, "A Ziri local is born by assignment, and this function never assigns this name; no file main scope assigns it as a global either, no parameter carries it, and it is not one of the fifteen variables zuze.exe predefines. Verified on 1.27: the read raises R24, and it ships silently in any branch tests skip. With case-insensitive identifiers (F-18) the usual cause is one typo. See FINDINGS F-47.") \
  TEXT(UninitializedVariableClosed, UninitializedVariable, warn, VESK_CLOSED_WORLD_EXPLANATION) \

// clang-format on

// The 45 rules.
enum class RuleId : uint8_t {
// Keeps the first column of a RULE row and adds a comma, so a rule is numbered by its place in the
// catalogue: RefusedForm is 0, LastErrorRead 1, TextRunAsCode 2. The identifier and the severity
// are dropped here and picked up when kRuleCatalogue is built.
#define VESK_RULE_ENUM(name, id, severity) name,
// Expands a TEXT row to nothing, so the explanations standing between the rules leave no gaps in
// the numbering. It stays defined past this enum because kRuleCatalogue needs the same filter.
#define VESK_TEXT_NONE(key, rule, severity, text)
  // The enum and kRuleCatalogue are expanded from the same list, which keeps numbers and rows in
  // step. Moving a RULE row renumbers the rules around it and moves their table rows equally, so
  // lookups still agree; a number stored before such a change would name another rule.
  VESK_CHECK_RULES(VESK_RULE_ENUM, VESK_TEXT_NONE)
#undef VESK_RULE_ENUM
  Count
};
// Count stands behind the last rule and numbering starts at 0, so its value is both the number of
// rules and the first value that is not an index into kRuleCatalogue.
inline constexpr uint32_t kRuleCount = uint32_t(RuleId::Count);
// Adding or removing a RULE row stops the build until the number here is changed too. TEXT rows do
// not matter to it, so a rule can gain an explanation without touching this line.
static_assert(kRuleCount == 45, "the checker has 45 rules");

// Every explanation of every rule.
enum class Explanation : uint8_t {
// The counterpart of VESK_TEXT_NONE: here the RULE rows vanish and the TEXT rows are kept. It
// stays defined for kExplanationCatalogue.
#define VESK_RULE_NONE(name, id, severity)
// Keys must be distinct across the whole catalogue, not just within one rule, because they all
// become members of one enum; hence the suffixes in ExitOutsideLoopExit and ExitOutsideLoopLoop. A
// key may equal a rule's name, as RefusedForm does, since RuleId and Explanation are separate
// scoped enums.
#define VESK_TEXT_ENUM(key, rule, severity, text) key,
  // The numbering parts from RuleId as soon as a rule has two texts. GlobalRestoredByHand is rule
  // 4 and has explanations 4 and 5, so HandleHeldAcrossRaise is rule 5 but explanation 6. Casting
  // one enum to the other would therefore pick a wrong row; the way from an explanation to its
  // rule is ExplanationEntry::rule.
  VESK_CHECK_RULES(VESK_RULE_NONE, VESK_TEXT_ENUM)
#undef VESK_TEXT_ENUM
  Count
};
// The catalogue gives 60 explanations for its 45 rules, numbered 0 to 59, which leaves plenty of
// room in the uint8_t base. The assertion above covers the rules only, so this number follows the
// TEXT rows by itself.
inline constexpr uint32_t kExplanationCount = uint32_t(Explanation::Count);

// One rule row.
struct RuleEntry {
  // A view of a string literal, so it lasts as long as the program and make_finding can hand it on
  // without owning anything. The identifier is written out in its row and cannot be computed from
  // the rule's name: KeyedReadInserts has "vesk/keyed-read-inserts", but AdviseForIn has
  // "vesk/advise-forin".
  std::string_view id;    // "vesk/<rule>"
  // make_finding does not read this column; a finding takes the severity of its TEXT row. For a
  // rule that is not per_site the two columns must be kept equal by hand. Turning VarptrInLoop
  // into a warning means editing both its rows; with only the RULE row changed, its findings would
  // still come out as perf.
  RuleSeverity severity;  // per_site: see the rule's TEXT rows
};

// One explanation row.
struct ExplanationEntry {
  // Leads from a text back to its rule, many to one: the four TypeArity texts all hold
  // RuleId::TypeArity, so their findings share one identifier and differ in the explanation. The
  // value comes from the second column of the TEXT row, not from the RULE row above it, so a
  // misplaced row still belongs to the rule it names.
  RuleId rule;
  // This is the value make_finding copies, so the explanation chosen at the raising site decides
  // how much the finding weighs. TypeHintsMissingNote gives a note and TypeHintsMissingError an
  // error, both under "vesk/type-hints-missing".
  Severity severity;      // the severity of findings that carry this text
  // A view of a string literal. TypeDuplicateFuncNote is the one row without text, so code that
  // prints explanations has to expect length zero. The four closed-world rows take theirs from
  // VESK_CLOSED_WORLD_EXPLANATION, and an edit to that macro changes them all.
  std::string_view text;  // may be empty (the location note of a duplicate)
};

// Row n describes the rule whose RuleId is n, and rule_entry depends on it: VarptrInLoop is 11,
// and row 11 holds "vesk/varptr-in-loop" with perf. The severity word is pasted behind
// `RuleSeverity::`, so a misspelt one does not compile. Being inline, the table is one object for
// the whole program.
inline constexpr RuleEntry kRuleCatalogue[] = {
#define VESK_RULE_ROW(name, id, severity) {id, RuleSeverity::severity},
  VESK_CHECK_RULES(VESK_RULE_ROW, VESK_TEXT_NONE)
#undef VESK_RULE_ROW
};

// Row n belongs to Explanation n. TypeHintsMissingNote is 47, and row 47 holds
// RuleId::TypeHintsMissing, which is 39, then note and the text; row 48 holds the same rule with
// error. Getting from an explanation to a printed identifier thus takes two lookups, first here
// and then in kRuleCatalogue. A TEXT row that names an unknown rule does not compile.
inline constexpr ExplanationEntry kExplanationCatalogue[] = {
#define VESK_TEXT_ROW(key, rule, severity, text) {RuleId::rule, Severity::severity, text},
  VESK_CHECK_RULES(VESK_RULE_NONE, VESK_TEXT_ROW)
#undef VESK_TEXT_ROW
};
#undef VESK_RULE_NONE
#undef VESK_TEXT_NONE

// A plain index without a bounds check, so the argument must be a real rule: RuleId::Count is 45,
// one past the last row. The reference points into the static table and does not expire.
inline const RuleEntry& rule_entry(RuleId rule) { return kRuleCatalogue[uint32_t(rule)]; }
// The first step of make_finding, which then passes the row's `rule` to rule_entry. As there,
// Count is not a valid argument; the last row is 59, UninitializedVariableClosed.
inline const ExplanationEntry& explanation_entry(Explanation e) { return kExplanationCatalogue[uint32_t(e)]; }

// The word the output prints for a severity ("error", "warn", ...).
std::string_view severity_name(Severity severity);

// One finding. The texts are not owned: `file` belongs to the loaded program,
// `rule` and `explanation` are static, `message` lives in the findings
// list's arena.
struct Finding {
  // make_finding stores the view it is given, and copying a Finding copies views, not bytes. The
  // storage behind the path must therefore outlive the findings that mention it, along with any
  // copies of them.
  std::string_view file;
  // The only trace of the rule in a finding: neither the RuleId nor the Explanation is kept. Code
  // that later wants to select findings by rule has to compare this text, prefix "vesk/" included.
  std::string_view rule;
  // The part that differs from case to case, put together by make_message when the finding comes
  // through raise_finding. Its bytes then go with the list's arena, so a copy of the finding kept
  // past release_findings_list would point at freed memory. A caller that uses make_finding and
  // add_finding directly must keep its own message alive for as long. The view is empty when all
  // the parts were empty.
  std::string_view message;
  // Shared by the findings raised through the same TEXT row, so names, counts and other details of
  // one case belong in `message`.
  std::string_view explanation;
  uint32_t line = 0;    // 1-based
  // Bytes and characters part after the first non-ASCII letter. Behind a two-byte UTF-8 letter and
  // a space, a node starts at byte 3 and gets column 4, although it is the third character. A tab
  // counts as one.
  uint32_t column = 0;  // 1-based, in bytes from the start of the line
  // make_finding replaces the default with the severity of the explanation row. The default
  // matters only to a Finding filled in by hand, which weighs as an error until it is given
  // something else.
  Severity severity = Severity::error;
};

// The findings of one check run, in append order, with the arena in which
// their messages are made. The item storage grows through the allocator
// handed to `add_finding`; `release_findings_list` gives both back.
struct FindingsList {
  // Null until the first finding is added. The list owns this block but keeps no note of which
  // allocator gave it, so add_finding and release_findings_list must be handed the same one each
  // time. Growth copies the items to a new block and frees the old one: a pointer to an item is
  // good only until the next add_finding, while an index stays valid. Copying the struct copies
  // just the pointer, so only one of the copies may be grown or released.
  Finding* items = nullptr;
  // Items 0 to count - 1 are filled; the slots from there up to the capacity are raw memory and
  // must not be read. When it equals the capacity the next add_finding grows the block, which is
  // also true of a new list with 0 and 0.
  uint64_t count = 0;
  // Counted in findings, not bytes. Growth and release multiply it by sizeof(Finding) to tell the
  // allocator how large the block is, so it may change only together with `items`.
  uint64_t capacity = 0;
  // Kept apart from the items so that growing them does not move any message: the views inside the
  // copied findings still point at the right bytes. Messages are not freed one by one. If a
  // message was made but its finding could not be appended, its bytes stay here until
  // release_findings_list drops the whole arena. make_findings_list sets the arena up, so a list
  // should start there before make_message is used on it.
  Arena arena;  // the messages
};

// An empty list whose message arena draws on `allocator`.
FindingsList make_findings_list(AllocatorRef allocator);
// Gives back the items (grown through `allocator`) and the message arena.
void release_findings_list(FindingsList& list, AllocatorRef allocator);

// Appends the finding unchanged (its texts are not copied). A full list
// grows by half again plus one. OutOfMemory leaves the list as it was.
Err add_finding(FindingsList& list, AllocatorRef allocator, const Finding& finding);

// A finding carrying the explanation row's rule, text and severity.
Finding make_finding(Explanation explanation, std::string_view file, std::string_view message, uint32_t line,
                     uint32_t column);

// The parts one after another in the list's arena, in `*out`; OutOfMemory
// when the arena cannot give the bytes.
Err make_message(FindingsList& list, std::initializer_list<std::string_view> parts, std::string_view* out);

// `value` in decimal in `buffer` (at least 24 bytes), for a message part.
std::string_view unsigned_decimal(uint64_t value, char* buffer);

// Builds the message from `parts` and appends the finding for the
// explanation row at (line, column).
Err raise_finding(FindingsList& list, AllocatorRef allocator, Explanation explanation, std::string_view file,
                  uint32_t line, uint32_t column, std::initializer_list<std::string_view> parts);

// The same at a node's start: line = row + 1, column = byte column + 1.
Err raise_finding_at(FindingsList& list, AllocatorRef allocator, Explanation explanation, std::string_view file,
                     const SourceNode& node, std::initializer_list<std::string_view> parts);

}  // namespace vesk
