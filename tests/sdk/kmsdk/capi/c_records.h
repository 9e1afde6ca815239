/* What the C side of the report-record test gives the C++ side: the layout
 * of every record as a C compiler lays it out, and what an application
 * written in C reads from the records it is called with. */
#ifndef KMSDK_TEST_C_RECORDS_H
#define KMSDK_TEST_C_RECORDS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One measured size or field offset, "record.field" or "record" (size). */
typedef struct c_records_layout_entry {
  const char* name;
  size_t value;
} c_records_layout_entry;

/* The measurements, as C sees them; `count` receives their number. */
const c_records_layout_entry* c_records_layout(size_t* count);

/* What the C callback below read from each report. */
typedef struct c_records_seen {
  int32_t codes[64];
  int32_t count;
  /* code 5, state 10 */
  int32_t end_reason, hours, minutes, seconds;
  /* code 5, states 5, 6 and 9 */
  int32_t status_media_seen, status_audio_direction, status_has_video;
  /* code 7 */
  void* incoming_session;
  int32_t incoming_kind, incoming_has_audio, incoming_has_video;
  char incoming_caller[64];
  /* code 22 */
  int32_t local_video[4];
  /* code 6 */
  int32_t info[3];
} c_records_seen;

/* A kmsdk_callback_fn that reads each report into the c_records_seen
 * given as its context. */
void c_records_callback(void* session, int code, void* data, void* context);

#ifdef __cplusplus
}
#endif

#endif
