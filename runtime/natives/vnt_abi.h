/* The binary interface between vesk and a native library.
 *
 * A native library is a shared object that exports
 *   uint32_t vnt_init(const NativeApi* api);      required; 0 = success
 *   uint32_t vnt_abi_version(void);               optional; 0 to 3 are accepted
 * `vnt_init` registers the library's natives through `api->register_native`.
 *
 * A native takes (first argument, argument count, result) and returns 0 for
 * success or any other number for failure; the host zeroes the result before
 * the call. On failure a native may leave its error text in the result
 * (kind 3, length > 0); that text is raised as it is.
 *
 * Lists are the program's own lists, opaque to the library (`void*`); item
 * indexes are 1-based. Texts are not NUL-terminated.
 *
 * This header is plain C so that libraries written in C can include it.
 */
#ifndef VESK_RUNTIME_NATIVES_VNT_ABI_H
#define VESK_RUNTIME_NATIVES_VNT_ABI_H

#ifdef __cplusplus
#include <cstdint>
namespace vesk {
extern "C" {
#else
#include <stdint.h>
#endif

/* Kinds of a NativeValue. */
enum {
  kNativeNothing = 0, /* payload 0; the program receives the empty text */
  kNativeInteger = 1, /* i64 */
  kNativeFloat = 2,   /* f64 bit pattern */
  kNativeText = 3,    /* pointer to the bytes; `length` holds the byte count */
  kNativeInteger2 = 4,/* i64; accepted in a result as an integer, never produced by the host */
  kNativeList = 5,    /* pointer to the program's list, opaque to the library */
  kNativeObject = 6   /* never passed; reported only by host_item_kind */
};

/* One argument or result: 16 bytes, little-endian. */
typedef struct NativeValue {
  uint64_t payload; /* integer, float bits, text bytes pointer or list pointer, by kind */
  uint32_t kind;    /* one of the kinds above */
  uint32_t length;  /* byte count of a text; 0 for every other kind */
} NativeValue;

/* A native function. */
typedef uint32_t (*NativeFunction)(NativeValue* args, uint32_t count, NativeValue* result);

/* The host functions handed to `vnt_init`, in slot order. */
typedef struct NativeApi {
  /* 0: adds a native under the NUL-terminated name */
  void (*register_native)(const char* name, NativeFunction function);
  /* 1: a new empty list holding one reference that belongs to the caller; null outside a run */
  void* (*host_new_list)(void);
  /* 2: appends an integer when the number is whole and below 2^53 in magnitude, else a float */
  void (*host_add_number)(void* list, double number);
  /* 3: appends a copy of the bytes as a text */
  void (*host_add_text)(void* list, const char* bytes, uint32_t length);
  /* 4: appends `item`, taking over the reference the caller holds on it */
  void (*host_add_list)(void* list, void* item);
  /* 5: the item count; 0 for null */
  uint32_t (*host_list_size)(void* list);
  /* 6: the item's kind (int/boolean 1, float/decimal 2, text 3, list 5, object 6, other 0) */
  uint32_t (*host_item_kind)(void* list, uint32_t index);
  /* 7: the item as a number; 0 for other kinds or a bad index */
  double (*host_item_number)(void* list, uint32_t index);
  /* 8: a text item's bytes (owned by the list) and length; empty otherwise */
  const char* (*host_item_text)(void* list, uint32_t index, uint32_t* length);
  /* 9: the item when it is a list, else null; the reference stays with the list */
  void* (*host_item_list)(void* list, uint32_t index);
  /* 10: a handle number for the pointer; 0 for null or a full table */
  double (*host_register_handle)(void* pointer);
  /* 11: the pointer of a live handle, else null */
  void* (*host_handle_pointer)(double handle);
  /* 12: 1 live, 2 released (the slot was issued once), 0 unknown */
  uint32_t (*host_handle_state)(double handle);
  /* 13: releases a live handle and returns its pointer, else null */
  void* (*host_release_handle)(double handle);
  /* 14: releases the pointer's live handle: 1, else 0 */
  uint32_t (*host_release_pointer)(void* pointer);
} NativeApi;

#ifdef __cplusplus
}  /* extern "C" */
static_assert(sizeof(NativeValue) == 16, "a NativeValue is 16 bytes");
static_assert(sizeof(NativeApi) == 15 * sizeof(void*), "the host interface has 15 slots");
}  /* namespace vesk */
#endif

#endif
