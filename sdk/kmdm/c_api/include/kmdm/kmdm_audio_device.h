/* The audio device service: the voice engine's devices of each direction,
 * one small service per opened device. C interface. */
#ifndef KMDM_AUDIO_DEVICE_H
#define KMDM_AUDIO_DEVICE_H

#include <stdint.h>

#include "kcl/c_interface.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum kmdm_device_type { kmdm_device_input = 0, kmdm_device_output = 1 } kmdm_device_type;

typedef struct kmdm_audio_device_create_info {
  int32_t threaded;         /* the service's is-threaded answer; callers pass 1 */
  int32_t version_major;    /* the interface major version required; callers pass 1 */
  int32_t version_minor;    /* kept, not read */
  int32_t type_;            /* kmdm_device_type */
  int32_t device_index_;    /* index within the direction's devices */
} kmdm_audio_device_create_info;

#define KMDM_AUDIO_DEVICE_NAME_SIZE 516

typedef struct kmdm_audio_device_info {
  int32_t id;
  int32_t type;
  char name[KMDM_AUDIO_DEVICE_NAME_SIZE];  /* always NUL-terminated */
  int32_t flag;                            /* bit 0: the direction's default device */
  char pname[KMDM_AUDIO_DEVICE_NAME_SIZE]; /* always NUL-terminated */
  int32_t sysid;
} kmdm_audio_device_info;

/* Writes major 1, minor 0; returns 1. */
int kmdm_audio_device_get_version(int32_t version[2]);
/* The devices of a direction; 0 for any other type. */
unsigned int kmdm_audio_device_count_devices(kmdm_device_type type);
/* Null when the required version is above 1, the index names no device or
 * anything fails. */
tag_service_handle* kmdm_audio_device_create(const kmdm_audio_device_create_info* info);
int kmdm_audio_device_destroy(tag_service_handle* handle);
int kmdm_audio_device_open(tag_service_handle* handle);
int kmdm_audio_device_close(tag_service_handle* handle);
int kmdm_audio_device_get_info(tag_service_handle* handle, kmdm_audio_device_info* info);
/* At most size bytes; NUL at size-1 when size is not 0. */
int kmdm_audio_device_get_name(tag_service_handle* handle, char* buffer, unsigned int size);
/* Devices are never muted here, and mute changes nothing (answers 0). */
int kmdm_audio_device_is_muted(tag_service_handle* handle, uint8_t* muted);
int kmdm_audio_device_mute(tag_service_handle* handle, uint8_t mute);

#ifdef __cplusplus
}
#endif

#endif
