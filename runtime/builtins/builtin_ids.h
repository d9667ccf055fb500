// The builtin ids: the 220 builtins that the `bcall` instruction runs,
// numbered 0..219. The compiler, the interpreter, compiled images and the
// run-time error report share these numbers, so they never change (an
// instruction stores its builtin id in its `d` operand).
//
// One row per id, in id order: the member name (also the name the error
// report shows) and the family whose code carries the body:
//   Text     runtime/builtins/texts.cpp          Number   numbers.cpp
//   Type     types.cpp                           Strict   strict_numbers.cpp
//   Map      maps.cpp                            List     lists.cpp
//   File     files.cpp                           Place    places.cpp
//   System   system.cpp                          Console  console.cpp
//   Time     time.cpp
//   Reflect  vm/builtins_reflect.cpp (needs the program's tables)
//   Admission, Eval  the resident program and eval (through the VM)
//   Native   native libraries and the page server (runtime/natives/)
#pragma once

#include <cstdint>

namespace vesk {

// Turns one list of rows into both the id enum and the family table, so the two cannot drift
// apart. Each use passes in a small macro as X, which keeps the part of the row it needs. A row's
// place is its number: char is 0, left is 4 and admitfinish is 219. A row put in the middle would
// shift all later ids, including the bare numbers that check_builtin_arguments tests. Each row but
// the last needs its backslash, and a line comment inside the list would swallow the rows after
// it.
#define VESK_BUILTIN_IDS(X) \
  X(char, Text) \
  X(lower, Text) \
  X(upper, Text) \
  X(trim, Text) \
  X(left, Text) \
  X(right, Text) \
  X(copystr, Text) \
  X(fabs, Number) \
  X(max, Number) \
  X(min, Number) \
  X(number, Number) \
  X(sysargv, System) \
  X(stdinv, File) \
  X(stdoutv, File) \
  X(stderrv, File) \
  X(islist, Type) \
  X(isstring, Type) \
  X(isnumber, Type) \
  X(float1, Strict) \
  X(decimal1, Strict) \
  X(decimal2, Strict) \
  X(integer1, Strict) \
  X(divide3, Strict) \
  X(near3, Strict) \
  X(isempty1, Type) \
  X(text2, Strict) \
  X(round1, Strict) \
  X(round2, Strict) \
  X(integerpart1, Strict) \
  X(decimalpart1, Strict) \
  X(decimals1h, Strict) \
  X(digits1, Strict) \
  X(abs1, Strict) \
  X(sign1, Strict) \
  X(clamp3, Strict) \
  X(fromhex1, Strict) \
  X(mapof1, Map) \
  X(keys1, Map) \
  X(values1, Map) \
  X(haskey2, Map) \
  X(makedir1, Place) \
  X(cmdguard1, System) \
  X(isnull, Type) \
  X(string, Type) \
  X(typeof, Type) \
  X(decimals, Number) \
  X(find2, Text) \
  X(find3, Text) \
  X(sort1, List) \
  X(sort2, List) \
  X(reverse, List) \
  X(isobject, Type) \
  X(ispointer, Type) \
  X(isalpha, Text) \
  X(islower, Text) \
  X(isupper, Text) \
  X(isalnum, Text) \
  X(isdigit, Text) \
  X(hex, Number) \
  X(dec, Number) \
  X(filename, System) \
  X(syssleep, Time) \
  X(removefile, File) \
  X(attributes, Reflect) \
  X(ascii, Text) \
  X(ceil, Number) \
  X(floor, Number) \
  X(sqrt, Number) \
  X(strcmp, Text) \
  X(substr2, Text) \
  X(substr3, Text) \
  X(substr4, Text) \
  X(fexists, File) \
  X(readf, File) \
  X(writef, File) \
  X(loadlib, Native) \
  X(clock, Time) \
  X(clockspersecond, Time) \
  X(sin, Number) \
  X(cos, Number) \
  X(tan, Number) \
  X(asin, Number) \
  X(acos, Number) \
  X(atan, Number) \
  X(atan2, Number) \
  X(sinh, Number) \
  X(cosh, Number) \
  X(tanh, Number) \
  X(log, Number) \
  X(log10, Number) \
  X(exp, Number) \
  X(pow, Number) \
  X(direxists, System) \
  X(currentdir, System) \
  X(exefolder, System) \
  X(random, Number) \
  X(random0, Number) \
  X(srandom, Number) \
  X(nothing, List) \
  X(str2list, Text) \
  X(version, System) \
  X(bye, System) \
  X(iswindows, System) \
  X(iswindows64, System) \
  X(islinux, System) \
  X(ismacosx, System) \
  X(isfreebsd, System) \
  X(isunix, System) \
  X(isandroid, System) \
  X(ismsdos, System) \
  X(tui_init, Console) \
  X(tui_key, Console) \
  X(tui_size, Console) \
  X(tui_done, Console) \
  X(web_serve, Native) \
  X(web_wait, Native) \
  X(web_done, Native) \
  X(web_bye, Native) \
  X(giveline, System) \
  X(dir, System) \
  X(date, Time) \
  X(time, Time) \
  X(timelist, Time) \
  X(adddays, Time) \
  X(diffdays, Time) \
  X(sysget, System) \
  X(sysset, System) \
  X(sysunset, System) \
  X(tempname, File) \
  X(chdir, System) \
  X(exefilename, System) \
  X(getpathtype, System) \
  X(windowsnl, System) \
  X(system, Native) \
  X(rename, File) \
  X(fopen, File) \
  X(fclose, File) \
  X(fflush, File) \
  X(fwrite, File) \
  X(fread, File) \
  X(fgetc, File) \
  X(fputc, File) \
  X(fputs, File) \
  X(fgets, File) \
  X(fseek, File) \
  X(ftell, File) \
  X(rewind, File) \
  X(feof, File) \
  X(ferror, File) \
  X(clearerr, File) \
  X(ungetc, File) \
  X(tempfile, File) \
  X(freopen, File) \
  X(perror, File) \
  X(fgetpos, File) \
  X(fsetpos, File) \
  X(isspace, Text) \
  X(isgraph, Text) \
  X(ispunct, Text) \
  X(iscntrl, Text) \
  X(isprint, Text) \
  X(isxdigit, Text) \
  X(hex2str, Text) \
  X(list2str1, Text) \
  X(list2str2, Text) \
  X(list2str3, Text) \
  X(assert, List) \
  X(int2bytes, Number) \
  X(bytes2int, Number) \
  X(float2bytes, Number) \
  X(bytes2float, Number) \
  X(double2bytes, Number) \
  X(bytes2double, Number) \
  X(unsigned2, Number) \
  X(unsigned3, Number) \
  X(list1, List) \
  X(list2d, List) \
  X(ismethod, Reflect) \
  X(isfunction, Reflect) \
  X(methods, Reflect) \
  X(getattribute, Reflect) \
  X(setattribute, Reflect) \
  X(isattribute, Reflect) \
  X(functions, Reflect) \
  X(classes, Reflect) \
  X(zuzevm_classeslist, Reflect) \
  X(cfunctions, Reflect) \
  X(globals, Reflect) \
  X(prevfilename, Reflect) \
  X(packages, Reflect) \
  X(addattribute, Reflect) \
  X(addmethod, Reflect) \
  X(refv, List) \
  X(refcount, Reflect) \
  X(catchlast, Reflect) \
  X(eval, Eval) \
  X(find4, Reflect) \
  X(newlist1, List) \
  X(newlist2d, List) \
  X(reference, List) \
  X(object2pointer, List) \
  X(pointer2object, List) \
  X(obj2ptr, List) \
  X(ptr2obj, List) \
  X(pointercompare, List) \
  X(ptrcmp, List) \
  X(admitfile, Admission) \
  X(admitcode, Admission) \
  X(replacefile, Admission) \
  X(replacecode, Admission) \
  X(releasefile, Admission) \
  X(releasecode, Admission) \
  X(admitapp, Admission) \
  X(replaceapp, Admission) \
  X(admitstart2, Admission) \
  X(admitstart3, Admission) \
  X(admitstart4, Admission) \
  X(admitstate0, Admission) \
  X(admitstate1, Admission) \
  X(admitfinish, Admission)

// No member has a value of its own, so they count up from 0 in row order. As a scoped enum it does
// not turn into a number by itself: code that indexes a table with an id has to cast it, as the
// assertion below does.
enum class BuiltinId : uint16_t {
// The b_ prefix makes each row a legal name: the first row, char, is a keyword and could not be a
// member by itself. The family is ignored here.
#define VESK_BUILTIN_MEMBER(name, family) b_##name,
  VESK_BUILTIN_IDS(VESK_BUILTIN_MEMBER)
#undef VESK_BUILTIN_MEMBER
};

// Written by hand and not derived from the list, so it must change together with the rows.
inline constexpr uint32_t kBuiltinCount = 220;
// A row added or removed before admitfinish moves its id away from 219 and stops the build here. A
// row added after it does not, but the family table then gets 221 values for 220 places, which is
// also an error. Swapping two rows passes both checks, so order needs care by hand.
static_assert(static_cast<uint32_t>(BuiltinId::b_admitfinish) + 1 == kBuiltinCount, "220 builtin ids");

// Where a builtin's body lives.
enum class BuiltinFamily : uint8_t {
  // The family column of the list must use these exact names, since each is pasted after
  // BuiltinFamily::, and a misspelt one does not compile. The order here has no effect on the
  // builtin ids.
  Text, Number, Type, Strict, Map, List, File, Place, System, Console, Time, Reflect, Admission, Eval, Native,
};

// Indexed by the id as a number: entry 4 is Text for left, and entry 18 is Strict for float1. The
// index must be below 220, as a plain array does no range check. With too few rows the remaining
// entries would silently become Text, the zero value; the assertion above rules that out.
inline constexpr BuiltinFamily kBuiltinFamily[kBuiltinCount] = {
#define VESK_BUILTIN_FAMILY(name, family) BuiltinFamily::family,
    VESK_BUILTIN_IDS(VESK_BUILTIN_FAMILY)
#undef VESK_BUILTIN_FAMILY
};

}  // namespace vesk
