// Hard limits of the virtual machine, each with the reason it exists.
#pragma once

#include <cstdint>

namespace vesk {

// Registers in a run's register file. Every activation addresses at most 256
// registers from its base (operands are bytes), so a call is let in only when
// its window base + 256 fits; a deeper call raises R4 instead.
inline constexpr uint32_t kRegisterFileSize = 65536;

// Registers one activation can name (a, b, c are bytes).
inline constexpr uint32_t kActivationRegisters = 256;

// CallFrame slots a run allocates; at most kMaxCallDepth are ever in use.
inline constexpr uint32_t kFrameCapacity = 4096;

// Active calls beyond which a call raises "Error (R4) : Stack Overflow".
inline constexpr uint32_t kMaxCallDepth = 1000;

// Open try handlers; a try beyond them raises "Error (R4) : Stack Overflow".
inline constexpr uint32_t kHandlerCapacity = 256;

// Registers a register mask covers: functions below this index return through
// their mask; registers of a frame from here on are always released.
inline constexpr uint32_t kMaskSlots = 64;

// Mask slot meaning "no mask: release the whole frame".
inline constexpr uint8_t kNoMaskSlot = 255;

// Bytes of the buffer in which error messages are built.
inline constexpr uint32_t kErrorTextCapacity = 256;

// Names inside messages are cut to this many bytes.
inline constexpr uint32_t kMaxNameInMessage = 128;

// eval() call sites recorded for the error report.
inline constexpr uint32_t kMaxEvalSites = 32;

// Nested runs in progress at once (the eval hook refuses the 33rd).
inline constexpr uint32_t kMaxNestedRuns = 32;

// Call depths that keep a JumpLineLog entry.
inline constexpr uint32_t kJumpLineLogDepth = 1100;

// Payload `ldnone` writes into a none Value: an explicit none.
inline constexpr uint64_t kExplicitNone = 0x6E6F6E65;

// Longest name the name maps hold.
inline constexpr uint32_t kMaxLookupName = 250;

}  // namespace vesk
