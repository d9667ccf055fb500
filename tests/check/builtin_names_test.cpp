// The builtin-name test shared by the compiler and the checker: its four
// sources in order, every name of Ziri's standard library, and the natives.
#include <gtest/gtest.h>

#include <string>

#include "compiler/builtins.h"
#include "driver/startup.h"
#include "runtime/natives_registry.h"

namespace vesk {
namespace {

// Ziri's standard library, as the language documents it.
const char* const kZuzeLibraryNames[] = {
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

TEST(BuiltinNames, EveryNameOfZirisLibraryIsABuiltin) {
  EXPECT_EQ(sizeof(kZuzeLibraryNames) / sizeof(kZuzeLibraryNames[0]), 258u);
  for (const char* name : kZuzeLibraryNames) EXPECT_TRUE(is_builtin_name(name)) << name;
}

uint32_t some_native(NativeValue*, uint32_t, NativeValue*) { return 0; }

// The registry is process-wide: each test starts from an empty one and
// gives back what it registered.
class BuiltinNamesWithNatives : public ::testing::Test {
 protected:
  void SetUp() override { natives_registry() = NativesRegistry{}; }
  void TearDown() override {
    NativesRegistry& registry = natives_registry();
    for (uint32_t i = 0; i < registry.count; ++i) {
      registry.allocator.free(const_cast<char*>(registry.entries[i].name), registry.entries[i].name_length + 1, 0);
    }
    if (registry.entries != nullptr) {
      registry.entries_allocator.free(registry.entries, uint64_t(registry.capacity) * sizeof(NativeEntry), 3);
    }
    registry = NativesRegistry{};
  }
};

TEST_F(BuiltinNamesWithNatives, AsksTheSourcesInOrder) {
  register_builtin_natives();
  struct Row {
    const char* name;
    bool builtin;
  } rows[] = {
      {"makedir", true},            // written into the test
      {"systemcmd", true},          // written into the test
      {"systemrun", true},          // written into the test
      {"len", true},                // the library's names
      {"zuzevm_see", true},         // the library's names
      {"loadlib", true},            // the library's names (the row is spelled LoadLib)
      {"admitfile", true},          // a builtin table row
      {"isempty", true},            // a builtin table row of the strict dialect
      {"zuzevmsee", true},          // ZuzeVMSee, case ignored
      {"webserve", true},           // WebServe
      {"WEBSERVE", true},           // WebServe
      {"tuiinit", true},            // TUIInit
      {"ACOS", false},              // acos's spelling pair has no underscore
      {"Len", false},               // the tables compare exact bytes
      {"vnt_http_listen", true},    // a native registered at start-up
      {"VNT_HTTP_LISTEN", true},    // natives compare without case
      {"shutdown", true},
      {"myfunction", false},
      {"", false},
      {"zuze_give2", false},
      {"lenx", false},
  };
  for (const Row& r : rows) EXPECT_EQ(is_builtin_name(r.name), r.builtin) << "'" << r.name << "'";
}

TEST_F(BuiltinNamesWithNatives, TheFirstNativeOfTheNameDecides) {
  NativesRegistry& registry = natives_registry();
  registry.allocator = runtime_allocator();
  registry.open = true;
  register_native("vnt_hollow", nullptr);
  register_native("vnt_hollow", some_native);
  register_native("vnt_full", some_native);
  EXPECT_FALSE(is_builtin_name("vnt_hollow"));
  EXPECT_TRUE(is_builtin_name("vnt_full"));
  EXPECT_TRUE(is_builtin_name("VNT_FULL"));
  EXPECT_FALSE(is_builtin_name(""));  // no native has the empty name
}

TEST_F(BuiltinNamesWithNatives, ANativeRegisteredLaterIsNoBuiltinBefore) {
  EXPECT_FALSE(is_builtin_name("vnt_from_a_library"));
  EXPECT_FALSE(is_builtin_name("vnt_http_listen"));  // nothing registered yet
}

}  // namespace
}  // namespace vesk
