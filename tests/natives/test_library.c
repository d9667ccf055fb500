/* A native library for the tests: it registers natives that use every slot
 * of the host interface. Built in several forms by compile definitions:
 *   VNT_NO_INIT        exports no vnt_init
 *   VNT_ABI=<n>        exports vnt_abi_version returning n
 *   VNT_INIT_FAILS     vnt_init registers one native, then reports failure
 */
#include <stdio.h>
#include <string.h>

#include "runtime/natives/vnt_abi.h"

static const NativeApi* api;
static char text_out[4096];

#ifdef VNT_ABI
uint32_t vnt_abi_version(void) { return VNT_ABI; }
#endif

/* t_make(): [3, 2^53, "abc", "", ["inner"]] built with slots 1 to 4. */
static uint32_t t_make(NativeValue* args, uint32_t count, NativeValue* result) {
  (void)args;
  (void)count;
  void* list = api->host_new_list();
  void* inner = api->host_new_list();
  api->host_add_number(list, 3.0);
  api->host_add_number(list, 9007199254740992.0);
  api->host_add_text(list, "abc", 3);
  api->host_add_text(list, NULL, 0);
  api->host_add_text(inner, "inner", 5);
  api->host_add_list(list, inner);
  result->kind = 5;
  result->payload = (uint64_t)(uintptr_t)list;
  return 0;
}

/* t_describe(list): one line per item, "kind:number:text:size", by slots 5 to 9. */
static uint32_t t_describe(NativeValue* args, uint32_t count, NativeValue* result) {
  if (count != 1 || args[0].kind != 5) return 1;
  void* list = (void*)(uintptr_t)args[0].payload;
  size_t used = 0;
  uint32_t n = api->host_list_size(list);
  for (uint32_t i = 0; i <= n + 1 && used < sizeof text_out - 200; i++) {
    uint32_t length = 99;
    const char* bytes = api->host_item_text(list, i, &length);
    void* sub = api->host_item_list(list, i);
    used += (size_t)snprintf(text_out + used, sizeof text_out - used, "%u:%g:%.*s:%d;", api->host_item_kind(list, i),
                             api->host_item_number(list, i), (int)length, bytes,
                             sub ? (int)api->host_list_size(sub) : -1);
  }
  result->kind = 3;
  result->payload = (uint64_t)(uintptr_t)text_out;
  result->length = (uint32_t)used;
  return 0;
}

/* t_append(list): appends 7 and "x" to the caller's own list. */
static uint32_t t_append(NativeValue* args, uint32_t count, NativeValue* result) {
  (void)result;
  if (count != 1 || args[0].kind != 5) return 1;
  void* list = (void*)(uintptr_t)args[0].payload;
  api->host_add_number(list, 7);
  api->host_add_text(list, "x", 1);
  return 0;
}

/* t_handles(): walks slots 10 to 14 and answers "ok" or the first step that failed. */
static uint32_t t_handles(NativeValue* args, uint32_t count, NativeValue* result) {
  static int a, b;
  const char* answer = "ok";
  (void)args;
  (void)count;
  double ha = api->host_register_handle(&a);
  double hb = api->host_register_handle(&b);
  if (ha == 0 || hb == 0 || ha == hb) answer = "register";
  else if (api->host_register_handle(&a) != ha) answer = "register again";
  else if (api->host_handle_pointer(ha) != &a || api->host_handle_state(ha) != 1) answer = "pointer";
  else if (api->host_release_handle(ha) != &a || api->host_handle_state(ha) != 2) answer = "release";
  else if (api->host_handle_pointer(ha) != NULL || api->host_release_handle(ha) != NULL) answer = "stale";
  else if (api->host_release_pointer(&b) != 1 || api->host_release_pointer(&b) != 0) answer = "release pointer";
  else if (api->host_register_handle(NULL) != 0 || api->host_release_pointer(NULL) != 0) answer = "null";
  result->kind = 3;
  result->payload = (uint64_t)(uintptr_t)answer;
  result->length = (uint32_t)strlen(answer);
  return 0;
}

/* t_fail(with_text): fails, with a text of its own when asked. */
static uint32_t t_fail(NativeValue* args, uint32_t count, NativeValue* result) {
  static const char message[] = "Bad parameter type!";
  if (count == 1 && args[0].kind == 1 && args[0].payload != 0) {
    result->kind = 3;
    result->payload = (uint64_t)(uintptr_t)message;
    result->length = sizeof message - 1;
  }
  return 1;
}

/* t_first / T_FIRST: two natives whose names differ only in case. */
static uint32_t t_first_lower(NativeValue* args, uint32_t count, NativeValue* result) {
  (void)args;
  (void)count;
  result->kind = 1;
  result->payload = 1;
  return 0;
}
static uint32_t t_first_upper(NativeValue* args, uint32_t count, NativeValue* result) {
  (void)args;
  (void)count;
  result->kind = 1;
  result->payload = 2;
  return 0;
}

/* t_count(...): the argument count, and the kinds of the arguments as digits. */
static uint32_t t_count(NativeValue* args, uint32_t count, NativeValue* result) {
  uint32_t i;
  for (i = 0; i < count && i < sizeof text_out; i++) text_out[i] = (char)('0' + args[i].kind);
  result->kind = 3;
  result->payload = (uint64_t)(uintptr_t)text_out;
  result->length = count;
  return 0;
}

#ifndef VNT_NO_INIT
uint32_t vnt_init(const NativeApi* table) {
  api = table;
  api->register_native("t_make", t_make);
#ifdef VNT_INIT_FAILS
  return 7;
#else
  api->register_native("t_describe", t_describe);
  api->register_native("t_append", t_append);
  api->register_native("t_handles", t_handles);
  api->register_native("t_fail", t_fail);
  api->register_native("t_first", t_first_lower);
  api->register_native("T_FIRST", t_first_upper);
  api->register_native("t_count", t_count);
  return 0;
#endif
}
#else
uint32_t vnt_other(void) { return 0; }
#endif
