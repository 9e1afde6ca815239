// The C interface of the per-call statistics store: made, filled from any
// thread, merged and freed through its handle. A null handle is refused with
// a log line and changes nothing. Reading the texts back is C++
// (kcl/callstat.h).
#pragma once

#include "kcl/c_interface.h"

#ifdef __cplusplus
extern "C" {
#endif

// A new, empty store; free it with callstat_destroy.
tag_service_handle* callstat_create(void);
void callstat_destroy(tag_service_handle* handle);
void callstat_replacestats(tag_service_handle* handle, int id, const char* text);
void callstat_addstats(tag_service_handle* handle, int id, const char* text);
void callstat_replacestats_int(tag_service_handle* handle, int id, int value);
void callstat_addstats_int(tag_service_handle* handle, int id, int value);
// Adds every statistic of `source` to `destination` in id order, as callstat_addstats.
void callstat_append(tag_service_handle* destination, tag_service_handle* source);

#ifdef __cplusplus
}
#endif
