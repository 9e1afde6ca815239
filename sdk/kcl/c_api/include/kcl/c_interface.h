/* The plain records every SDK C interface shares: the opaque service handle,
 * the opaque callback registration, the callback type, the version record,
 * counted texts and name/value lists. Compiles as C11 and as C++.
 *
 * C++ callers get default values in the records (KCL_C_DEFAULT); C callers
 * start from a zeroed record and fill every field they need. Enumerations are
 * 32-bit in both languages (KCL_C_ENUM_BASE fixes the type in C++). */
#pragma once

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
#define KCL_C_DEFAULT(...) = __VA_ARGS__
#define KCL_C_ENUM_BASE(type) : type
#else
#define KCL_C_DEFAULT(...)
#define KCL_C_ENUM_BASE(type)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The opaque handle of every SDK service (and of a call-statistics store).
 * Callers only store and pass it; it is never dereferenced as this type. */
typedef struct tag_service_handle tag_service_handle;

/* What a callback registration gives back: passed unchanged to the
 * component's unregister function, never read. */
typedef struct tag_service_registration tag_service_registration;

/* The callback every service's owners register: (code, data, context). The
 * record `data` points to lives only during the call. */
typedef void (*tag_service_callback)(int code, void* data, void* context);

/* The version record of every service's C interface. */
typedef struct tag_service_version {
  int32_t major KCL_C_DEFAULT(0);
  int32_t minor KCL_C_DEFAULT(0);
} tag_service_version;

/* A counted text: length in bytes and the characters, not NUL-terminated.
 * An empty text is length 0 with a null pointer. */
typedef struct tag_pod_string {
  uint32_t length KCL_C_DEFAULT(0);
  const char* chars KCL_C_DEFAULT(nullptr);
} tag_pod_string;

/* One entry of a name/value list: the name, then its value. */
typedef struct tag_st_pair {
  tag_pod_string name;
  tag_pod_string value;
} tag_st_pair;

/* A name/value list: entry count, size of one entry in bytes (writers set
 * sizeof(tag_st_pair); readers step by that size whatever it says), and the
 * first entry. An empty list is count 0, size 0 and a null pointer. */
typedef struct tag_st_list {
  uint32_t count KCL_C_DEFAULT(0);
  uint32_t element_size KCL_C_DEFAULT(0);
  const tag_st_pair* entries KCL_C_DEFAULT(nullptr);
} tag_st_list;

#ifdef __cplusplus
}
#endif
