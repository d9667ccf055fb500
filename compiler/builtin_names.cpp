// Whether a name is something a call may reach without the program defining
// it: Ziri, the system or a registered native supplies it. The compiler asks
// when it judges a call's target, the checker before it calls a name
// undefined.
#include <cstdint>
#include <string_view>

#include "compiler/builtins.h"
#include "compiler/list.h"
#include "runtime/builtins/builtin_table.h"
#include "runtime/natives_registry.h"

namespace vesk {

namespace {

// The function names of Ziri's standard library, lower case. Looked up by
// hash, so the order here decides nothing.
constexpr std::string_view kZuzeBuiltinNames[] = {
    "acos", "add", "addattribute", "adddays", "addmethod", "ascii", "asin", "assert", "atan", "atan2",
    "attributes", "binarysearch", "bytes2double", "bytes2float", "bytes2int", "callgarbagecollector",
    "callgc", "ceil", "cfunctions", "char", "chdir", "checkoverflow", "classes", "classname", "clearerr",
    "clock", "clockspersecond", "closelib", "copy", "cos", "cosh", "currentdir", "date", "dec",
    "decimals", "del", "diffdays", "dir", "direxists", "double2bytes", "eval", "exefilename",
    "exefolder", "exp", "fabs", "fclose", "feof", "ferror", "fexists", "fflush", "fgetc", "fgetpos",
    "fgets", "filename", "find", "float2bytes", "floor", "fopen", "fputc", "fputs", "fread", "freopen",
    "fseek", "fsetpos", "ftell", "functions", "fwrite", "getarch", "getattribute", "getchar",
    "getfilesize", "getnumber", "getpathtype", "getpointer", "getptr", "getstring", "globals", "hex",
    "hex2str", "importpackage", "input", "insert", "int2bytes", "intvalue", "isalnum", "isalpha",
    "isandroid", "isattribute", "iscfunction", "isclass", "iscntrl", "isdigit", "isfreebsd",
    "isfunction", "isglobal", "isgraph", "islinux", "islist", "islocal", "islower", "ismacosx",
    "ismethod", "ismsdos", "isnull", "isnumber", "isobject", "ispackage", "ispackageclass", "ispointer",
    "isprint", "isprivateattribute", "isprivatemethod", "ispunct", "isspace", "isstring", "isunix",
    "isupper", "iswindows", "iswindows64", "isxdigit", "left", "len", "lines", "list", "list2str",
    "loadlib", "locals", "log", "log10", "lower", "max", "memcpy", "memorycopy", "mergemethods",
    "methods", "min", "murmur3hash", "newlist", "nofprocessors", "nothing", "nullpointer", "nullptr",
    "number", "obj2ptr", "object2pointer", "objectid", "optionalfunc", "packageclasses", "packagename",
    "packages", "parentclassname", "perror", "pointer2object", "pointer2string", "pointercompare", "pow",
    "prevfilename", "print", "print2str", "ptr2obj", "ptr2str", "ptrcmp", "puts", "raise", "random",
    "randomize", "read", "ref", "refcount", "reference", "remove", "rename", "reverse", "rewind",
    "right", "zuze_give", "zuze_see", "zuze_state_delete", "zuze_state_filetokens", "zuze_state_findvar",
    "zuze_state_init", "zuze_state_main", "zuze_state_mainfile", "zuze_state_new", "zuze_state_newvar",
    "zuze_state_resume", "zuze_state_runcode", "zuze_state_runcodeatins", "zuze_state_runfile",
    "zuze_state_runobjectfile", "zuze_state_scannererror", "zuze_state_setvar",
    "zuze_state_stringtokens", "zuzevm_callfunc", "zuzevm_calllist", "zuzevm_cfunctionslist",
    "zuzevm_classeslist", "zuzevm_codelist", "zuzevm_evalinscope", "zuzevm_fileslist",
    "zuzevm_functionslist", "zuzevm_genarray", "zuzevm_give", "zuzevm_hideerrormsg", "zuzevm_info",
    "zuzevm_ismempool", "zuzevm_memorylist", "zuzevm_packageslist", "zuzevm_passerror",
    "zuzevm_zuzolists", "zuzevm_runcode", "zuzevm_scopescount", "zuzevm_see", "zuzevm_settrace",
    "zuzevm_tracedata", "zuzevm_traceevent", "zuzevm_tracefunc", "zuzevm_translatecfunction",
    "zuzevm_writezuzo", "setattribute", "setpointer", "setptr", "shutdown", "sin", "sinh", "sort",
    "space", "sqrt", "srandom", "str2hex", "str2hexcstyle", "str2list", "strcmp", "string", "substr",
    "swap", "sysget", "sysset", "syssleep", "system", "sysunset", "tan", "tanh", "tempfile", "tempname",
    "time", "timelist", "trim", "type", "ungetc", "unsigned", "upper", "uptime", "variablepointer",
    "varptr", "version", "windowsnl", "write",
};
// Taken from the array itself, so a new name enlarges the count, and with it the table built
// below, without a second edit.
constexpr uint32_t kZuzeBuiltinNameCount = sizeof(kZuzeBuiltinNames) / sizeof(kZuzeBuiltinNames[0]);
// Stops the build when a name is added or dropped without this number being changed too. It counts
// entries only, so a duplicate that takes the place of another name would pass.
static_assert(kZuzeBuiltinNameCount == 258, "Ziri's standard library has 258 function names");

// Xors in each byte and then multiplies, with the 64-bit product wrapping. The table builder and
// the lookup both call it, so its constants affect only how the names spread over the slots, not
// which names are found.
constexpr uint64_t name_hash(std::string_view name) {
  uint64_t h = 1469598103934665603ull;
  for (char c : name) {
    // The cast keeps a byte of 128 or more from being sign-extended where char is signed, which
    // would flip the upper bits of the hash as well.
    h ^= uint8_t(c);
    h *= 1099511628211ull;
  }
  return h;
}

// Open addressing with linear probing; a slot holds a name's index + 1.
constexpr uint32_t kNameSlots = 1024;
// Zero marks a free slot, which is why indices are stored one higher: "acos", at index 0, is
// stored as 1. Sixteen bits hold every index + 1 up to 258.
struct NameSet {
  uint16_t slots[kNameSlots] = {};
};

// Places each name at its hash modulo 1024, or in the next free slot after it. The 258 names fill
// about a quarter of the slots, so the probe finds a free one; with more names than slots it would
// never end.
constexpr NameSet make_name_set() {
  NameSet set;
  for (uint32_t i = 0; i < kZuzeBuiltinNameCount; ++i) {
    uint32_t at = uint32_t(name_hash(kZuzeBuiltinNames[i]) % kNameSlots);
    while (set.slots[at] != 0) at = (at + 1) % kNameSlots;
    // The name's text stays in the array; the slot only points back to it.
    set.slots[at] = uint16_t(i + 1);
  }
  return set;
}
// Built during compilation, so lookups need no set-up at run time and do not depend on the order
// in which static objects are initialized.
constexpr NameSet kZuzeBuiltinNameSet = make_name_set();

// Follows the same probe path as make_name_set, so the start slot and the step must stay the same
// in both. The comparison is by exact bytes and the stored names are lower case, so the argument
// must be folded already.
bool is_zuze_builtin_name(std::string_view name) {
  uint32_t at = uint32_t(name_hash(name) % kNameSlots);
  // A free slot proves the name absent: the builder would have used it before moving further on,
  // and nothing is ever removed from the set.
  while (uint16_t slot = kZuzeBuiltinNameSet.slots[at]) {
    // Different names can share a slot or a probe run, so the text itself decides. On a mismatch
    // the search moves to the next slot, from 1023 back to 0.
    if (kZuzeBuiltinNames[slot - 1] == name) return true;
    at = (at + 1) % kNameSlots;
  }
  return false;
}

}  // namespace

// Every step can only answer yes early, so their order changes the cost of a lookup and not its
// result. The hashed set is asked before the two linear scans and the natives registry.
bool is_builtin_name(std::string_view name) {
  if (name == "makedir" || name == "systemcmd" || name == "systemrun") return true;
  if (is_zuze_builtin_name(name)) return true;
  const BuiltinTableRow* rows = builtin_table();
  // Compares exact bytes, so this scan too relies on the caller having folded the name.
  for (uint32_t i = 0; i < kBuiltinTableRows; ++i) {
    if (rows[i].name == name) return true;
  }
  const BuiltinSpelling* spellings = builtin_spelling_table();
  for (uint32_t i = 0; i < kBuiltinSpellings; ++i) {
    // Only spellings whose lower-case form contains an underscore count here. The canonical
    // spelling may contain capitals while the argument is folded, hence the comparison that
    // ignores case.
    if (spellings[i].lower.find('_') != std::string_view::npos && names_equal(spellings[i].canonical, name)) {
      return true;
    }
  }
  // The first native of the name decides: one registered without a function
  // supplies nothing.
  return find_native(name) != nullptr;
}

}  // namespace vesk
