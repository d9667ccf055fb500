// The instruction listing of `dis`.
#include "vm/disassemble.h"

#include <charconv>

namespace vesk {

namespace {

// Only the low three bits count, so 0x0A reads as 2, "list"; 0 and 5 to 7 give "unknown".
const char* kind_word(uint8_t kind) {
  switch (kind & 7) {
    case 1: return "int";
    case 2: return "list";
    case 3: return "str";
    case 4: return "ref";
    default: return "unknown";
  }
}

void append_number(std::string& out, int64_t n) {
  // The longest value, the minimum int64_t, takes 20 characters. to_chars writes no terminator, so
  // the length comes from r.ptr.
  char buffer[24];
  auto r = std::to_chars(buffer, buffer + sizeof buffer, n);
  out.append(buffer, static_cast<size_t>(r.ptr - buffer));
}

// The spaces follow the text, and text longer than the width is kept whole.
void append_padded_left(std::string& out, std::string_view s, size_t width) {
  out.append(s);
  if (s.size() < width) out.append(width - s.size(), ' ');
}

// Three places hold the largest value, 255, so the columns stay aligned.
void append_field(std::string& out, const char* label, uint8_t v) {
  std::string n;
  append_number(n, v);
  out += label;
  append_padded_left(out, n, 3);
}

}  // namespace

void append_instruction_line(std::string& out, uint32_t index, const Instruction& ins) {
  std::string n;
  append_number(n, index);
  // Index 7 gets three leading spaces; from 10000 on the line moves right.
  if (n.size() < 4) out.append(4 - n.size(), ' ');
  out += n;
  out += "  ";
  append_padded_left(out, opcode_name(ins.op), 10);
  append_field(out, " a=", ins.a);
  append_field(out, " b=", ins.b);
  append_field(out, " c=", ins.c);
  out += " d=";
  append_number(out, ins.d);
  out += "\n";
}

// Text gathers in one buffer that is handed over once it passes 60000 bytes, tested after each
// function and each instruction, so a piece may exceed that size.
bool write_disassembly(const ListingFunction* functions, uint64_t function_count, const Instruction* code,
                       uint64_t code_length, bool (*write)(void* context, std::string_view text), void* context) {
  std::string out;
  for (uint64_t f = 0; f < function_count; ++f) {
    const ListingFunction& fn = functions[f];
    out += "\n";
    out += fn.name;
    out += "  entry=";
    append_number(out, fn.entry);
    out += " frame=";
    append_number(out, fn.frame);
    out += " id=";
    append_number(out, fn.mask_id);
    out += " mask=0x";
    // A 64-bit mask needs at most 16 hexadecimal digits.
    char hex[20];
    auto r = std::to_chars(hex, hex + sizeof hex, fn.mask, 16);
    out.append(hex, static_cast<size_t>(r.ptr - hex));
    out += " ret=";
    out += kind_word(fn.return_kind);
    out += "\n";
    for (uint64_t i = 0; i < fn.local_count; ++i) {
      out += "    ; r";
      append_number(out, fn.locals[i].reg);
      out += " = ";
      out += fn.locals[i].name;
      out += " (";
      out += kind_word(fn.locals[i].kind);
      out += ")\n";
    }
    if (out.size() > 60000) {
      if (!write(context, out)) return false;
      out.clear();
    }
  }
  out += "\n---- code ----\n";
  for (uint64_t i = 0; i < code_length; ++i) {
    append_instruction_line(out, static_cast<uint32_t>(i), code[i]);
    if (out.size() > 60000) {
      if (!write(context, out)) return false;
      out.clear();
    }
  }
  // The remainder is written unconditionally, so the writer may receive an empty text if the
  // buffer was just emptied.
  return write(context, out);
}

}  // namespace vesk
