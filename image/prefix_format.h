// The records and fixed numbers of the prefix file, shared by its writer and
// its reader. Every record is written as its raw memory image, so each has
// a fixed size, no implicit padding, and zero in every reserved byte.
#pragma once

#include <cstdint>

namespace vesk {

inline constexpr char kPrefixMagic[8] = {'V', 'S', 'K', 'P', 'F', 'X', 0, 0};
// The header's size before its padding; the source entries start at 80.
inline constexpr uint64_t kPrefixHeaderSize = 72;
inline constexpr uint64_t kPrefixBodyStart = 80;
// The checksum (Wyhash of every byte from kPrefixBodyStart to the end, with
// SOURCE_HASH_SEED) sits in the 8 bytes between the header and the body.
inline constexpr uint64_t kPrefixChecksumAt = 72;

struct PrefixHeader {
  char magic[8];
  uint64_t version;
  uint64_t identity_size;
  uint64_t identity_time;
  uint32_t source_count;
  uint32_t library_top_level;
  uint32_t has_library_top_level;
  uint32_t statements_compiled;
  uint32_t statements_refused;
  uint32_t name_checks;
  uint64_t refused_functions;
  uint64_t carried_count;
};
static_assert(sizeof(PrefixHeader) == kPrefixHeaderSize, "the prefix header is 72 bytes");

// Flag bits of PrefixFunctionEntry::flags.
enum : uint8_t {
  kPfUnusable = 1 << 0,
  kPfOwnRefusal = 1 << 1,
  kPfTopLevel = 1 << 2,
  kPfKindsNoted = 1 << 3,
  kPfBodyCompiled = 1 << 4,
  kPfMethod = 1 << 5,
};

struct PrefixFunctionEntry {
  uint32_t entry;
  uint32_t id;             // the register-mask slot when below 64
  uint64_t mask;
  uint32_t forward_site;   // the call stub
  uint32_t origin;         // the anonymous function's position in its file
  uint32_t listed_names;   // parameter names
  uint32_t parameter_kinds;
  uint32_t replaced_by;    // 0xFFFFFFFF none
  uint16_t owner_class;    // with kPfMethod
  uint16_t name_id;
  uint8_t frame;
  uint8_t return_kind;
  uint8_t second_kind;
  uint8_t flags;
  uint32_t reserved;
};
static_assert(sizeof(PrefixFunctionEntry) == 48, "a function entry is 48 bytes");

// Flag bits of PrefixFunctionMore::flags.
enum : uint8_t {
  kPmLambda = 1 << 0,
  kPmCallsEval = 1 << 1,
  kPmDeclaredMaybe = 1 << 2,
  kPmWindowFull = 1 << 3,
  kPmShareTried = 1 << 4,
  kPmReachedByValue = 1 << 5,
};

// The compile-time facts of a function that a compile on top reads besides
// the entry: its lambda owner, its callees and dispatched names, its captured
// names, its flags, and where it was defined (what the compiler otherwise
// reads from its definition node: the file's dialect, the file and line that
// messages name).
struct PrefixFunctionMore {
  uint32_t enclosing_function;  // 0xFFFFFFFF none
  uint32_t body_from_child;
  uint32_t dynamic_calls;
  uint32_t direct_callees;      // its share of the callee section
  uint32_t dispatch_names;      // its share of the dispatched-name section
  uint32_t captured_names;      // its share of the captured-name section
  uint16_t local_registers;
  uint8_t flags;
  uint8_t return_kind;          // the whole byte
  uint32_t definition_file;     // unit file index, 0xFFFFFFFF unknown
  uint32_t name_line;           // from 1; 0 unknown
  uint32_t definition_row;      // from 0
  uint32_t reserved[2];
};
static_assert(sizeof(PrefixFunctionMore) == 48, "a function's further record is 48 bytes");

// What the compiler knows of one local besides its name and register.
struct PrefixLocalDetail {
  uint8_t kind;
  uint8_t kind_fixed;
  uint8_t class_known;
  uint8_t element_kind;
  uint16_t class_index;
  uint8_t class_conflict;
  uint8_t reserved;
};
static_assert(sizeof(PrefixLocalDetail) == 8, "a local's detail is 8 bytes");

// Flag bits of PrefixClassEntry::flags.
enum : uint8_t {
  kPcHasParent = 1 << 0,
  kPcRecord = 1 << 1,
  kPcHasAttrsFunction = 1 << 2,
};

struct PrefixClassEntry {
  uint32_t attrs_function;   // with kPcHasAttrsFunction
  uint32_t attribute_count;
  uint32_t method_count;
  uint32_t own_attributes;   // where the class's own attributes start in its list
  uint16_t parent;           // with kPcHasParent
  uint16_t class_index;
  uint8_t flags;
  uint8_t reserved[3];
};
static_assert(sizeof(PrefixClassEntry) == 24, "a class entry is 24 bytes");

struct PrefixClassMore {
  uint32_t layout_epoch;
  uint32_t inherit_epoch;
  uint32_t inherited_initialisers;
  uint32_t parent_attrs_function;  // 0xFFFFFFFF none
  uint8_t flags;                   // the class record's own flag byte
  uint8_t reserved[7];
};
static_assert(sizeof(PrefixClassMore) == 24, "a class's further record is 24 bytes");

// The builder's counters and flags, one u64 each, in this order.
enum PrefixCounter : uint32_t {
  kCounterDispatchPoisoned,
  kCounterOwnFailures,
  kCounterUnusable,
  kCounterPassEpoch,
  kCounterFunctionsShared,
  kCounterRegistersSaved,
  kCounterClassifyRounds,
  kCounterLibraryGlobals,
  kCounterLibraryMissesIncomplete,
  kCounterDynamicCalls,
  kCounterTextCallsSeen,
  // A layout refusal of one of the library's Vantra files, which every top
  // level compiled after it carries: its message needs the file's text, which
  // a prefix does not keep, so such a prefix does not apply.
  kCounterFileRefusalPending,
  kPrefixCounterCount,
};

}  // namespace vesk
