// The r24 site index: for each name id, where the program's code reads that
// name late. Install adds the sites of the new code (room first, so that an
// install that cannot have its memory changes nothing), release drops the
// sites of the code it cuts, and the new-global rule asks it for a name's
// sites instead of scanning the whole program.
#include "resident/install_plan.h"

namespace vesk {

namespace {

// An r24 of a name: its operand, or -1 for another instruction or an r24
// the index does not list.
int64_t r24_name(uint64_t word) {
  Instruction ins;
  std::memcpy(static_cast<void*>(&ins), &word, sizeof ins);
  if (ins.op != uint8_t(Opcode::r24) || ins.d < 0) return -1;
  return ins.d;
}

void free_site_list(RunList<uint32_t>& list) {
  if (list.data != nullptr) runtime_allocator().free(list.data, list.capacity * sizeof(uint32_t), 4);
  list = RunList<uint32_t>{};
}

}  // namespace

R24Index& r24_index() {
  static R24Index index;
  return index;
}

Slice<uint32_t> r24_sites_of(uint32_t name_id) {
  const R24Index& index = r24_index();
  if (name_id >= index.by_name.length) return Slice<uint32_t>{};
  return index.by_name.data[name_id].view();
}

ErrorCode prepare_r24_sites(const uint64_t* code, uint64_t from, uint64_t to, InstallPlan& plan) {
  uint64_t count = 0;
  int64_t top = -1;
  for (uint64_t i = from; i < to; ++i) {
    int64_t d = r24_name(code[i]);
    if (d < 0) continue;
    ++count;
    if (d > top) top = d;
  }
  if (count == 0) return ErrorCode::Ok;
  if (to > 0xFFFFFFFFu) return ErrorCode::OutOfMemory;
  if (!plan.r24_sites.make(count, 2)) return ErrorCode::OutOfMemory;
  uint64_t at = 0;
  for (uint64_t i = from; i < to; ++i) {
    if (r24_name(code[i]) >= 0) plan.r24_sites.data[at++] = uint32_t(i);
  }
  // A name id without sites holds an empty list: growing the outer list now
  // is invisible to every reader.
  RunList<RunList<uint32_t>>& by_name = r24_index().by_name;
  const uint64_t names = uint64_t(top) + 1;
  if (!by_name.reserve(names)) return ErrorCode::OutOfMemory;
  while (by_name.length < names) by_name.append(RunList<uint32_t>{});
  // Room in each list for all of its new sites: count them per name first.
  PlannedArray<uint32_t> per_name;
  if (!per_name.make(names, 2)) return ErrorCode::OutOfMemory;
  for (uint64_t k = 0; k < count; ++k) ++per_name.data[r24_name(code[plan.r24_sites.data[k]])];
  bool ok = true;
  for (uint64_t d = 0; d < names && ok; ++d) {
    if (per_name.data[d] != 0) ok = by_name.data[d].reserve(by_name.data[d].length + per_name.data[d]);
  }
  per_name.discard();
  plan.r24_code = code;
  return ok ? ErrorCode::Ok : ErrorCode::OutOfMemory;
}

void commit_r24_sites(InstallPlan& plan) {
  RunList<RunList<uint32_t>>& by_name = r24_index().by_name;
  for (uint64_t k = 0; k < plan.r24_sites.length; ++k) {
    uint32_t site = plan.r24_sites.data[k];
    by_name.data[r24_name(plan.r24_code[site])].append(site);
  }
  plan.r24_sites.discard();
}

void drop_r24_sites(const Instruction* code, uint64_t from, uint64_t to, uint64_t names) {
  RunList<RunList<uint32_t>>& by_name = r24_index().by_name;
  // Newest first: each site is the last of its name's list.
  for (uint64_t i = to; i-- > from;) {
    if (code[i].op != uint8_t(Opcode::r24) || code[i].d < 0) continue;
    uint64_t d = uint64_t(code[i].d);
    if (d >= by_name.length) continue;
    RunList<uint32_t>& list = by_name.data[d];
    if (list.length != 0 && list.data[list.length - 1] == i) --list.length;
  }
  // Names the release takes away had sites only in the code it cut.
  while (by_name.length > names) free_site_list(by_name.data[--by_name.length]);
}

void free_r24_index() {
  RunList<RunList<uint32_t>>& by_name = r24_index().by_name;
  for (uint64_t d = 0; d < by_name.length; ++d) free_site_list(by_name.data[d]);
  if (by_name.data != nullptr) {
    runtime_allocator().free(by_name.data, by_name.capacity * sizeof(RunList<uint32_t>), 4);
  }
  by_name = RunList<RunList<uint32_t>>{};
}

}  // namespace vesk
