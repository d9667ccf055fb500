// The instruction set of the register virtual machine, written once.
//
// The instruction word. Every instruction is one 64-bit little-endian word:
//
//   bits  0-7   op  the Opcode (0 `halt` .. 106 `jnone`)
//   bits  8-15  a   register operand a (or a small flag / line byte)
//   bits 16-23  b   register operand b (or a small flag, count or line byte)
//   bits 24-31  c   register operand c (or a small flag, count or line byte)
//   bits 32-63  d   signed 32-bit operand
//
// i.e. word = op + a*2^8 + b*2^16 + c*2^24 + (u32)d*2^32. Each instruction
// also has a u32 source line and a u16 file index in two parallel arrays
// (code appended at run time by eval has none).
//
// Limits of the operands:
//  - a, b, c as registers: 0..255, counted from the frame's register base. The
//    compiler keeps them below 200; a call's room check guarantees that
//    base + 255 stays inside the register file, so no handler checks them.
//  - a, b, c as flags or counts: 0..255 (`jeqi` constants are unsigned bytes;
//    `call`'s b is the callee's frame size, its c the mask slot, 255 = none).
//  - `jmpl`/`lnhi`: a, b, c together carry a 24-bit source line (a = low byte).
//  - `newobj`: b + 256*c is the u16 record mark.
//  - d: -2^31..2^31-1. As a jump target or function entry it is an absolute
//    index into the one instruction array of the program (never negative in
//    emitted code); as a constant, global, name, class, slot or builtin id it
//    indexes that table (builtin ids use the low 16 bits).
//
// The image format (".veski") stores these words as they are: whenever a row
// of the list below is added, removed, renumbered or changes its operand
// meaning, the image format version must change with it.
//
// Each row of VESK_OPCODES is
//   X(name, operands, d-kind, flags, meaning)
// where `operands` says which fields are read (OPS_*), `d-kind` what d holds
// (DK_*), `flags` properties the tools need (OPF_*), and `meaning` a one-line
// statement of the effect. The enum, the name table, the operand formats, the
// jump relocation, the disassembler and the interpreter's label table are all
// expansions of this one list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vesk {

// Which operand fields an opcode reads.
enum OperandUse : uint8_t {
  OPS_NONE = 0,
  OPS_A = 1,
  OPS_B = 2,
  OPS_C = 4,
  OPS_D = 8,
  OPS_AB = OPS_A | OPS_B,
  OPS_AC = OPS_A | OPS_C,
  OPS_AD = OPS_A | OPS_D,
  OPS_ABC = OPS_A | OPS_B | OPS_C,
  OPS_ABD = OPS_A | OPS_B | OPS_D,
  OPS_ACD = OPS_A | OPS_C | OPS_D,
  OPS_ABCD = OPS_A | OPS_B | OPS_C | OPS_D,
};

// What the d operand holds.
enum class DKind : uint8_t {
  None,       // unused (written as 0)
  Immediate,  // a signed integer
  Target,     // an absolute instruction index (relocated when code is appended)
  Entry,      // a function's entry instruction index (not relocated)
  Konst,      // a constant-pool index
  Global,     // a global index
  Name,       // a name id
  Class,      // a class index
  Slot,       // an attribute slot
  Builtin,    // a builtin id (low 16 bits)
  Flags,      // flag bits or a small selector
  Tag,        // a ValueTag
};

// Properties of an opcode.
enum OpcodeFlag : uint16_t {
  OPF_NONE = 0,
  OPF_JUMP = 1 << 0,      // d is a jump target; `relocate_jumps` moves it
  OPF_CALL = 1 << 1,      // pushes a call frame
  OPF_WATCHDOG = 1 << 2,  // each execution is a watchdog event
  OPF_INPLACE = 1 << 3,   // an `_u` form: number results overwrite R[a] without release
  OPF_BORROW = 1 << 4,    // writes a borrowed Value into R[a] (no reference taken)
  OPF_END = 1 << 5,       // ends the activation
};

// clang-format off
#define VESK_OPCODES(X) \
  X(halt,     OPS_A,    None,      OPF_END,                       "end the activation with R[a] as its result") \
  X(loadi,    OPS_ABD,  Immediate, OPF_NONE,                      "R[a] := integer d (b=1: the old value is not released)") \
  X(move,     OPS_ABC,  None,      OPF_NONE,                      "R[a] := R[b] (c!=0: counted copy, c=0: hand over)") \
  X(add,      OPS_ABCD, Flags,     OPF_NONE,                      "R[a] := R[b] + R[c] (d: compound/list-literal hints)") \
  X(sub,      OPS_ABCD, Flags,     OPF_NONE,                      "R[a] := R[b] - R[c] (d=1: unary minus)") \
  X(mul,      OPS_ABC,  None,      OPF_NONE,                      "R[a] := R[b] * R[c]") \
  X(mod,      OPS_ABC,  None,      OPF_NONE,                      "R[a] := R[b] % R[c]") \
  X(div,      OPS_ABC,  None,      OPF_NONE,                      "R[a] := R[b] / R[c]") \
  X(idiv,     OPS_ABC,  None,      OPF_NONE,                      "R[a] := floor(R[b] / R[c])") \
  X(addi,     OPS_ABCD, Immediate, OPF_NONE,                      "R[a] := R[b] + d (c: compound hint)") \
  X(muli,     OPS_ABD,  Immediate, OPF_NONE,                      "R[a] := R[b] * d") \
  X(modi,     OPS_ABD,  Immediate, OPF_NONE,                      "R[a] := R[b] % d") \
  X(idivi,    OPS_ABD,  Immediate, OPF_NONE,                      "R[a] := floor(R[b] / d)") \
  X(jmp,      OPS_D,    Target,    OPF_JUMP,                      "goto d") \
  X(jlt,      OPS_ABCD, Target,    OPF_JUMP,                      "if R[a] < R[b] goto d (c: negated source operator)") \
  X(jle,      OPS_ABCD, Target,    OPF_JUMP,                      "if R[a] <= R[b] goto d") \
  X(jgt,      OPS_ABCD, Target,    OPF_JUMP,                      "if R[a] > R[b] goto d") \
  X(jge,      OPS_ABCD, Target,    OPF_JUMP,                      "if R[a] >= R[b] goto d") \
  X(jeq,      OPS_ABCD, Target,    OPF_JUMP,                      "if R[a] = R[b] goto d") \
  X(jne,      OPS_ABCD, Target,    OPF_JUMP,                      "if R[a] != R[b] goto d") \
  X(jeqi,     OPS_ACD,  Target,    OPF_JUMP,                      "if int(R[a]) = c goto d") \
  X(jnei,     OPS_ACD,  Target,    OPF_JUMP,                      "if int(R[a]) != c goto d") \
  X(jgti,     OPS_ACD,  Target,    OPF_JUMP,                      "if int(R[a]) > c goto d") \
  X(forprep,  OPS_ABCD, Flags,     OPF_NONE,                      "prepare counter R[a], limit R[b], step R[c] (d=1) or 1") \
  X(forloop,  OPS_ABD,  Target,    OPF_JUMP,                      "R[a] += 1; if R[a] <= R[b] goto d") \
  X(forloops, OPS_ABCD, Target,    OPF_JUMP,                      "R[a] += R[c]; if R[a] has not passed R[b] goto d") \
  X(vnew,     OPS_ABCD, Immediate, OPF_NONE,                      "R[a] := new list, room d (b: function value, c: owned)") \
  X(vpush,    OPS_ABCD, Flags,     OPF_NONE,                      "append R[b] to list R[a] (c: retain; d=1: add())") \
  X(vget,     OPS_ABCD, Flags,     OPF_NONE,                      "R[a] := R[b][R[c]] (d: retain)") \
  X(vset,     OPS_ABCD, Flags,     OPF_NONE,                      "R[a][R[b]] := R[c] (d bit0 retain, bit1 held by a local)") \
  X(vlen,     OPS_AB,   None,      OPF_NONE,                      "R[a] := item count of list R[b]") \
  X(sgetb,    OPS_ABC,  None,      OPF_NONE,                      "R[a] := byte code of letter R[c] of text R[b]") \
  X(sgets,    OPS_ABC,  None,      OPF_NONE,                      "R[a] := letter R[c] of text R[b]") \
  X(slen,     OPS_AB,   None,      OPF_NONE,                      "R[a] := byte length of text R[b]") \
  X(call,     OPS_ABCD, Entry,     OPF_CALL | OPF_WATCHDOG,       "call entry d, window at a, frame size b, mask slot c") \
  X(ret,      OPS_AB,   None,      OPF_NONE,                      "return R[a] (b=1: Ziri file)") \
  X(dget,     OPS_ABCD, Flags,     OPF_NONE,                      "R[a] := R[b][R[c]] for any kind (d: retain)") \
  X(dlen,     OPS_ABD,  Flags,     OPF_NONE,                      "R[a] := len(R[b]) (d=1 len(), d=2 for-in)") \
  X(vgetw,    OPS_ABC,  None,      OPF_BORROW,                    "R[a] := borrowed item R[b][R[c]]") \
  X(bcall,    OPS_ABCD, Builtin,   OPF_NONE,                      "R[a] := builtin d(R[b] .. R[b+c-1])") \
  X(jfalsy,   OPS_ACD,  Target,    OPF_JUMP,                      "if R[a] is false goto d (c=1: boolean required)") \
  X(jtruthy,  OPS_ACD,  Target,    OPF_JUMP,                      "if R[a] is true goto d (c=1: boolean required)") \
  X(truth,    OPS_ABC,  None,      OPF_NONE,                      "R[a] := truth of R[b] by mode c") \
  X(lnot,     OPS_ABC,  None,      OPF_NONE,                      "R[a] := not R[b] (c=1: boolean required)") \
  X(say,      OPS_AC,   None,      OPF_NONE,                      "print R[a] (c=0: then a line end)") \
  X(range,    OPS_ABC,  None,      OPF_NONE,                      "R[a] := list R[b] : R[c]") \
  X(hget,     OPS_ABCD, Flags,     OPF_NONE,                      "R[a] := R[b][key R[c]] (d: retain)") \
  X(hset,     OPS_ABC,  None,      OPF_NONE,                      "R[a][key R[b]] := R[c]") \
  X(vdel,     OPS_AB,   None,      OPF_NONE,                      "delete item or key R[b] of list R[a]") \
  X(sfind,    OPS_ABC,  None,      OPF_NONE,                      "R[a] := position of text R[c] in text R[b]") \
  X(loadk,    OPS_AD,   Konst,     OPF_NONE,                      "R[a] := constant d") \
  X(newobj,   OPS_ABCD, Class,     OPF_NONE,                      "R[a] := new object of class d (b+256c: record mark)") \
  X(gattr,    OPS_ABD,  Slot,      OPF_NONE,                      "R[a] := attribute slot d of object R[b]") \
  X(sattr,    OPS_ABD,  Slot,      OPF_NONE,                      "attribute slot d of object R[a] := R[b]") \
  X(callm,    OPS_ABD,  Name,      OPF_CALL | OPF_WATCHDOG,       "call method d of object R[a] with b arguments") \
  X(ncall,    OPS_ABCD, Name,      OPF_CALL | OPF_WATCHDOG,       "R[a] := function or native named d (R[b] .. R[b+c-1])") \
  X(ptry,     OPS_AD,   Target,    OPF_JUMP,                      "open a try handler: catch at d, error into R[a]") \
  X(pend,     OPS_NONE, None,      OPF_NONE,                      "close the innermost try handler") \
  X(calli,    OPS_AB,   None,      OPF_CALL | OPF_WATCHDOG,       "call the function that R[a] names or holds, b arguments") \
  X(gget,     OPS_ACD,  Global,    OPF_NONE,                      "R[a] := global d (c=1: attribute added to This)") \
  X(gset,     OPS_AD,   Global,    OPF_NONE,                      "global d := R[a]") \
  X(ggeta,    OPS_ACD,  Global,    OPF_NONE,                      "R[a] := global d, or declare attribute \"NULL\"") \
  X(trap,     OPS_ABD,  Flags,     OPF_NONE,                      "raise R[a] (b=1: raise(); c=1: a stop no handler takes; d>0: cause R[d-1])") \
  X(istag,    OPS_ABD,  Tag,       OPF_NONE,                      "R[a] := 1 when R[b] has tag d, else 0") \
  X(gattrw,   OPS_ABD,  Slot,      OPF_BORROW,                    "R[a] := borrowed attribute slot d of object R[b]") \
  X(ggetw,    OPS_ACD,  Global,    OPF_BORROW,                    "R[a] := borrowed global d") \
  X(clsname,  OPS_ABCD, Konst,     OPF_NONE,                      "R[a] := class name of R[b] (c=1: parent's)") \
  X(substr2d, OPS_ABCD, Konst,     OPF_NONE,                      "R[a] := substr(R[b], R[c])") \
  X(raise,    OPS_NONE, None,      OPF_NONE,                      "raise error_message") \
  X(opcall,   OPS_NONE, None,      OPF_CALL,                      "run the prepared operator call") \
  X(cmpv,     OPS_ABCD, Flags,     OPF_NONE,                      "R[a] := R[b] <op d> R[c] (0 = 1 != 2 < 3 <= 4 > 5 >=)") \
  X(isglob,   OPS_AD,   Global,    OPF_NONE,                      "R[a] := 1 when global d is assigned, else 0") \
  X(band,     OPS_ABC,  None,      OPF_NONE,                      "R[a] := R[b] & R[c]") \
  X(bor,      OPS_ABC,  None,      OPF_NONE,                      "R[a] := R[b] | R[c]") \
  X(bxor,     OPS_ABC,  None,      OPF_NONE,                      "R[a] := R[b] ^ R[c]") \
  X(shl,      OPS_ABC,  None,      OPF_NONE,                      "R[a] := R[b] << R[c]") \
  X(shr,      OPS_ABC,  None,      OPF_NONE,                      "R[a] := R[b] >> R[c]") \
  X(gattrn,   OPS_ABCD, Name,      OPF_NONE,                      "R[a] := attribute named d of R[b] (c: accessor mode)") \
  X(sattrn,   OPS_ABCD, Name,      OPF_NONE,                      "attribute named d of R[a] := R[b] (c: accessor mode)") \
  X(copyv,    OPS_AB,   None,      OPF_NONE,                      "give the shared list/object in R[a] its own copy") \
  X(vins,     OPS_ABC,  None,      OPF_NONE,                      "insert R[c] after position R[b] of list R[a]") \
  X(iget,     OPS_ABC,  None,      OPF_NONE,                      "R[a] := item R[c] of R[b] (for-in step)") \
  X(vsetq,    OPS_ABC,  None,      OPF_NONE,                      "item R[b] of list R[a] := R[c], quietly") \
  X(r24,      OPS_ACD,  Name,      OPF_NONE,                      "R[a] := late lookup of name d, or R24") \
  X(gorc,     OPS_AD,   Global,    OPF_NONE,                      "R[a] := global d when assigned") \
  X(callmq,   OPS_ABD,  Name,      OPF_CALL | OPF_WATCHDOG,       "callm; a missing method is skipped") \
  X(callmf,   OPS_ABD,  Name,      OPF_CALL | OPF_WATCHDOG,       "callm; a missing method skips one more instruction") \
  X(nchk,     OPS_D,    Name,      OPF_NONE,                      "R3 unless name d can be called") \
  X(chkl,     OPS_ACD,  Konst,     OPF_NONE,                      "R24 when R[a] is none (c=1: d is a constant, else a name)") \
  X(nilr,     OPS_A,    None,      OPF_NONE,                      "R[a] := none, nothing released") \
  X(dvget,    OPS_ACD,  Konst,     OPF_NONE,                      "R[a] := variable made by name constant d") \
  X(dvset,    OPS_ACD,  Konst,     OPF_NONE,                      "variable made by name constant d := R[a] (c=1: top level)") \
  X(dvclr,    OPS_AB,   None,      OPF_NONE,                      "forget named variables of this depth; clear b registers from a") \
  X(jmpl,     OPS_ABCD, Target,    OPF_JUMP,                      "log the jump of line abc, goto d") \
  X(lnhi,     OPS_ABCD, Target,    OPF_JUMP,                      "line abc of the statement starting at d (no effect)") \
  X(add_u,    OPS_ABCD, Flags,     OPF_INPLACE,                   "add with a = b or a = c") \
  X(sub_u,    OPS_ABCD, Flags,     OPF_INPLACE,                   "sub with a = b or a = c") \
  X(mul_u,    OPS_ABC,  None,      OPF_INPLACE,                   "mul with a = b or a = c") \
  X(addi_u,   OPS_ABCD, Immediate, OPF_INPLACE,                   "addi with a = b") \
  X(muli_u,   OPS_ABD,  Immediate, OPF_INPLACE,                   "muli with a = b") \
  X(modi_u,   OPS_ABD,  Immediate, OPF_INPLACE,                   "modi with a = b") \
  X(idivi_u,  OPS_ABD,  Immediate, OPF_INPLACE,                   "idivi with a = b") \
  X(newn,     OPS_AD,   Name,      OPF_NONE,                      "R[a] := new object of the class named d") \
  X(callp,    OPS_A,    None,      OPF_CALL,                      "call the initialiser of the new object R[a]") \
  X(lchk,     OPS_ABCD, Konst,     OPF_NONE,                      "check R[a] against type letter b (c: 1 parameter, >=2 element letter)") \
  X(ldnone,   OPS_A,    None,      OPF_NONE,                      "R[a] := the explicit none") \
  X(jnone,    OPS_AD,   Target,    OPF_JUMP,                      "if R[a] is none goto d")
// clang-format on

// The operations of the virtual machine, numbered in list order.
enum class Opcode : uint8_t {
#define VESK_OPCODE_ENUM(name, ops, dk, flags, meaning) name,
  VESK_OPCODES(VESK_OPCODE_ENUM)
#undef VESK_OPCODE_ENUM
};

#define VESK_OPCODE_COUNT_ONE(name, ops, dk, flags, meaning) +1
inline constexpr size_t kOpcodeCount = 0 VESK_OPCODES(VESK_OPCODE_COUNT_ONE);
#undef VESK_OPCODE_COUNT_ONE
static_assert(kOpcodeCount == 107, "the instruction set has 107 opcodes");
static_assert(static_cast<int>(Opcode::jnone) == 106, "jnone is the last opcode");

// The operand format of one opcode.
struct OpcodeInfo {
  const char* name;     // the mnemonic ("halt" .. "jnone")
  uint8_t operands;     // OperandUse bits
  DKind d_kind;         // what d holds
  uint16_t flags;       // OpcodeFlag bits
  const char* meaning;  // one-line effect
};

// The row of every opcode, indexed by its number.
extern const OpcodeInfo kOpcodeInfo[kOpcodeCount];

// The mnemonic of `op`; "?" for a byte that is no opcode.
std::string_view opcode_name(Opcode op);
std::string_view opcode_name(uint8_t op);

// Whether `op` is a valid opcode byte (code read from images).
inline bool is_valid_opcode(uint8_t op) { return op < kOpcodeCount; }

// One instruction word, as laid out in memory (little-endian x86-64).
struct Instruction {
  uint8_t op = 0;
  uint8_t a = 0;
  uint8_t b = 0;
  uint8_t c = 0;
  int32_t d = 0;

  // The 24-bit line carried in a, b, c (`jmpl`, `lnhi`).
  uint32_t line24() const { return a | (uint32_t(b) << 8) | (uint32_t(c) << 16); }
};
static_assert(sizeof(Instruction) == 8, "an instruction is one 8-byte word");

// Packs an instruction (the compiler's and the tests' helper).
constexpr Instruction make_instruction(Opcode op, uint8_t a = 0, uint8_t b = 0, uint8_t c = 0, int32_t d = 0) {
  return Instruction{static_cast<uint8_t>(op), a, b, c, d};
}

// Adds `offset` to d of every instruction whose d is a jump target (the rows
// flagged OPF_JUMP): used when code compiled at index 0 is appended at run time.
void relocate_jumps(Instruction* instructions, size_t count, int32_t offset);

}  // namespace vesk
