/*
 * Resolves builtin calls at compile time from constant tables that are never changed, so lookups
 * share no mutable state and need no set-up call. A source name and argument count go through
 * find_builtin_row, which scans the row table from the top and yields the row holding the builtin
 * id; builtin_id_name then turns such an id back into a printable name. The spelling table is
 * separate data that no lookup here consults: it is handed out whole for callers to search. Names
 * are compared ignoring ASCII case, and strict-only ids take part in call resolution only when the
 * caller says the file is strict.
 */
#include "runtime/builtins/builtin_table.h"

#include "platform/ascii.h"

namespace vesk {

namespace {

// Row order is part of the behaviour, because find_builtin_row takes the first row that fits. The
// id 30 row of decimals must stay above the id 45 row: a strict file then gets 30, while other
// files skip 30 and reach 45. Ids need not ascend (196 follows 47) and may repeat:
// zuzevm_cfunctionslist and cfunctions both give 186. A new id inside 18..40 would be hidden from
// files that are not strict. The bound is fixed in the header, so one row too many fails to
// compile, but one too few compiles and leaves a row with an empty name, arity 0 and id 0.
constexpr BuiltinTableRow kRows[kBuiltinTableRows] = {
    {"char", 1, 0},  // char
    {"lower", 1, 1},  // lower
    {"upper", 1, 2},  // upper
    {"trim", 1, 3},  // trim
    {"left", 2, 4},  // left
    {"right", 2, 5},  // right
    {"copy", 2, 6},  // copystr
    {"fabs", 1, 7},  // fabs
    {"max", 2, 8},  // max
    {"min", 2, 9},  // min
    {"number", 1, 10},  // number
    {"islist", 1, 15},  // islist
    {"isstring", 1, 16},  // isstring
    {"isnumber", 1, 17},  // isnumber
    {"isnull", 1, 42},  // isnull
    {"string", 1, 43},  // string
    {"type", 1, 44},  // typeof
    {"decimals", 1, 30},  // decimals1h
    {"decimals", 1, 45},  // decimals
    {"find", 2, 46},  // find2
    {"find", 3, 47},  // find3
    {"find", 4, 196},  // find4
    {"sort", 1, 48},  // sort1
    {"sort", 2, 49},  // sort2
    {"reverse", 1, 50},  // reverse
    {"isobject", 1, 51},  // isobject
    {"ispointer", 1, 52},  // ispointer
    {"isalpha", 1, 53},  // isalpha
    {"islower", 1, 54},  // islower
    {"isupper", 1, 55},  // isupper
    {"isalnum", 1, 56},  // isalnum
    {"isdigit", 1, 57},  // isdigit
    {"hex", 1, 58},  // hex
    {"dec", 1, 59},  // dec
    {"filename", 0, 60},  // filename
    {"syssleep", 1, 61},  // syssleep
    {"remove", 1, 62},  // removefile
    {"attributes", 1, 63},  // attributes
    {"ascii", 1, 64},  // ascii
    {"ceil", 1, 65},  // ceil
    {"floor", 1, 66},  // floor
    {"sqrt", 1, 67},  // sqrt
    {"strcmp", 2, 68},  // strcmp
    {"fexists", 1, 72},  // fexists
    {"float", 1, 18},  // float1
    {"decimal", 1, 19},  // decimal1
    {"decimal", 2, 20},  // decimal2
    {"integer", 1, 21},  // integer1
    {"divide", 3, 22},  // divide3
    {"near", 3, 23},  // near3
    {"isempty", 1, 24},  // isempty1
    {"text", 2, 25},  // text2
    {"round", 1, 26},  // round1
    {"round", 2, 27},  // round2
    {"integerpart", 1, 28},  // integerpart1
    {"decimalpart", 1, 29},  // decimalpart1
    {"digits", 1, 31},  // digits1
    {"abs", 1, 32},  // abs1
    {"sign", 1, 33},  // sign1
    {"clamp", 3, 34},  // clamp3
    {"fromhex", 1, 35},  // fromhex1
    {"keys", 1, 37},  // keys1
    {"values", 1, 38},  // values1
    {"haskey", 2, 39},  // haskey2
    {"makedir", 1, 40},  // makedir1
    {"read", 1, 73},  // readf
    {"write", 2, 74},  // writef
    {"LoadLib", 1, 75},  // loadlib
    {"clock", 0, 76},  // clock
    {"clockspersecond", 0, 77},  // clockspersecond
    {"sin", 1, 78},  // sin
    {"cos", 1, 79},  // cos
    {"tan", 1, 80},  // tan
    {"asin", 1, 81},  // asin
    {"acos", 1, 82},  // acos
    {"atan", 1, 83},  // atan
    {"atan2", 2, 84},  // atan2
    {"sinh", 1, 85},  // sinh
    {"cosh", 1, 86},  // cosh
    {"tanh", 1, 87},  // tanh
    {"log", 1, 88},  // log
    {"log10", 1, 89},  // log10
    {"exp", 1, 90},  // exp
    {"pow", 2, 91},  // pow
    {"direxists", 1, 92},  // direxists
    {"currentdir", 0, 93},  // currentdir
    {"exefolder", 0, 94},  // exefolder
    {"random", 1, 95},  // random
    {"random", 0, 96},  // random0
    {"srandom", 1, 97},  // srandom
    {"nothing", 0, 98},  // nothing
    {"str2list", 1, 99},  // str2list
    {"version", 0, 100},  // version
    {"iswindows", 0, 102},  // iswindows
    {"iswindows64", 0, 103},  // iswindows64
    {"islinux", 0, 104},  // islinux
    {"ismacosx", 0, 105},  // ismacosx
    {"isfreebsd", 0, 106},  // isfreebsd
    {"isunix", 0, 107},  // isunix
    {"isandroid", 0, 108},  // isandroid
    {"ismsdos", 0, 109},  // ismsdos
    {"dir", 1, 119},  // dir
    {"date", 0, 120},  // date
    {"time", 0, 121},  // time
    {"timelist", 0, 122},  // timelist
    {"adddays", 2, 123},  // adddays
    {"diffdays", 2, 124},  // diffdays
    {"sysget", 1, 125},  // sysget
    {"sysset", 2, 126},  // sysset
    {"sysunset", 1, 127},  // sysunset
    {"tempname", 0, 128},  // tempname
    {"chdir", 1, 129},  // chdir
    {"exefilename", 0, 130},  // exefilename
    {"getpathtype", 1, 131},  // getpathtype
    {"windowsnl", 0, 132},  // windowsnl
    {"system", 1, 133},  // system
    {"rename", 2, 134},  // rename
    {"fopen", 2, 135},  // fopen
    {"fclose", 1, 136},  // fclose
    {"fflush", 1, 137},  // fflush
    {"fwrite", 2, 138},  // fwrite
    {"fread", 2, 139},  // fread
    {"fgetc", 1, 140},  // fgetc
    {"fputc", 2, 141},  // fputc
    {"fputs", 2, 142},  // fputs
    {"fgets", 2, 143},  // fgets
    {"fseek", 3, 144},  // fseek
    {"ftell", 1, 145},  // ftell
    {"rewind", 1, 146},  // rewind
    {"feof", 1, 147},  // feof
    {"ferror", 1, 148},  // ferror
    {"clearerr", 1, 149},  // clearerr
    {"ungetc", 2, 150},  // ungetc
    {"tempfile", 0, 151},  // tempfile
    {"freopen", 3, 152},  // freopen
    {"perror", 1, 153},  // perror
    {"fgetpos", 1, 154},  // fgetpos
    {"fsetpos", 2, 155},  // fsetpos
    {"isspace", 1, 156},  // isspace
    {"isgraph", 1, 157},  // isgraph
    {"ispunct", 1, 158},  // ispunct
    {"iscntrl", 1, 159},  // iscntrl
    {"isprint", 1, 160},  // isprint
    {"isxdigit", 1, 161},  // isxdigit
    {"hex2str", 1, 162},  // hex2str
    {"list2str", 1, 163},  // list2str1
    {"list2str", 2, 164},  // list2str2
    {"list2str", 3, 165},  // list2str3
    {"assert", 1, 166},  // assert
    {"int2bytes", 1, 167},  // int2bytes
    {"bytes2int", 1, 168},  // bytes2int
    {"float2bytes", 1, 169},  // float2bytes
    {"bytes2float", 1, 170},  // bytes2float
    {"double2bytes", 1, 171},  // double2bytes
    {"bytes2double", 1, 172},  // bytes2double
    {"unsigned", 2, 173},  // unsigned2
    {"unsigned", 3, 174},  // unsigned3
    {"list", 1, 175},  // list1
    {"list", 2, 176},  // list2d
    {"newlist", 1, 197},  // newlist1
    {"newlist", 2, 198},  // newlist2d
    {"ismethod", 2, 177},  // ismethod
    {"isfunction", 1, 178},  // isfunction
    {"methods", 1, 179},  // methods
    {"getattribute", 2, 180},  // getattribute
    {"setattribute", 3, 181},  // setattribute
    {"isattribute", 2, 182},  // isattribute
    {"functions", 0, 183},  // functions
    {"classes", 0, 184},  // classes
    {"zuzevm_classeslist", 0, 185},  // zuzevm_classeslist
    {"zuzevm_cfunctionslist", 0, 186},  // cfunctions
    {"cfunctions", 0, 186},  // cfunctions
    {"globals", 0, 187},  // globals
    {"prevfilename", 0, 188},  // prevfilename
    {"packages", 0, 189},  // packages
    {"addattribute", 2, 190},  // addattribute
    {"addmethod", 3, 191},  // addmethod
    {"ref", 1, 192},  // refv
    {"reference", 1, 199},  // reference
    {"object2pointer", 1, 200},  // object2pointer
    {"pointer2object", 1, 201},  // pointer2object
    {"obj2ptr", 1, 202},  // obj2ptr
    {"ptr2obj", 1, 203},  // ptr2obj
    {"pointercompare", 2, 204},  // pointercompare
    {"ptrcmp", 2, 205},  // ptrcmp
    {"refcount", 1, 193},  // refcount
    {"tui_init", 0, 110},  // tui_init
    {"tui_key", 0, 111},  // tui_key
    {"tui_size", 0, 112},  // tui_size
    {"tui_done", 0, 113},  // tui_done
    {"web_serve", 1, 114},  // web_serve
    {"web_wait", 1, 115},  // web_wait
    {"web_done", 0, 116},  // web_done
    {"web_bye", 1, 117},  // web_bye
    {"eval", 1, 195},  // eval
    {"admitfile", 1, 206},  // admitfile
    {"admitcode", 2, 207},  // admitcode
    {"replacefile", 1, 208},  // replacefile
    {"replacecode", 2, 209},  // replacecode
    {"releasefile", 1, 210},  // releasefile
    {"releasecode", 1, 211},  // releasecode
    {"admitapp", 3, 212},  // admitapp
    {"replaceapp", 2, 213},  // replaceapp
    {"admitstart", 2, 214},  // admitstart2
    {"admitstart", 3, 215},  // admitstart3
    {"admitstart", 4, 216},  // admitstart4
    {"admitstate", 0, 217},  // admitstate0
    {"admitstate", 1, 218},  // admitstate1
    {"admitfinish", 0, 219},  // admitfinish
};

// These entries are not in sorted order as a whole ("write" is followed by "admitapp"), so a
// search has to scan them and must not bisect. The canonical form can differ by more than case:
// "tui_init" becomes "TUIInit", without the underscore, and that form matches no row of kRows even
// when case is ignored. An entry does not promise a callable builtin either: "add" is listed here
// but has no row. As with kRows, the bound comes from the header and must be raised or lowered
// together with the entries.
constexpr BuiltinSpelling kSpellings[kBuiltinSpellings] = {
    {"acos", "ACos"},
    {"add", "Add"},
    {"addattribute", "AddAttribute"},
    {"adddays", "AddDays"},
    {"addmethod", "AddMethod"},
    {"ascii", "Ascii"},
    {"asin", "ASin"},
    {"assert", "Assert"},
    {"atan", "ATan"},
    {"atan2", "ATan2"},
    {"attributes", "Attributes"},
    {"binarysearch", "BinarySearch"},
    {"bytes2double", "Bytes2Double"},
    {"bytes2float", "Bytes2Float"},
    {"bytes2int", "Bytes2Int"},
    {"callgarbagecollector", "CallGarbageCollector"},
    {"callgc", "CallGC"},
    {"ceil", "Ceil"},
    {"cfunctions", "CFunctions"},
    {"char", "Char"},
    {"chdir", "ChDir"},
    {"checkoverflow", "CheckOverflow"},
    {"classes", "Classes"},
    {"classname", "ClassName"},
    {"clearerr", "ClearErr"},
    {"clock", "Clock"},
    {"clockspersecond", "ClocksPerSecond"},
    {"closelib", "CloseLib"},
    {"copy", "Copy"},
    {"cos", "Cos"},
    {"cosh", "CosH"},
    {"currentdir", "CurrentDir"},
    {"date", "Date"},
    {"dec", "Dec"},
    {"decimals", "Decimals"},
    {"del", "Del"},
    {"diffdays", "DiffDays"},
    {"dir", "Dir"},
    {"direxists", "DirExists"},
    {"double2bytes", "Double2Bytes"},
    {"eval", "Eval"},
    {"exefilename", "ExeFileName"},
    {"exefolder", "ExeFolder"},
    {"exp", "Exp"},
    {"fabs", "FAbs"},
    {"fclose", "FClose"},
    {"feof", "FEOF"},
    {"ferror", "FError"},
    {"fexists", "FExists"},
    {"fflush", "FFlush"},
    {"fgetc", "FGetC"},
    {"fgetpos", "FGetPos"},
    {"fgets", "FGets"},
    {"filename", "FileName"},
    {"find", "Find"},
    {"float2bytes", "Float2Bytes"},
    {"floor", "Floor"},
    {"fopen", "FOpen"},
    {"fputc", "FPutC"},
    {"fputs", "FPuts"},
    {"fread", "FRead"},
    {"freopen", "FReopen"},
    {"fseek", "FSeek"},
    {"fsetpos", "FSetPos"},
    {"ftell", "FTell"},
    {"functions", "Functions"},
    {"fwrite", "FWrite"},
    {"getarch", "GetArch"},
    {"getattribute", "GetAttribute"},
    {"getchar", "GetChar"},
    {"getfilesize", "GetFileSize"},
    {"getnumber", "GetNumber"},
    {"getpathtype", "GetPathType"},
    {"getpointer", "GetPointer"},
    {"getptr", "GetPtr"},
    {"getstring", "GetString"},
    {"globals", "Globals"},
    {"hex", "Hex"},
    {"hex2str", "Hex2Str"},
    {"importpackage", "ImportPackage"},
    {"input", "Input"},
    {"insert", "Insert"},
    {"int2bytes", "Int2Bytes"},
    {"intvalue", "IntValue"},
    {"isalnum", "IsAlnum"},
    {"isalpha", "IsAlpha"},
    {"isandroid", "IsAndroid"},
    {"isattribute", "IsAttribute"},
    {"iscfunction", "IsCFunction"},
    {"isclass", "IsClass"},
    {"iscntrl", "IsCntrl"},
    {"isdigit", "IsDigit"},
    {"isfreebsd", "IsFreeBSD"},
    {"isfunction", "IsFunction"},
    {"isglobal", "IsGlobal"},
    {"isgraph", "IsGraph"},
    {"islinux", "IsLinux"},
    {"islist", "IsList"},
    {"islocal", "IsLocal"},
    {"islower", "IsLower"},
    {"ismacosx", "IsMacOSX"},
    {"ismethod", "IsMethod"},
    {"ismsdos", "IsMSDOS"},
    {"isnull", "IsNull"},
    {"isnumber", "IsNumber"},
    {"isobject", "IsObject"},
    {"ispackage", "IsPackage"},
    {"ispackageclass", "IsPackageClass"},
    {"ispointer", "IsPointer"},
    {"isprint", "IsPrint"},
    {"isprivateattribute", "IsPrivateAttribute"},
    {"isprivatemethod", "IsPrivateMethod"},
    {"ispunct", "IsPunct"},
    {"isspace", "IsSpace"},
    {"isstring", "IsString"},
    {"isunix", "IsUnix"},
    {"isupper", "IsUpper"},
    {"iswindows", "IsWindows"},
    {"iswindows64", "IsWindows64"},
    {"isxdigit", "IsXDigit"},
    {"left", "Left"},
    {"len", "Len"},
    {"lines", "Lines"},
    {"list", "List"},
    {"list2str", "List2Str"},
    {"loadlib", "LoadLib"},
    {"locals", "Locals"},
    {"log", "Log"},
    {"log10", "Log10"},
    {"lower", "Lower"},
    {"max", "Max"},
    {"memcpy", "MemCpy"},
    {"memorycopy", "MemoryCopy"},
    {"mergemethods", "MergeMethods"},
    {"methods", "Methods"},
    {"min", "Min"},
    {"murmur3hash", "Murmur3Hash"},
    {"newlist", "NewList"},
    {"nofprocessors", "NOfProcessors"},
    {"nothing", "Nothing"},
    {"nullpointer", "NullPointer"},
    {"nullptr", "NullPtr"},
    {"number", "Number"},
    {"obj2ptr", "Obj2Ptr"},
    {"object2pointer", "Object2Pointer"},
    {"objectid", "ObjectID"},
    {"optionalfunc", "OptionalFunc"},
    {"packageclasses", "PackageClasses"},
    {"packagename", "PackageName"},
    {"packages", "Packages"},
    {"parentclassname", "ParentClassName"},
    {"perror", "PError"},
    {"pointer2object", "Pointer2Object"},
    {"pointer2string", "Pointer2String"},
    {"pointercompare", "PointerCompare"},
    {"pow", "Pow"},
    {"prevfilename", "PrevFileName"},
    {"print", "Print"},
    {"print2str", "Print2Str"},
    {"ptr2obj", "Ptr2Obj"},
    {"ptr2str", "Ptr2Str"},
    {"ptrcmp", "PtrCmp"},
    {"puts", "Puts"},
    {"raise", "Raise"},
    {"random", "Random"},
    {"randomize", "Randomize"},
    {"read", "Read"},
    {"ref", "Ref"},
    {"refcount", "RefCount"},
    {"reference", "Reference"},
    {"remove", "Remove"},
    {"rename", "Rename"},
    {"reverse", "Reverse"},
    {"rewind", "Rewind"},
    {"right", "Right"},
    {"zuze_give", "ZuzeGive"},
    {"zuze_see", "ZuzeSee"},
    {"zuze_state_delete", "ZuzeStateDelete"},
    {"zuze_state_filetokens", "ZuzeStateFileTokens"},
    {"zuze_state_findvar", "ZuzeStateFindVar"},
    {"zuze_state_init", "ZuzeStateInit"},
    {"zuze_state_main", "ZuzeStateMain"},
    {"zuze_state_mainfile", "ZuzeStateMainFile"},
    {"zuze_state_new", "ZuzeStateNew"},
    {"zuze_state_newvar", "ZuzeStateNewVar"},
    {"zuze_state_resume", "ZuzeStateResume"},
    {"zuze_state_runcode", "ZuzeStateRunCode"},
    {"zuze_state_runcodeatins", "ZuzeStateRunCodeAtIns"},
    {"zuze_state_runfile", "ZuzeStateRunFile"},
    {"zuze_state_runobjectfile", "ZuzeStateRunObjectFile"},
    {"zuze_state_scannererror", "ZuzeStateScannerError"},
    {"zuze_state_setvar", "ZuzeStateSetVar"},
    {"zuze_state_stringtokens", "ZuzeStateStringTokens"},
    {"zuzevm_callfunc", "ZuzeVMCallFunc"},
    {"zuzevm_calllist", "ZuzeVMCallList"},
    {"zuzevm_cfunctionslist", "ZuzeVMCFunctionsList"},
    {"zuzevm_classeslist", "ZuzeVMClassesList"},
    {"zuzevm_codelist", "ZuzeVMCodeList"},
    {"zuzevm_evalinscope", "ZuzeVMEvalInScope"},
    {"zuzevm_fileslist", "ZuzeVMFilesList"},
    {"zuzevm_functionslist", "ZuzeVMFunctionsList"},
    {"zuzevm_genarray", "ZuzeVMGenArray"},
    {"zuzevm_give", "ZuzeVMGive"},
    {"zuzevm_hideerrormsg", "ZuzeVMHideErrorMsg"},
    {"zuzevm_info", "ZuzeVMInfo"},
    {"zuzevm_ismempool", "ZuzeVMIsMemPool"},
    {"zuzevm_memorylist", "ZuzeVMMemoryList"},
    {"zuzevm_packageslist", "ZuzeVMPackagesList"},
    {"zuzevm_passerror", "ZuzeVMPassError"},
    {"zuzevm_zuzolists", "ZuzeVMZuzoLists"},
    {"zuzevm_runcode", "ZuzeVMRunCode"},
    {"zuzevm_scopescount", "ZuzeVMScopesCount"},
    {"zuzevm_see", "ZuzeVMSee"},
    {"zuzevm_settrace", "ZuzeVMSetTrace"},
    {"zuzevm_tracedata", "ZuzeVMTraceData"},
    {"zuzevm_traceevent", "ZuzeVMTraceEvent"},
    {"zuzevm_tracefunc", "ZuzeVMTraceFunc"},
    {"zuzevm_translatecfunction", "ZuzeVMTranslateCFunction"},
    {"zuzevm_writezuzo", "ZuzeVMWriteZuzo"},
    {"setattribute", "SetAttribute"},
    {"setpointer", "SetPointer"},
    {"setptr", "SetPtr"},
    {"shutdown", "Shutdown"},
    {"sin", "Sin"},
    {"sinh", "SinH"},
    {"sort", "Sort"},
    {"space", "Space"},
    {"sqrt", "Sqrt"},
    {"srandom", "SRandom"},
    {"str2hex", "Str2Hex"},
    {"str2hexcstyle", "Str2HexCStyle"},
    {"str2list", "Str2List"},
    {"strcmp", "StrCmp"},
    {"string", "String"},
    {"substr", "SubStr"},
    {"swap", "Swap"},
    {"sysget", "SysGet"},
    {"sysset", "SysSet"},
    {"syssleep", "SysSleep"},
    {"system", "System"},
    {"sysunset", "SysUnset"},
    {"tan", "Tan"},
    {"tanh", "TanH"},
    {"tempfile", "TempFile"},
    {"tempname", "TempName"},
    {"time", "Time"},
    {"timelist", "TimeList"},
    {"trim", "Trim"},
    {"type", "Type"},
    {"ungetc", "UnGetC"},
    {"unsigned", "Unsigned"},
    {"upper", "Upper"},
    {"uptime", "UpTime"},
    {"variablepointer", "VariablePointer"},
    {"varptr", "VarPtr"},
    {"version", "Version"},
    {"windowsnl", "WindowsNL"},
    {"write", "Write"},
    {"admitapp", "AdmitApp"},
    {"admitcode", "AdmitCode"},
    {"admitfile", "AdmitFile"},
    {"admitfinish", "AdmitFinish"},
    {"admitstart", "AdmitStart"},
    {"admitstate", "AdmitState"},
    {"releasecode", "ReleaseCode"},
    {"releasefile", "ReleaseFile"},
    {"replaceapp", "ReplaceApp"},
    {"replacecode", "ReplaceCode"},
    {"replacefile", "ReplaceFile"},
    {"tui_done", "TUIDone"},
    {"tui_init", "TUIInit"},
    {"tui_key", "TUIKey"},
    {"tui_size", "TUISize"},
    {"web_bye", "WebBye"},
    {"web_done", "WebDone"},
    {"web_serve", "WebServe"},
    {"web_wait", "WebWait"},
    {"systemcmd", "SystemCmd"},
    {"decimal", "Decimal"},
    {"divide", "Divide"},
    {"float", "Float"},
    {"integer", "Integer"},
    {"near", "Near"},
    {"isempty", "IsEmpty"},
    {"text", "Text"},
    {"round", "Round"},
    {"integerpart", "IntegerPart"},
    {"decimalpart", "DecimalPart"},
    {"digits", "Digits"},
    {"abs", "Abs"},
    {"sign", "Sign"},
    {"clamp", "Clamp"},
    {"fromhex", "FromHex"},
    {"keys", "Keys"},
    {"values", "Values"},
    {"haskey", "HasKey"},
    {"makedir", "MakeDir"},
};

// Built from the same id list macro as the ids, so the names need no second list kept by hand.
// Each list item is turned into a string literal by the # operator, and its family argument is
// dropped. The array is indexed directly by id, which holds only while the list runs in id order
// from 0 without gaps. An id has one name here even when several source names lead to it, as with
// 186, so this name cannot be used to recover what the program wrote.
constexpr const char* kIdNames[kBuiltinCount] = {
#define VESK_BUILTIN_NAME(name, family) #name,
    VESK_BUILTIN_IDS(VESK_BUILTIN_NAME)
#undef VESK_BUILTIN_NAME
};

}  // namespace

// Gives the address of the first row only. No end marker follows the last row, so a caller must
// stop after kBuiltinTableRows entries. The rows have static storage: the pointer stays valid for
// the whole run and must not be freed.
const BuiltinTableRow* builtin_table() { return kRows; }

// The length is kBuiltinSpellings, not kBuiltinTableRows; the two tables differ in size and order,
// so an index into one means nothing in the other.
const BuiltinSpelling* builtin_spelling_table() { return kSpellings; }

// Scans the rows once and stops at the first whose name, dialect and arity all fit. The two
// outcomes of a null result let a caller tell an unknown name from a wrong argument count: find
// with 5 arguments gives null and name_seen true, since its rows take 2, 3 and 4, while a name
// without rows gives null and false. The returned row belongs to the table, so the caller may keep
// the pointer but does not own it.
const BuiltinTableRow* find_builtin_row(std::string_view name, uint32_t arity, bool strict_file, bool* name_seen) {
  // The flag is optional, so each write to it is guarded against null. Clearing it first means the
  // caller need not initialise it, and a value left from an earlier lookup cannot leak into this
  // one.
  if (name_seen) *name_seen = false;
  for (const BuiltinTableRow& row : kRows) {
    // The row's name is compared ignoring case as well, which matters for "LoadLib", the one row
    // not stored in lower case. A call written loadlib or LOADLIB still reaches id 75.
    if (!equal_ignoring_ascii_case(row.name, name)) continue;
    // This test has to come before the arity test and before the flag is set. Outside strict files
    // clamp with 3 arguments then ends as null with name_seen false, just like a name that does
    // not exist, instead of being reported as a wrong argument count. For decimals only the id 30
    // row is passed over, and the scan goes on to id 45.
    if (builtin_is_strict_only(row.id) && !strict_file) continue;
    // The count must match exactly; there are no default or variable arguments in the table. A
    // builtin that accepts several counts has one row for each, such as list2str with ids 163, 164
    // and 165 for 1, 2 and 3 arguments.
    if (row.arity == arity) {
      // An earlier row of the same name may already have set the flag. For sort with 2 arguments,
      // the sort/1 row sets it to true, then the sort/2 row matches and clears it, so true is
      // reported only together with a null result.
      if (name_seen) *name_seen = false;
      return &row;
    }
    // Noted without leaving the loop, because a later row of this name may still have the wanted
    // arity. For random with 0 arguments the arity 1 row comes first and lands here, and the next
    // row is the match.
    if (name_seen) *name_seen = true;
  }
  return nullptr;
}

// The id is unsigned, so one comparison covers the whole range check. An id out of range falls
// back to entry 0 instead of null, which means that "char" as a result does not prove the id was
// 0. Code that must tell the two apart has to check the id itself.
const char* builtin_id_name(uint32_t id) { return id < kBuiltinCount ? kIdNames[id] : kIdNames[0]; }

// Answers only whether the name occurs in the row table. Unlike find_builtin_row it does not look
// at the dialect, so "clamp" gives true even for a file where a call of it would find no row.
// Names found only in the spelling table, such as "add", give false, and so does the canonical
// "TUIInit".
bool is_builtin_table_name(std::string_view name) {
  // Keeps the answer for an empty name independent of the table's contents: a row left without an
  // initialiser would have an empty name and would otherwise match.
  if (name.empty()) return false;
  for (const BuiltinTableRow& row : kRows) {
    // The first hit settles the answer, so names with several rows, such as find, need no special
    // handling.
    if (equal_ignoring_ascii_case(row.name, name)) return true;
  }
  return false;
}

}  // namespace vesk
