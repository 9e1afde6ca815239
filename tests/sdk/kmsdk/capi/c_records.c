/* The report records read from C, as an application written in C reads
 * them: only kmsdk/kmsdk.h, compiled as C11. */
#include "c_records.h"

#include <string.h>

#include "kmsdk/kmsdk.h"

/* Both macros turn a line of the shared .inc list into one table entry. The C++ test defines the
   same pair around the same include, so the two tables hold the same names in the same order and
   can be compared index by index. */
#define C_REC_SIZE(type) \
  { #type, sizeof(type) }
/* The stringized parts and the dot are adjacent literals that join into one name:
   kmsdk_ringing_info and loop give "kmsdk_ringing_info.loop". */
#define C_REC_FIELD(type, field) \
  { #type "." #field, offsetof(type, field) }

static const c_records_layout_entry c_rec_layout[] = {
#include "c_records_layout.inc"
};

const c_records_layout_entry* c_records_layout(size_t* count) {
  *count = sizeof c_rec_layout / sizeof c_rec_layout[0];
  return c_rec_layout;
}

/* A missing record becomes 0. Audio is noted as its direction and not as a plain yes or no, while
   video is noted as 0 or 1. */
static void c_rec_note_media(const kmsdk_media_info_list* media, int32_t* audio, int32_t* video) {
  *audio = media->audio ? media->audio->direction : 0;
  *video = media->video != NULL;
}

void c_records_callback(void* session, int code, void* data, void* context) {
  c_records_seen* seen = (c_records_seen*)context;
  /* Codes after the 64th are dropped, but the fields below are still updated by those reports. As
     count stops at 64, codes[count - 1] stays in range. */
  if (seen->count < 64) seen->codes[seen->count++] = code;
  switch (code) {
    case kmsdk_event_call_status: {
      const kmsdk_event_call_status_data* r = (const kmsdk_event_call_status_data*)data;
      /* Either pointer may be null in a status report; what an earlier report left in seen then
         stays as it was. */
      if (r->end_info) {
        seen->end_reason = r->end_info->reason;
        seen->hours = r->end_info->hours;
        seen->minutes = r->end_info->minutes;
        seen->seconds = r->end_info->seconds;
      }
      if (r->media) {
        seen->status_media_seen = 1;
        c_rec_note_media(&r->media->media, &seen->status_audio_direction, &seen->status_has_video);
      }
      break;
    }
    case kmsdk_event_call_info: {
      const kmsdk_event_call_info_data* r = (const kmsdk_event_call_info_data*)data;
      seen->info[0] = r->code;
      seen->info[1] = r->value1;
      seen->info[2] = r->value2;
      break;
    }
    case kmsdk_event_incoming_call: {
      const kmsdk_event_incoming_call_data* r = (const kmsdk_event_incoming_call_data*)data;
      /* The text is counted, so its length is cut to 63 to leave room for the terminator in the
         64-byte buffer. */
      size_t n =
          r->texts[0].length < sizeof seen->incoming_caller - 1 ? r->texts[0].length : sizeof seen->incoming_caller - 1;
      /* The record must name the same session as the callback's first argument; a mismatch is kept
         as NULL, which the test then notices. */
      seen->incoming_session = r->session == session ? r->session : NULL;
      seen->incoming_kind = r->call_kind;
      c_rec_note_media(&r->offered, &seen->incoming_has_audio, &seen->incoming_has_video);
      if (n > 0 && r->texts[0].chars) memcpy(seen->incoming_caller, r->texts[0].chars, n);
      seen->incoming_caller[n] = '\0';
      break;
    }
    case kmsdk_event_local_video: {
      const kmsdk_event_local_video_data* r = (const kmsdk_event_local_video_data*)data;
      seen->local_video[0] = r->kind;
      seen->local_video[1] = r->value1;
      seen->local_video[2] = r->value2;
      seen->local_video[3] = r->value3;
      break;
    }
    default:
      break;
  }
}
