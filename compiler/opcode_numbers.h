// The opcode numbers the compiler emits, by mnemonic.
//
// A stand-in until the shared opcode list of the virtual machine is merged:
// the numbers are the fixed numbering of the instruction set (0 `halt` to
// 106 `jnone`) and must not drift from it.
#pragma once

#include <cstdint>

namespace vesk::op {

enum : uint8_t {
  halt = 0, loadi = 1, move = 2, add = 3, sub = 4, mul = 5, mod = 6, div = 7, idiv = 8,
  addi = 9, muli = 10, modi = 11, idivi = 12, jmp = 13, jlt = 14, jle = 15, jgt = 16, jge = 17,
  jeq = 18, jne = 19, jeqi = 20, jnei = 21, jgti = 22, forprep = 23, forloop = 24, forloops = 25,
  vnew = 26, vpush = 27, vget = 28, vset = 29, vlen = 30, sgetb = 31, sgets = 32, slen = 33,
  call = 34, ret = 35, dget = 36, dlen = 37, vgetw = 38, bcall = 39, jfalsy = 40, jtruthy = 41,
  truth = 42, lnot = 43, say = 44, range = 45, hget = 46, hset = 47, vdel = 48, sfind = 49,
  loadk = 50, newobj = 51, gattr = 52, sattr = 53, callm = 54, ncall = 55, ptry = 56, pend = 57,
  calli = 58, gget = 59, gset = 60, ggeta = 61, trap = 62, istag = 63, gattrw = 64, ggetw = 65,
  clsname = 66, substr2d = 67, raise = 68, opcall = 69, cmpv = 70, isglob = 71, band = 72,
  bor = 73, bxor = 74, shl = 75, shr = 76, gattrn = 77, sattrn = 78, copyv = 79, vins = 80,
  iget = 81, vsetq = 82, r24 = 83, gorc = 84, callmq = 85, callmf = 86, nchk = 87, chkl = 88,
  nilr = 89, dvget = 90, dvset = 91, dvclr = 92, jmpl = 93, lnhi = 94, add_u = 95, sub_u = 96,
  mul_u = 97, addi_u = 98, muli_u = 99, modi_u = 100, idivi_u = 101, newn = 102, callp = 103,
  lchk = 104, ldnone = 105, jnone = 106,
};

}  // namespace vesk::op
