// The call checks.
//
// Where the call stands (its parent, the previous statement, an enclosing
// brace expression) comes from the walker's context, never from climbing
// the tree. The lowered callee names are copies in the walk's arena, given
// back as soon as the call is checked.
#include "check/call_checks.h"

#include "check/local_names.h"
#include "check/name_set.h"
#include "check/syntax.h"
#include "check/type_hints.h"
#include "check/unknown_names.h"
#include "compiler/builtins.h"
#include "front/node_kinds.h"

namespace vesk::check {

namespace {

// How many parents of the current class the method search goes through.
constexpr uint32_t kAncestorLimit = 31;

// A lowered copy of a name in the walk's arena, given back when it goes.
class LoweredName {
 public:
  // The copy is made in the body, after `ok_` has had its initializer. In the initializer list
  // `text_` would come before `ok_`, and the later `false` would wipe out what `lowered_copy`
  // reported.
  LoweredName(AllocatorRef arena, std::string_view name) : arena_(arena) { text_ = lowered_copy(arena, name, &ok_); }
  ~LoweredName() {
    // An empty text has no bytes to give back. The cast is needed because the view holds const
    // characters while the allocator takes a plain pointer.
    if (!text_.empty()) arena_.free(const_cast<char*>(text_.data()), text_.size(), 0);
  }
  // Two holders of one copy would both free it, so the type cannot be copied.
  LoweredName(const LoweredName&) = delete;
  LoweredName& operator=(const LoweredName&) = delete;
  bool ok() const { return ok_; }
  std::string_view text() const { return text_; }

 private:
  AllocatorRef arena_;
  std::string_view text_;
  bool ok_ = false;
};

// The broad groups that hint words are compared in; None takes in every word that the three tests
// below do not know.
enum class HintCategory : uint8_t { None, Number, String, ListOrObject };

HintCategory hint_category(std::string_view word) {
  if (is_numeric_hint(word)) return HintCategory::Number;
  if (is_string_hint(word)) return HintCategory::String;
  if (is_container_hint(word)) return HintCategory::ListOrObject;
  return HintCategory::None;
}

// The call's first "arguments" child; the null node when it has none.
SourceNode arguments_of(const SourceNode& call) {
  for (SourceNode child : all_children(call)) {
    if (is_kind(child, NodeKind::Arguments)) return child;
  }
  // The null node still carries the call's source. Callers have to test it with `ts_node_is_null`
  // before they read its children.
  return SourceNode{TSNode{}, call.source};
}

// Whether the call is a statement that continues the previous one: that
// statement's last token, however deep, is a "." (a member access written
// across a line break).
bool continues_member_access(const TypeWalkContext& context) {
  // Only a call that is itself the whole statement can continue the line above; one nested in a
  // larger expression is checked as usual.
  if (node_kind(context.parent) != NodeKind::ExpressionStatement) return false;
  TSNode at = context.parent_previous;
  if (ts_node_is_null(at)) return false;
  // Goes down through the last child at each level until a node has none, which is the statement's
  // final token. The count includes anonymous children, since punctuation is left out of the named
  // ones.
  for (uint32_t count = ts_node_child_count(at); count > 0; count = ts_node_child_count(at)) {
    at = ts_node_child(at, count - 1);
  }
  return check_kind(at) == CheckKind::DotToken;
}

Err raise_argument_mismatch(TypeWalkContext& context, const SourceNode& argument, const SignatureRecord& record,
                            const TypedParam& param, std::string_view literal) {
  return raise_finding_at(*context.findings, context.allocator, Explanation::TypeArgMismatch, context.path, argument,
                          {record.name, "() declares '", param.type_word, " ", param.name,
                           "', called here with a literal ", literal});
}

// The hinted parameters against the literals and the calls given for them.
Err check_arguments(TypeWalkContext& context, const SourceNode& call, const SignatureRecord& record) {
  // Reached from `check_arity` only once the counts agree, so the nth argument belongs to the nth
  // parameter.
  SourceNode arguments = arguments_of(call);
  if (ts_node_is_null(arguments.node)) return Err::Ok;
  uint64_t i = 0;
  for (SourceNode argument : named_children(arguments)) {
    if (i >= record.params.count) break;
    // The index moves on before the hint is looked at, so an unhinted parameter still uses up its
    // argument. With a first parameter that has no hint and a second that has one, the second
    // argument is compared with the second parameter.
    const TypedParam& param = record.params.items[i++];
    if (param.type_word.empty()) continue;
    switch (node_kind(argument)) {
      case NodeKind::Number:
        // A hint word outside these two groups, a number hint or an unknown word, accepts a
        // literal number.
        if (is_container_hint(param.type_word) || is_string_hint(param.type_word)) {
          VESK_TRY(raise_argument_mismatch(context, argument, record, param, "number"));
        }
        break;
      case NodeKind::String:
        if (is_numeric_hint(param.type_word)) {
          VESK_TRY(raise_argument_mismatch(context, argument, record, param, "string"));
        }
        break;
      // The braces give `lowered` a scope of its own. Without them the jump to `default` would
      // cross its initialization, which C++ refuses, and the copy would outlive this argument.
      case NodeKind::CallExpression: {
        std::string_view inner = callee_name(argument);
        if (inner.empty()) break;
        LoweredName lowered(context.arena, inner);
        if (!lowered.ok()) break;
        CalleeLookup found = lookup_callee(context, lowered.text());
        // Both NotFound and Ambiguous leave the record null, so a callee without one certain
        // definition gives no hint to compare.
        if (found.record == nullptr) break;
        std::string_view returns = found.record->return_hint;
        // A missing return hint proves nothing. A callee returning a number conflicts with a
        // string parameter, while two words of the same group do not conflict.
        if (returns.empty() || !hints_conflict(returns, param.type_word)) break;
        VESK_TRY(raise_call_return_conflict(*context.findings, context.allocator, context.path, argument,
                                            {record.name, param.type_word, param.name, inner, returns}));
        break;
      }
      default:
        break;
    }
  }
  return Err::Ok;
}

// The definition a call reached, and how.
struct Definition {
  const SignatureRecord* record = nullptr;
  std::string_view file;       // the defining file when `other_file`
  bool other_file = false;     // found in the unit's signatures
  Explanation explanation{};   // what a type-arity finding carries
  bool hint_checks = false;    // the arguments are checked when the counts agree
};

Err check_arity(TypeWalkContext& context, const SourceNode& call, const Definition& found) {
  uint32_t arguments = call_argument_count(call);
  uint64_t count = found.record->params.count;
  // The count is clamped, not cut down to 32 bits: 4294967297 parameters would otherwise wrap to 1
  // and seem to agree with a call that has one argument.
  uint32_t parameters = count > UINT32_MAX ? UINT32_MAX : uint32_t(count);
  if (arguments == parameters) {
    // Agreeing counts end the check unless the definition was found as a function straight away;
    // methods, and functions reached after the method search, get no hint checks.
    if (parameters == 0 || !found.hint_checks) return Err::Ok;
    return check_arguments(context, call, *found.record);
  }
  // Equal counts have already returned, so anything that is not too few is too many. With three
  // parameters, one argument gives "R19" and five give "R20".
  ArityRecord arity{found.record->name, parameters, arguments, arguments < parameters ? "R19" : "R20", found.file};
  if (found.other_file) {
    return raise_type_arity_defined_in(*context.findings, context.allocator, context.path, call, arity,
                                       found.explanation);
  }
  return raise_type_arity(*context.findings, context.allocator, context.path, call, arity, found.explanation);
}

// The call resolved among the functions; `after_methods` when the method
// search found nothing.
Err resolve_function(TypeWalkContext& context, const SourceNode& call, std::string_view name,
                     std::string_view lowered, bool after_methods) {
  CalleeLookup found = lookup_callee(context, lowered);
  Definition definition;
  // The record is null for NotFound and Ambiguous. Both return inside the switch, so `check_arity`
  // can read it without a test; a new kind without a record has to return there too.
  definition.record = found.record;
  definition.hint_checks = !after_methods;
  switch (found.kind) {
    case CalleeLookup::Kind::NotFound:
      return check_undefined_function(context, call, name, lowered);
    case CalleeLookup::Kind::Ambiguous:
      return Err::Ok;
    case CalleeLookup::Kind::ThisFile:
      definition.explanation = after_methods ? Explanation::TypeArityMethod : Explanation::TypeArityThisFile;
      break;
    case CalleeLookup::Kind::OtherFile:
      definition.file = found.file;
      definition.other_file = true;
      definition.explanation = after_methods ? Explanation::TypeArityFallsThrough : Explanation::TypeArityLoadGraph;
      break;
  }
  return check_arity(context, call, definition);
}

// The call resolved among the methods of the current class and of its
// parents that this file defines, then among the functions.
Err resolve_method(TypeWalkContext& context, const SourceNode& call, std::string_view name,
                   std::string_view lowered) {
  const ClassSignature* klass = context.current_class;
  // Without a current class there is no chain to search, and the call ends here without a finding.
  if (klass == nullptr) return Err::Ok;
  // The loop has no condition of its own. It ends at a matching method, at a class without a
  // parent, at a parent this file does not define, or at the ancestor limit.
  for (uint32_t ancestors = 0;;) {
    // The nearest class is searched first, so an overriding method is judged by its own parameter
    // count and not by that of the method it hides.
    for (uint64_t i = 0; i < klass->methods.count; ++i) {
      const SignatureRecord& method = klass->methods.items[i];
      if (method.lowercased_name != lowered) continue;
      Definition definition;
      definition.record = &method;
      definition.explanation = Explanation::TypeArityMethod;
      return check_arity(context, call, definition);
    }
    // The functions are tried only when the whole chain has been seen and none of its classes has
    // the method.
    if (klass->parent.empty()) return resolve_function(context, call, name, lowered, true);
    klass = find_file_class(context, klass->parent);
    // A parent that is not found might itself define the method, so neither a count nor an
    // undefined name is reported. The 31st parent is still searched and the 32nd ends the search,
    // which also stops classes that name each other as parents.
    if (klass == nullptr || ++ancestors > kAncestorLimit) return Err::Ok;
  }
}

}  // namespace

Err check_call(TypeWalkContext& context, const SourceNode& call, bool method_context) {
  std::string_view name = callee_name(call);
  if (name.empty()) return Err::Ok;
  if (node_kind(context.parent) == NodeKind::CallKeywordExpression) return Err::Ok;
  if (continues_member_access(context)) return Err::Ok;
  // The copy lives until this function returns, so the lowered view stays valid through the whole
  // resolution. The name as written is passed along for the messages.
  LoweredName lowered(context.arena, name);
  if (!lowered.ok()) return Err::Ok;
  if (method_context) return resolve_method(context, call, name, lowered.text());
  return resolve_function(context, call, name, lowered.text(), false);
}

CalleeLookup lookup_callee(const TypeWalkContext& context, std::string_view lowered) {
  const CheckerContext& checker = context.checker;
  CalleeLookup found;
  // The duplicates are asked first; otherwise a name defined here and again elsewhere would be
  // judged by this file's definition alone.
  if (checker.duplicate_functions != nullptr && checker.duplicate_functions->contains(lowered)) {
    found.kind = CalleeLookup::Kind::Ambiguous;
  } else if (const SignatureRecord* record = find_file_signature(context, lowered); record != nullptr) {
    found.kind = CalleeLookup::Kind::ThisFile;
    found.record = record;
  } else if (const UnitSignature* unit = checker.signatures != nullptr ? checker.signatures->find(lowered) : nullptr;
             unit != nullptr) {
    found.kind = CalleeLookup::Kind::OtherFile;
    // The record points into the unit's table and is not a copy, so the result must not outlive
    // that table.
    found.record = &unit->signature;
    found.file = unit->file;
  }
  return found;
}

uint32_t call_argument_count(const SourceNode& call) {
  SourceNode arguments = arguments_of(call);
  return ts_node_is_null(arguments.node) ? 0 : ts_node_named_child_count(arguments.node);
}

Err check_undefined_function(TypeWalkContext& context, const SourceNode& call, std::string_view name,
                             std::string_view lowered) {
  const CheckerContext& checker = context.checker;
  // Absence can be shown only against a complete list of names, so open names or a missing table
  // end the check silently.
  if (!checker.names_closed || checker.defined_functions == nullptr) return Err::Ok;
  if (checker.defined_functions->contains(lowered)) return Err::Ok;
  if (is_builtin_name(lowered)) return Err::Ok;
  if (context.brace_depth != 0) return Err::Ok;
  // The option changes only the explanation and the wording; the conditions for reporting are the
  // same either way.
  if (checker.closed_option) {
    return raise_finding_at(*context.findings, context.allocator, Explanation::UndefinedFunctionClosed, context.path,
                            call,
                            {name, "() is not defined anywhere this file can reach -- checked closed: a name only "
                                   "eval, loadlib or an admission could make counts as absent"});
  }
  return raise_finding_at(*context.findings, context.allocator, Explanation::UndefinedFunction, context.path, call,
                          {name, "() is not defined anywhere this file can reach \xE2\x80\x94 Error (R3) the moment "
                                 "this line runs"});
}

Err raise_type_arity(FindingsList& findings, AllocatorRef allocator, std::string_view path, const SourceNode& call,
                     const ArityRecord& arity, Explanation explanation) {
  // The digits are written here and the message parts view them, so both buffers must last until
  // the finding is raised. A 32-bit value needs ten digits at most.
  char parameters[24];
  char arguments[24];
  return raise_finding_at(findings, allocator, explanation, path, call,
                          {arity.name, "() takes ", unsigned_decimal(arity.parameters, parameters),
                           " argument(s), called with ", unsigned_decimal(arity.arguments, arguments),
                           " \xE2\x80\x94 Error (", arity.code, ") at run time"});
}

Err raise_type_arity_defined_in(FindingsList& findings, AllocatorRef allocator, std::string_view path,
                                const SourceNode& call, const ArityRecord& arity, Explanation explanation) {
  char parameters[24];
  char arguments[24];
  return raise_finding_at(findings, allocator, explanation, path, call,
                          {arity.name, "() takes ", unsigned_decimal(arity.parameters, parameters),
                           " argument(s), called with ", unsigned_decimal(arity.arguments, arguments),
                           " \xE2\x80\x94 Error (", arity.code, ") at run time (defined in ", arity.file, ")"});
}

Err raise_call_return_conflict(FindingsList& findings, AllocatorRef allocator, std::string_view path,
                               const SourceNode& argument, const ReturnConflict& conflict) {
  // The finding stands at the inner call, not at the outer one, so it marks the very argument
  // whose result clashes.
  return raise_finding_at(findings, allocator, Explanation::TypeDeclaredConflictCall, path, argument,
                          {conflict.callee, "() declares '", conflict.hint, " ", conflict.parameter, "', but ",
                           conflict.inner_callee, "() declares that it returns ", conflict.inner_hint});
}

bool hints_conflict(std::string_view a, std::string_view b) {
  // The words are compared by group and not by spelling: two different number words agree, a
  // number word and a string word conflict, and swapping the two changes nothing.
  HintCategory first = hint_category(a);
  HintCategory second = hint_category(b);
  return first != HintCategory::None && second != HintCategory::None && first != second;
}

}  // namespace vesk::check
