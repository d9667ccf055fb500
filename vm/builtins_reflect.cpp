// Builtins that read the interpreter's tables: reflection over classes,
// objects, functions and globals (attributes, methods, getattribute,
// setattribute, addattribute, addmethod, functions, classes, globals,
// cfunctions, ...), refcount, catchlast and find over object attributes.
#include <string>
#include <unordered_set>
#include <vector>

#include "runtime/natives_registry.h"
#include "runtime/values/heap.h"
#include "vm/interp_internal.h"
#include "vm/vm.h"
#include "vm/vm_builtins.h"
#include "vm/vm_state.h"

namespace vesk {

namespace {

// Lets a running program inspect its own classes, objects, functions and globals, and add
// attributes and methods to them. run_reflect_builtin chooses the handler by call id; a handler
// checks its argument types, reads the program tables and the name arrays of the VmState, and
// finishes through call.give or call.fail. Added attributes live on the object, in a flat list of
// alternating names and values that is consulted after the class's own slots. Added methods are
// process-wide: add_method extends the dispatch table and also keeps a record, which the method
// queries read and the functions at the end expose, update and clear.
constexpr const char* kMsgNoProperty = "Error (R12) : Error in property name, property not found";

// The C-function names of the language, in their fixed order.
constexpr const char* kCFunctionNames[] = {
    "acos", "add", "addattribute", "adddays", "addmethod", "ascii", "asin", "assert", "atan", "atan2",
    "attributes", "binarysearch", "bytes2double", "bytes2float", "bytes2int", "callgarbagecollector",
    "callgc", "ceil", "cfunctions", "char", "chdir", "checkoverflow", "classes", "classname", "clearerr",
    "clock", "clockspersecond", "closelib", "copy", "cos", "cosh", "currentdir", "date", "dec", "decimals",
    "del", "diffdays", "dir", "direxists", "double2bytes", "eval", "exefilename", "exefolder", "exp", "fabs",
    "fclose", "feof", "ferror", "fexists", "fflush", "fgetc", "fgetpos", "fgets", "filename", "find",
    "float2bytes", "floor", "fopen", "fputc", "fputs", "fread", "freopen", "fseek", "fsetpos", "ftell",
    "functions", "fwrite", "getarch", "getattribute", "getchar", "getfilesize", "getnumber", "getpathtype",
    "getpointer", "getptr", "getstring", "globals", "hex", "hex2str", "importpackage", "input", "insert",
    "int2bytes", "intvalue", "isalnum", "isalpha", "isandroid", "isattribute", "iscfunction", "isclass",
    "iscntrl", "isdigit", "isfreebsd", "isfunction", "isglobal", "isgraph", "islinux", "islist", "islocal",
    "islower", "ismacosx", "ismethod", "ismsdos", "isnull", "isnumber", "isobject", "ispackage",
    "ispackageclass", "ispointer", "isprint", "isprivateattribute", "isprivatemethod", "ispunct", "isspace",
    "isstring", "isunix", "isupper", "iswindows", "iswindows64", "isxdigit", "left", "len", "lines", "list",
    "list2str", "loadlib", "locals", "log", "log10", "lower", "max", "memcpy", "memorycopy", "mergemethods",
    "methods", "min", "murmur3hash", "newlist", "nofprocessors", "nothing", "nullpointer", "nullptr",
    "number", "obj2ptr", "object2pointer", "objectid", "optionalfunc", "packageclasses", "packagename",
    "packages", "parentclassname", "perror", "pointer2object", "pointer2string", "pointercompare", "pow",
    "prevfilename", "print", "print2str", "ptr2obj", "ptr2str", "ptrcmp", "puts", "raise", "random",
    "randomize", "read", "ref", "refcount", "reference", "remove", "rename", "reverse", "rewind", "right",
    "zuze_give", "zuze_see", "zuze_state_delete", "zuze_state_filetokens", "zuze_state_findvar",
    "zuze_state_init", "zuze_state_main", "zuze_state_mainfile", "zuze_state_new", "zuze_state_newvar",
    "zuze_state_resume", "zuze_state_runcode", "zuze_state_runcodeatins", "zuze_state_runfile",
    "zuze_state_runobjectfile", "zuze_state_scannererror", "zuze_state_setvar", "zuze_state_stringtokens",
    "zuzevm_callfunc", "zuzevm_calllist", "zuzevm_cfunctionslist", "zuzevm_classeslist", "zuzevm_codelist",
    "zuzevm_evalinscope", "zuzevm_fileslist", "zuzevm_functionslist", "zuzevm_genarray", "zuzevm_give",
    "zuzevm_hideerrormsg", "zuzevm_info", "zuzevm_ismempool", "zuzevm_memorylist", "zuzevm_packageslist",
    "zuzevm_passerror", "zuzevm_zuzolists", "zuzevm_runcode", "zuzevm_scopescount", "zuzevm_see",
    "zuzevm_settrace", "zuzevm_tracedata", "zuzevm_traceevent", "zuzevm_tracefunc",
    "zuzevm_translatecfunction", "zuzevm_writezuzo", "setattribute", "setpointer", "setptr", "shutdown",
    "sin", "sinh", "sort", "space", "sqrt", "srandom", "str2hex", "str2hexcstyle", "str2list", "strcmp",
    "string", "substr", "swap", "sysget", "sysset", "syssleep", "system", "sysunset", "tan", "tanh",
    "tempfile", "tempname", "time", "timelist", "trim", "type", "ungetc", "unsigned", "upper", "uptime",
    "variablepointer", "varptr", "version", "windowsnl", "write",
};
// cfunctions_list uses the same 258 as its starting capacity, so a changed name list means
// changing both numbers.
static_assert(sizeof(kCFunctionNames) / sizeof(kCFunctionNames[0]) == 258, "258 cfunction names");

// One method added at run time by addmethod.
struct AddedMethod {
  std::string name;   // lower-cased, at most 256 bytes
  // Counted from 1 because a 0 in a dispatch cell means that the class has no such method.
  uint32_t dispatch;  // 1-based number of its DispatchEntry
  uint16_t cls;
};
std::vector<AddedMethod>& added_methods() {
  static std::vector<AddedMethod> methods;
  return methods;
}
// Dispatch entries replaced by addmethod (kept: the tables may still point at them).
std::vector<DispatchEntry*>& dispatch_arrays() {
  // These arrays own the memory add_method allocates, the one currently in use included;
  // forget_attached_methods releases them.
  static std::vector<DispatchEntry*> arrays;
  return arrays;
}

// Cuts by bytes before lowering, and lowers ASCII letters only.
std::string lower_cut(std::string_view s, size_t limit) {
  std::string out(s.substr(0, limit));
  for (char& c : out) c = ascii_lower(c);
  return out;
}

Value new_text_value(std::string_view s) { return make_text(new_text(s)); }
Value empty_text() { return make_text(static_empty_text()); }

void append_text(ListHeader* list, std::string_view s) { (void)list_append(list, new_text_value(s), true); }

// attr_from holds running offsets, so a class's entries lie between its own offset and the next
// one. With offsets 0, 3, 5, class 1 owns entries 3 and 4, while class 2 has no closing offset and
// gets -1. -1 also means that the class lacks the name.
int64_t class_attribute_slot(uint16_t cls, uint32_t name_id) {
  const ProgramTables& t = program_tables();
  if (uint64_t{cls} + 1 >= t.attr_from.length) return -1;
  for (uint32_t i = t.attr_from[cls]; i < t.attr_from[cls + 1] && i < t.attr_ent.length; ++i) {
    if (t.attr_ent[i].name_id == name_id) return t.attr_ent[i].slot;
  }
  return -1;
}

std::string_view name_of(const VmState& vm, uint32_t name_id) {
  return name_id < vm.names.length ? vm.names[name_id] : std::string_view();
}

// Where an attribute of `name` lives: a class slot (>= 0) or an added value.
struct AttributePlace {
  // With slot at -1 and added null, the attribute does not exist; find_attribute never sets both.
  int64_t slot = -1;
  Value* added = nullptr;
};

// The class's slot takes precedence, and added attributes are searched only without one. A name
// that has no id in the program cannot be a class attribute, but may still have been added at run
// time.
AttributePlace find_attribute(VmState& vm, ObjectHeader* o, std::string_view name) {
  AttributePlace place;
  uint32_t name_id;
  if (lookup_runtime_function(vm, name, &name_id)) place.slot = class_attribute_slot(o->class_index, name_id);
  if (place.slot < 0 && o->added_attributes != nullptr) {
    ListHeader* list = o->added_attributes;
    // Names sit at even positions with their value right behind, and the bound skips a name
    // without a value.
    for (uint32_t i = 0; i + 1 < list->count; i += 2) {
      if (list->items[i].tag == ValueTag::Text && equal_ignoring_ascii_case(text_view(as_text(list->items[i])), name)) {
        // This points into the list's own items, so it must be used before anything is appended to
        // the list.
        place.added = &list->items[i + 1];
        break;
      }
    }
  }
  return place;
}

// The attribute's slot in the object, widened when needed; null when none.
Value* attribute_value(VmState& vm, ObjectHeader* o, const AttributePlace& place) {
  if (place.slot >= 0) {
    // An object can hold fewer attributes than its class table lists, so it is widened on first
    // use of a higher slot. If it is still too short after that, the caller gets null and reports
    // the property as missing.
    if (place.slot >= o->count) widen_object(vm, o);
    if (place.slot >= o->count) return nullptr;
    return &o->attributes[place.slot];
  }
  return place.added;
}

// Serves three ids: 180 reads, 181 writes and 182 only asks whether the attribute exists.
bool attribute_builtin(VmState& vm, BuiltinCall& call) {
  const Value* a = call.args;
  if (a[0].tag != ValueTag::Object || a[1].tag != ValueTag::Text) return call.fail(kMsgBadParameterType);
  ObjectHeader* o = as_object(a[0]);
  AttributePlace place = find_attribute(vm, o, text_view(as_text(a[1])));
  // The existence test answers before attribute_value, so asking does not widen the object.
  if (call.id == 182) return call.give(make_integer(place.slot >= 0 || place.added ? 1 : 0));
  Value* slot = attribute_value(vm, o, place);
  if (slot == nullptr) return call.fail(kMsgNoProperty);
  if (call.id == 180) {
    // A class slot that holds None reads as empty text; an added value is handed over as it is.
    if (place.slot >= 0 && slot->tag == ValueTag::None) return call.give(empty_text());
    return call.give(*slot);
  }
  // setattribute: a fixed value-class object is never written into.
  if (const char* refusal = fixed_object_refusal(o)) return call.fail(refusal);
  // The slot was resolved before this point and nothing in between may change the object's
  // attribute storage.
  store_value(slot, a[2]);
  return call.give(empty_text());
}

// Adding a name that the class or the object already has changes nothing and still succeeds, so an
// existing value is not reset.
bool add_one_attribute(VmState& vm, ObjectHeader* o, std::string_view name) {
  uint32_t name_id;
  if (lookup_runtime_function(vm, name, &name_id) && class_attribute_slot(o->class_index, name_id) >= 0) return true;
  if (find_attribute(vm, o, name).added != nullptr) return true;
  if (o->added_attributes == nullptr) {
    o->added_attributes = new_list_object(4);
    // The object holds the one reference to its new list.
    o->added_attributes->ref_count = 1;
  }
  // Name and value must be appended together and in this order, as find_attribute steps through
  // the list in pairs. The starting value is the text "NULL", not a None value.
  append_text(o->added_attributes, lower_cut(name, 256));
  append_text(o->added_attributes, "NULL");
  return true;
}

bool add_attribute(VmState& vm, BuiltinCall& call) {
  const Value* a = call.args;
  if (a[0].tag != ValueTag::Object) return call.fail(kMsgBadParameterType);
  ObjectHeader* o = as_object(a[0]);
  if (a[1].tag == ValueTag::Text) {
    add_one_attribute(vm, o, text_view(as_text(a[1])));
  } else if (a[1].tag == ValueTag::List) {
    ListHeader* names = as_list(a[1]);
    for (uint32_t i = 0; i < names->count; ++i) {
      // The list is handled item by item, so names ahead of a wrong item have already been added
      // when the call is refused.
      if (names->items[i].tag != ValueTag::Text) return call.fail(kMsgBadParameterType);
      add_one_attribute(vm, o, text_view(as_text(names->items[i])));
    }
  } else {
    return call.fail(kMsgBadParameterType);
  }
  return call.give(empty_text());
}

bool attributes_of(VmState& vm, BuiltinCall& call) {
  if (call.args[0].tag != ValueTag::Object) return call.fail(kMsgBadParameterType);
  ObjectHeader* o = as_object(call.args[0]);
  // Widening comes first, since the loop below runs over the object's own attribute count and
  // would miss slots the object does not have yet.
  widen_object(vm, o);
  const ProgramTables& t = program_tables();
  uint16_t cls = o->class_index;
  // An unknown class gets an empty range, which leaves only the added attributes in the answer.
  bool known = uint64_t{cls} + 1 < t.attr_from.length;
  uint32_t from = known ? t.attr_from[cls] : 0;
  uint32_t to = known ? t.attr_from[cls + 1] : 0;
  ListHeader* list = new_list_object(to - from > 8 ? to - from : 8);
  // Going by slot and searching the class entries for each one lists the names in slot order,
  // whatever order the table has. A slot without an entry is left out.
  for (uint32_t slot = 0; slot < o->count; ++slot) {
    for (uint32_t i = from; i < to && i < t.attr_ent.length; ++i) {
      if (t.attr_ent[i].slot != slot) continue;
      append_text(list, lower_cut(name_of(vm, t.attr_ent[i].name_id), 128));
      break;
    }
  }
  if (o->added_attributes != nullptr) {
    ListHeader* added = o->added_attributes;
    // Steps over the values, which sit at odd positions.
    for (uint32_t i = 0; i < added->count; i += 2) (void)list_append(list, added->items[i], true);
  }
  return call.give(make_list(list));
}

// Compiler-made names: "@@main", "@@eval", "@@attrs", "@@lambda" and digits.
bool is_internal_name(std::string_view name) {
  if (name == "@@main" || name == "@@eval" || name == "@@attrs") return true;
  // At least one character must follow the prefix: "@@lambda12" is internal, while "@@lambda" and
  // "@@lambdax" are not.
  if (name.size() <= 8 || name.substr(0, 8) != "@@lambda") return false;
  for (char c : name.substr(8)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Filters what the listings show: unnamed and internal functions stay out, and names above 256
// bytes are left out, not cut.
bool usable_function_name(std::string_view name) {
  return !name.empty() && name.size() <= 256 && !is_internal_name(name);
}

// 0xFFFF stands for a function that belongs to no class, and is also the answer for a number
// outside the table.
uint16_t owner_of(uint32_t fn) {
  const ProgramTables& t = program_tables();
  return fn < t.fn_owner.length ? t.fn_owner[fn] : 0xFFFF;
}

// Walks from the object's class up through its parents, so a class's own methods come before
// inherited ones.
bool methods_of(VmState& vm, BuiltinCall& call) {
  if (call.args[0].tag != ValueTag::Object) return call.fail(kMsgBadParameterType);
  ListHeader* list = new_list_object(8);
  std::unordered_set<std::string> seen;
  const ProgramTables& t = program_tables();
  uint32_t cls = as_object(call.args[0])->class_index;
  // The limit of 64 classes ends the walk even if the parent links were to form a circle.
  for (int hops = 0; cls != 0xFFFF && hops < 64; ++hops) {
    for (uint32_t fn = 0; fn < vm.fn_names.length; ++fn) {
      if (owner_of(fn) != cls || !usable_function_name(vm.fn_names[fn])) continue;
      std::string name = lower_cut(vm.fn_names[fn], 256);
      // A method that overrides an inherited one is met first in the subclass; the set drops the
      // parent's method of the same name.
      if (seen.insert(name).second) append_text(list, name);
    }
    // Methods added at run time have no owner entry in the function table, so they are collected
    // from their own records, class by class.
    for (const AddedMethod& m : added_methods()) {
      if (m.cls == cls && seen.insert(m.name).second) append_text(list, m.name);
    }
    cls = cls < t.class_parent.length ? t.class_parent[cls] : 0xFFFF;
  }
  return call.give(make_list(list));
}

bool is_method(VmState& vm, BuiltinCall& call) {
  const Value* a = call.args;
  if (a[0].tag != ValueTag::Object || a[1].tag != ValueTag::Text) return call.fail(kMsgBadParameterType);
  uint16_t cls = as_object(a[0])->class_index;
  std::string_view name = text_view(as_text(a[1]));
  const ProgramTables& t = program_tables();
  uint32_t name_id;
  if (lookup_runtime_function(vm, name, &name_id) && t.dispatch_stride != 0) {
    // The dispatch table has one row of dispatch_stride cells per class. With a stride of 100,
    // class 2 and name 7 use cell 207.
    uint64_t cell = uint64_t{cls} * t.dispatch_stride + name_id;
    // The name id must be below the stride, or the cell would belong to a later class's row: with
    // a stride of 100, name 107 of class 2 would read name 7 of class 3.
    if (name_id < t.dispatch_stride && cell < t.dispatch.length && t.dispatch[cell] != 0) {
      return call.give(make_integer(1));
    }
  }
  // Finds added methods whose name has no cell in the dispatch table.
  for (const AddedMethod& m : added_methods()) {
    if (m.cls == cls && equal_ignoring_ascii_case(m.name, name)) return call.give(make_integer(1));
  }
  return call.give(make_integer(0));
}

bool is_function(VmState& vm, BuiltinCall& call, uint32_t index) {
  const Value& v = call.args[0];
  if (v.tag == ValueTag::Text) {
    uint32_t fn;
    // A name counts only if it resolves to a plain function: methods and internal names answer 0,
    // not an error.
    bool ok = resolve_function_name(vm, text_view(as_text(v)), index, &fn) && fn < vm.fn_names.length &&
              !(fn < vm.fn_method.length && vm.fn_method[fn]) && usable_function_name(vm.fn_names[fn]);
    return call.give(make_integer(ok ? 1 : 0));
  }
  // A list that is a function value answers 1. A plain list falls through to the refusal, as does
  // any type other than text.
  if (v.tag == ValueTag::List && as_list(v)->is_function) return call.give(make_integer(1));
  return call.fail(kMsgBadParameterType);
}

bool functions_list(VmState& vm, BuiltinCall& call) {
  ListHeader* list = new_list_object(64);
  std::unordered_set<std::string> seen;
  for (uint32_t fn = 0; fn < vm.fn_names.length; ++fn) {
    if (fn < vm.fn_method.length && vm.fn_method[fn]) continue;
    // Functions with an owning class are left out even when the method flag does not mark them.
    if (owner_of(fn) != 0xFFFF || !usable_function_name(vm.fn_names[fn])) continue;
    std::string name = lower_cut(vm.fn_names[fn], 256);
    if (seen.insert(name).second) append_text(list, name);
  }
  return call.give(make_list(list));
}

Value class_name_value(uint32_t cls, bool* found) {
  const ProgramTables& t = program_tables();
  const KonstPool& pool = konst_pool();
  *found = false;
  // The class table holds positions in the constant pool, so both the class number and the
  // position it yields are checked before use.
  if (cls >= t.class_konst.length || t.class_konst[cls] >= pool.count) return Value{};
  *found = true;
  return pool.items[t.class_konst[cls]];
}

bool classes_list(BuiltinCall& call) {
  const ProgramTables& t = program_tables();
  uint64_t n = t.class_konst.length;
  ListHeader* list = new_list_object(n > 1 ? static_cast<uint32_t>(n) : 1);
  for (uint32_t c = 0; c < n; ++c) {
    bool found;
    Value name = class_name_value(c, &found);
    // Classes without a name constant are skipped, so a position in this list need not match the
    // class number.
    if (found) (void)list_append(list, name, true);
  }
  return call.give(make_list(list));
}

bool classes_detail(VmState& vm, BuiltinCall& call) {
  const ProgramTables& t = program_tables();
  uint32_t n = static_cast<uint32_t>(t.class_konst.length);
  std::vector<ListHeader*> methods(n);
  // Each class gets a list even if it has no methods, because the rows below use the entry of
  // every class.
  for (uint32_t c = 0; c < n; ++c) methods[c] = new_list_object(4);
  for (uint32_t fn = 0; fn < vm.fn_names.length; ++fn) {
    uint16_t owner = owner_of(fn);
    // The owner indexes the vector of method lists, so one beyond the class table must be dropped
    // here.
    if (owner == 0xFFFF || owner >= n || !usable_function_name(vm.fn_names[fn])) continue;
    uint32_t entry = fn < vm.fn_entry.length ? vm.fn_entry[fn] : 0;
    std::string_view file = "?";
    // The function's entry is an instruction position; file_of turns it into a file number and
    // file_names into the text. A gap at either step leaves "?".
    if (entry < vm.file_of.length && vm.file_of[entry] < vm.file_names.length) file = vm.file_names[vm.file_of[entry]];
    ListHeader* item = new_list_object(4);
    append_text(item, lower_cut(vm.fn_names[fn], 256));
    (void)list_append(item, make_integer(entry), false);
    append_text(item, file);
    (void)list_append(item, make_integer(0), false);
    (void)list_append(methods[owner], make_list(item), true);
  }
  ListHeader* list = new_list_object(n > 1 ? n : 1);
  for (uint32_t c = 0; c < n; ++c) {
    ListHeader* row = new_list_object(6);
    bool found;
    // A class without a name still gets its row, with empty text, so the rows stay in class order
    // and the number in each row is the class index plus 1.
    Value name = class_name_value(c, &found);
    (void)list_append(row, found ? name : make_text(new_text("", 0)), true);
    (void)list_append(row, make_integer(c + 1), false);
    uint16_t parent = c < t.class_parent.length ? t.class_parent[c] : 0xFFFF;
    // This reuses found, which is possible only because the class's own name has already been put
    // into the row.
    Value parent_name = parent != 0xFFFF ? class_name_value(parent, &found) : Value{};
    (void)list_append(row, parent != 0xFFFF && found ? parent_name : make_text(new_text("", 0)), true);
    (void)list_append(row, make_list(methods[c]), true);
    (void)list_append(row, make_integer(0), false);
    append_text(row, "0000000000000000");
    (void)list_append(list, make_list(row), true);
  }
  return call.give(make_list(list));
}

bool cfunctions_list(BuiltinCall& call) {
  const NativesRegistry& natives = natives_registry();
  ListHeader* list = new_list_object(258 + natives.count);
  for (const char* name : kCFunctionNames) append_text(list, name);
  // Registered natives follow the fixed names, in registry order and with their case unchanged.
  for (uint32_t i = 0; i < natives.count; ++i) {
    append_text(list, std::string_view(natives.entries[i].name, natives.entries[i].name_length));
  }
  return call.give(make_list(list));
}

bool globals_list(VmState& vm, BuiltinCall& call) {
  const ProgramTables& t = program_tables();
  ListHeader* list = new_list_object(16);
  for (uint64_t g = 0; g < t.global_names.length && g < vm.global_defined_length; ++g) {
    std::string_view name = t.global_names[g];
    // Only globals whose defined flag is 1 are listed, so one the program has not reached yet is
    // missing. Names above 256 bytes are skipped whole.
    if (vm.global_defined[g] != 1 || name.empty() || name.size() > 256) continue;
    append_text(list, lower_cut(name, 256));
  }
  return call.give(make_list(list));
}

bool previous_file_name(VmState& vm, BuiltinCall& call, uint32_t index, uint32_t depth) {
  uint32_t at = index;
  if (depth > 0) {
    // The frame stores where execution resumes, which is the instruction after the call. One less
    // gives the call itself and so the caller's file; a return position of 0 is kept to avoid
    // wrapping around. At depth 0 there is no caller and the current instruction decides.
    uint32_t r = vm.frames[depth - 1].return_pc;
    at = r == 0 ? 0 : r - 1;
  }
  uint16_t file = at < vm.file_of.length ? vm.file_of[at] : 0;
  std::string_view name = file < vm.file_names.length ? vm.file_names[file] : "?";
  while (name.size() > 1 && (name.back() == '/' || name.back() == '\\')) name.remove_suffix(1);
  size_t cut = name.find_last_of("/\\");
  // Both slash kinds separate folders, and trailing ones are already gone: "src/main.x" gives
  // "main.x" and "src/lib/" gives "lib". A lone "/" leaves empty text.
  if (cut != std::string_view::npos) name = name.substr(cut + 1);
  return call.give(new_text_value(name));
}

bool add_method(VmState& vm, BuiltinCall& call, uint32_t index) {
  const Value* a = call.args;
  if (a[0].tag != ValueTag::Object || a[1].tag != ValueTag::Text ||
      (a[2].tag != ValueTag::Text && a[2].tag != ValueTag::List)) {
    return call.fail(kMsgBadParameterType);
  }
  uint32_t fn = 0;
  bool found = false;
  // Recorded in the dispatch entry below, so an entry made from a function's name can be told from
  // one made from a function value.
  bool by_name = a[2].tag == ValueTag::Text;
  if (by_name) {
    found = resolve_function_name(vm, text_view(as_text(a[2])), index, &fn);
  } else {
    ListHeader* l = as_list(a[2]);
    // A function value is a marked list whose first item is the function number plus
    // kFunctionValueBase; anything below the base is not accepted.
    if (l->is_function && l->count > 0 && l->items[0].tag == ValueTag::Integer &&
        as_integer(l->items[0]) >= kFunctionValueBase) {
      fn = static_cast<uint32_t>(as_integer(l->items[0]) - kFunctionValueBase);
      found = true;
    }
  }
  // An unknown function, or one that is already a method, is answered with empty text and no
  // error, and nothing is attached.
  if (!found || fn >= vm.fn_entry.length || fn >= vm.fn_frame.length ||
      (fn < vm.fn_method.length && vm.fn_method[fn])) {
    return call.give(empty_text());
  }
  ProgramTables& t = program_tables();
  uint64_t n = t.dispatch_entries.length;
  // The table is copied into an array one entry longer, because its storage cannot grow in place.
  // Each added method therefore costs a full copy, and the earlier arrays stay allocated.
  DispatchEntry* entries = new DispatchEntry[n + 1];
  for (uint64_t i = 0; i < n; ++i) entries[i] = t.dispatch_entries[i];
  entries[n] = DispatchEntry{vm.fn_entry[fn], vm.fn_frame[fn], 0xFF, static_cast<uint8_t>(by_name ? 1 : 0), 0xFF};
  dispatch_arrays().push_back(entries);
  t.dispatch_entries = Slice<DispatchEntry>{entries, n + 1};
  // With 10 entries before the call, the new one has index 10 and number 11.
  uint32_t number = static_cast<uint32_t>(n + 1);
  uint16_t cls = as_object(a[0])->class_index;
  std::string_view name = text_view(as_text(a[1]));
  uint32_t name_id;
  if (lookup_runtime_function(vm, name, &name_id) && name_id < t.dispatch_stride) {
    uint64_t cell = uint64_t{cls} * t.dispatch_stride + name_id;
    // This write makes the method callable through the table. It changes only the cell of the
    // object's own class, and replaces a method of the same name there.
    if (cell < t.dispatch.length) const_cast<uint32_t*>(t.dispatch.data)[cell] = number;
  }
  // Recorded even when the name has no cell, so that is_method and methods_of can still report it.
  added_methods().push_back(AddedMethod{lower_cut(name, 256), number, cls});
  return call.give(empty_text());
}

// Searches a list for an object whose attribute, named by the fourth argument, equals the second
// argument. The result is the position counted from 1, or 0 when nothing matches.
bool find_by_attribute(VmState& vm, BuiltinCall& call) {
  const Value* a = call.args;
  const Value& v = a[1];
  bool value_ok = v.tag == ValueTag::Integer || v.tag == ValueTag::Float || v.tag == ValueTag::Text ||
                  v.tag == ValueTag::List || v.tag == ValueTag::Object || v.tag == ValueTag::Decimal;
  if (a[0].tag != ValueTag::List || a[3].tag != ValueTag::Text || !value_ok || !is_number(a[2]) ||
      numeric_float(a[2]) < 0) {
    return call.fail(kMsgBadParameterType);
  }
  // The fraction is dropped, so 2.9 searches column 2 and 0.5 becomes 0, which finds nothing.
  int64_t column = static_cast<int64_t>(numeric_float(a[2]));
  if (column == 0) return call.give(make_integer(0));
  ListHeader* list = as_list(a[0]);
  std::string_view name = text_view(as_text(a[3]));
  for (uint32_t i = 0; i < list->count; ++i) {
    const Value* item = &list->items[i];
    // Column 1 means the list's items themselves; a higher column looks inside each item as a row,
    // so column 3 takes items[2]. Rows that are too short are skipped.
    if (column > 1) {
      if (item->tag != ValueTag::List || as_list(*item)->count < column) continue;
      item = &as_list(*item)->items[column - 1];
    }
    if (item->tag != ValueTag::Object) continue;
    ObjectHeader* o = as_object(*item);
    Value* slot = attribute_value(vm, o, find_attribute(vm, o, name));
    // Items that are not objects are passed over, but an object without the attribute ends the
    // whole search with an error, even if a later item would match.
    if (slot == nullptr) return call.fail(kMsgNoProperty);
    const Value& x = *slot;
    bool match = false;
    if (v.tag == ValueTag::Text) {
      // Texts must match exactly, case included, although the attribute name itself is found
      // without regard to case.
      match = x.tag == ValueTag::Text && text_view(as_text(x)) == text_view(as_text(v));
    } else if (v.tag == ValueTag::List || v.tag == ValueTag::Object) {
      // Lists and objects match by identity: equal payloads, not equal contents.
      match = x.tag == v.tag && x.payload == v.payload;
    } else {
      // Numbers of different kinds are compared as doubles, so Integer 3 matches Float 3.0.
      match = is_number(x) && numeric_float(x) == numeric_float(v);
    }
    if (match) return call.give(make_integer(i + 1));
  }
  return call.give(make_integer(0));
}

}  // namespace

bool run_reflect_builtin(VmState& vm, BuiltinCall& call, uint32_t index, uint32_t base, uint32_t depth) {
  switch (call.id) {
    case 63: return attributes_of(vm, call);
    case 177: return is_method(vm, call);
    case 178: return is_function(vm, call, index);
    case 179: return methods_of(vm, call);
    case 180: case 181: case 182: return attribute_builtin(vm, call);
    case 183: return functions_list(vm, call);
    case 184: return classes_list(call);
    case 185: return classes_detail(vm, call);
    case 186: return cfunctions_list(call);
    case 187: return globals_list(vm, call);
    case 188: return previous_file_name(vm, call, index, depth);
    // This id always answers with a new empty list.
    case 189: return call.give(make_list(new_list_object(1)));
    case 190: return add_attribute(vm, call);
    case 191: return add_method(vm, call, index);
    case 193: {
      const Value& v = call.args[0];
      // Only lists and objects are counted; any other value answers 1.
      if (v.tag != ValueTag::List && v.tag != ValueTag::Object) return call.give(make_integer(1));
      uint32_t n = count_outside_references(vm, v, depth, index, base);
      // The count excludes some references and may reach 0, so it is raised to at least 1.
      return call.give(make_integer(n < 1 ? 1 : n));
    }
    case 194:
      // With no error caught so far, the answer is the text "NULL".
      if (vm.last_error.tag == ValueTag::None) return call.give(new_text_value("NULL"));
      return call.give(vm.last_error);
    case 196: return find_by_attribute(vm, call);
    default: return call.fail("Error (R3) : Calling Function without definition");
  }
}

uint64_t attached_method_count() { return added_methods().size(); }

// The index is not checked and must be below attached_method_count().
AttachedMethod attached_method(uint64_t index) {
  const AddedMethod& m = added_methods()[index];
  return AttachedMethod{m.name, m.dispatch, m.cls};
}

// Takes a dispatch entry number counted from 1, as in the record. It updates the record alone; the
// matching cell of the dispatch table has to be set by the caller.
void set_attached_method_entry(uint64_t index, uint32_t entry) { added_methods()[index].dispatch = entry; }

// Frees the newest array too, which the program tables refer to after add_method has run. Other
// tables must be in place before anything is dispatched again.
void forget_attached_methods() {
  for (DispatchEntry* entries : dispatch_arrays()) delete[] entries;
  dispatch_arrays().clear();
  added_methods().clear();
}

}  // namespace vesk
