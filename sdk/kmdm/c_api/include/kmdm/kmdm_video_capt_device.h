/* The video capture device service: the video engine's cameras, one small
 * service per camera, and the preview controls of the one engine. C interface. */
#ifndef KMDM_VIDEO_CAPT_DEVICE_H
#define KMDM_VIDEO_CAPT_DEVICE_H

#include <stdint.h>

#include "kcl/c_interface.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kmdm_video_capt_device_create_info {
  int32_t threaded;
  int32_t version_major; /* callers pass 1; above 1 is refused */
  int32_t version_minor; /* kept, not read */
  int32_t device_index;
} kmdm_video_capt_device_create_info;

#define KMDM_VIDEO_CAPT_NAME_SIZE 516

typedef struct kmdm_video_capt_device_info {
  int32_t device_index;
  char device_name[KMDM_VIDEO_CAPT_NAME_SIZE]; /* the camera's unique id, always NUL-terminated */
  char unique_id[KMDM_VIDEO_CAPT_NAME_SIZE];   /* its display name, always NUL-terminated */
  uint8_t flag;                                /* 1 once the description was read */
} kmdm_video_capt_device_info;

int kmdm_video_capt_device_get_version(int32_t version[2]);
/* The cameras the engine lists (at most 100); 0 when the engine fails. */
unsigned int kmdm_video_capt_device_count(void);
tag_service_handle* kmdm_video_capt_device_create(const kmdm_video_capt_device_create_info* info);
int kmdm_video_capt_device_destroy(tag_service_handle* handle);
int kmdm_video_capt_device_get_info(tag_service_handle* handle, kmdm_video_capt_device_info* info);
void kmdm_video_capt_device_set_mirror_preview(uint8_t mirror);
void kmdm_video_capt_device_resume(void);
void kmdm_video_capt_device_pause(void);
/* 0-3: 0, 90, 180, 270 degrees. */
void kmdm_video_capt_device_set_rotation(int rotation);

#ifdef __cplusplus
}
#endif

#endif
