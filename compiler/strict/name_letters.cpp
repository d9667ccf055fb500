// Type letters of names in strict files: a name says by its first letters
// what it holds (nCount, tName, pnWidth, vnItems, $oShape). Reading the
// letters, judging a name against the letter rules, and the run-time check
// of a lettered local.
#include <cstring>

#include "compiler/core.h"
#include "compiler/list.h"
#include "compiler/opcode_numbers.h"
#include "compiler/strict/strict.h"

namespace vesk {

namespace {

constexpr Text kTypeLetters = "bidfntxkvmroehsw";

bool is_lower(uint8_t c) { return c >= 'a' && c <= 'z'; }
bool is_type_letter(uint8_t c) { return c != 0 && kTypeLetters.find(char(c)) != Text::npos; }

Text without_sigil(Text name) {
  if (!name.empty() && (name[0] == '$' || name[0] == '@')) name.remove_prefix(1);
  return name;
}

// The element code of `lchk` for a vector's element letter: the letter for
// those the run time checks item by item, 0 (no item check) for the rest.
uint8_t element_check_code(uint8_t element) { return is_checked_letter(element) ? element : 0; }

Text or_short(Text made, Text short_cause) { return made.empty() ? short_cause : made; }

}  // namespace

Text check_name_letters(ProgramBuilder& b, Text name, bool single_letter_allowed) {
  Text s = without_sigil(name);
  if (s.size() == 1 && is_lower(uint8_t(s[0])) && single_letter_allowed) return Text();
  NameLetters l = parse_name_letters(name);
  uint8_t letter = l.present ? l.letter : 0;
  bool p = l.present && l.p;
  AllocatorRef a = b.allocator;
  if (letter == 'c') {
    Text made = p ? join_texts(a, {"`c` is Falvora's letter and no type's -- text is t: pt", s.substr(2), "; written"})
                  : join_texts(a, {"`c` is Falvora's letter and no type's -- text is t: t", s.substr(1), "; written"});
    return or_short(made, "`c` is no letter");
  }
  if (p) {
    bool parameter = false;
    const FunctionRecord* f = b.current_function;
    if (f != nullptr) {
      for (Text param : f->param_names) parameter = parameter || param == name;
    }
    if (!parameter) {
      Text function = f != nullptr ? f->name : Text();
      Text made = function.starts_with("@@")
                      ? join_texts(a, {"the p mark names a parameter -- `", name, "` is no parameter; written"})
                      : join_texts(a, {"the p mark names a parameter -- `", name, "` is none of ", function, "'s; written"});
      return or_short(made, "p marks a parameter");
    }
  }
  if (letter == 'a') {
    Text mark = p ? Text("p") : Text();
    Text rest = s.substr(p ? 2 : 1);
    Text made = join_texts(a, {"`a` is no type's letter -- a vector is v, any value x: ", mark, "v", rest, " or ", mark, "x",
                           rest, "; written"});
    return or_short(made, "`a` is no letter");
  }
  if (is_type_letter(letter)) return Text();
  Text made = join_texts(a, {"a name begins with its type's letter -- `", name, "` has none; written"});
  return or_short(made, "no letter");
}

bool is_checked_letter(uint8_t letter) {
  constexpr Text kChecked = "bdefhimnorstv";
  return letter != 0 && kChecked.find(char(letter)) != Text::npos;
}

Err emit_letter_check(ProgramBuilder& b, uint8_t reg, uint8_t letter, Text name) {
  NameLetters l = parse_name_letters(name);
  uint8_t element = l.present ? element_check_code(l.element) : 0;
  uint32_t k = 0;
  VESK_TRY(intern_text_constant(b, name, &k));
  return emit_instruction(b, op::lchk, reg, letter, element, int32_t(k));
}

}  // namespace vesk
