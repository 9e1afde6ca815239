// The application's C media records read into the session layer's media
// descriptions and written back from them.
#include "kmsdk/media_records.h"

#include <algorithm>
#include <cstring>

#include "kmsdk/connection.h"

namespace kmsdk {
namespace {

// A C text pointing into `text`: length 0 and null for an empty text, else
// the characters up to the first NUL.
tag_pod_string records_pod_text(const std::string& text) {
  tag_pod_string out{};
  const size_t length = std::strlen(text.c_str());
  if (length == 0) return out;
  out.length = static_cast<uint32_t>(length);
  out.chars = text.c_str();
  return out;
}

template <class Record>
media_info_ptr records_read_media(std::shared_ptr<media_info> media, const Record& record) {
  media->direction = record.direction;
  media->flag = record.flag ? 1 : 0;
  media->service = record.service;
  media->capture_devices = make_media_device_list(record.capture_devices.count, record.capture_devices.devices);
  media->render_devices = make_media_device_list(record.render_devices.count, record.render_devices.devices);
  return media;
}

void records_export_devices(const media_device_list& devices, kmsdk_media_device_info_list& out) {
  out = kmsdk_media_device_info_list{};
  int32_t written = 0;
  for (; written < KMSDK_MAX_DEVICES && static_cast<size_t>(written) < devices.size(); ++written)
    export_media_device_info(devices[written], out.devices[written]);
  out.count = written;
}

template <class Record>
void records_export_media(const media_info& media, Record& out) {
  out.direction = media.direction;
  out.flag = media.flag != 0;
  out.service = media.service;
  records_export_devices(media.capture_devices, out.capture_devices);
  records_export_devices(media.render_devices, out.render_devices);
}

}  // namespace

std::string text_of(const tag_pod_string& text) {
  if (text.length == 0 || !text.chars) return {};
  return std::string(text.chars, text.length);
}

video_render make_video_render(const kmsdk_video_render& record) {
  video_render out;
  out.kind = record.kind;
  const kmsdk_video_render_info& info = record.info;
  switch (record.kind) {
    case 0:
      out.external = std::make_shared<video_render_external>(
          video_render_external{info.external.format, info.external.frame_callback, info.external.context});
      break;
    case 1: {
      auto w = std::make_shared<video_render_window>();
      w->view = info.window.view;
      w->z_order = info.window.window_param;
      w->left = info.window.x;
      w->top = info.window.y;
      w->right = info.window.width;
      w->bottom = info.window.height;
      out.window = w;
      break;
    }
    case 2:
      out.file = std::make_shared<video_render_file>(video_render_file{text_of(info.file.path)});
      break;
    case 3:
      out.flash = std::make_shared<video_render_flash>(
          video_render_flash{info.flash.format, info.flash.port, text_of(info.flash.swf_path),
                             text_of(info.flash.policy_path), text_of(info.flash.cookie)});
      break;
    default:
      break;
  }
  return out;
}

media_device_info make_media_device_info(const kmsdk_media_device_info& record) {
  media_device_info out;
  out.device_type = record.type;
  out.device_id = text_of(record.device_id);
  out.device_name = text_of(record.settings);
  // Only a render-target device carries a render description.
  if (record.type == 4) out.render = std::make_shared<video_render>(make_video_render(record.render));
  return out;
}

media_device_list make_media_device_list(int32_t count, const kmsdk_media_device_info* first) {
  media_device_list out;
  if (!first) return out;
  // A device list holds at most ten records: a larger count reads ten.
  const int32_t n = count < 0 ? 0 : (count > KMSDK_MAX_DEVICES ? KMSDK_MAX_DEVICES : count);
  for (int32_t i = 0; i < n; ++i) out.push_back(make_media_device_info(first[i]));
  return out;
}

ringing_info make_ringing_info(const kmsdk_ringing_info& record) {
  ringing_info out;
  if (record.device) out.device = make_media_device_info(*record.device);
  out.path = text_of(record.sound_path);
  out.flag = record.loop ? 1 : 0;
  return out;
}

ringing_info_list make_ringing_info_list(const kmsdk_ringing_info_list& record) {
  ringing_info_list out;
  if (record.count <= 0 || !record.entries) return out;
  out.reserve(static_cast<size_t>(record.count));
  // An entry without a device has nothing to ring on and is left out.
  for (int32_t i = 0; i < record.count; ++i) {
    if (record.entries[i].device) out.push_back(make_ringing_info(record.entries[i]));
  }
  return out;
}

media_info_ptr make_audio_media_info(const kmsdk_audio_media_info& record) {
  return records_read_media(std::make_shared<audio_media_info>(), record);
}

media_info_ptr make_video_media_info(const kmsdk_video_media_info& record) {
  return records_read_media(std::make_shared<video_media_info>(), record);
}

media_info_ptr make_custom_media_info(const kmsdk_custom_media_info& record) {
  auto out = std::make_shared<custom_media_info>(text_of(record.name), record.param, record.direction);
  out->flag = record.flag ? 1 : 0;
  return out;
}

media_info_list make_media_info_list(const kmsdk_media_info_list* record) {
  media_info_list out;
  if (!record) return out;
  if (record->audio) out.push_back(make_audio_media_info(*record->audio));
  if (record->video) out.push_back(make_video_media_info(*record->video));
  // At most the record's ten inline entries; a negative count holds none.
  const int32_t customs = std::clamp<int32_t>(record->custom_count, 0, KMSDK_MAX_CUSTOM_MEDIA);
  for (int32_t i = 0; i < customs; ++i) put_media_info(out, make_custom_media_info(record->custom[i]));
  return out;
}

void clone_video_render(std::shared_ptr<video_render>& target, const std::shared_ptr<video_render>& source) {
  if (target == source) return;
  if (!source) {
    target.reset();
    return;
  }
  auto copy = std::make_shared<video_render>();
  copy->kind = source->kind;
  if (source->external) copy->external = std::make_shared<video_render_external>(*source->external);
  if (source->window) copy->window = std::make_shared<video_render_window>(*source->window);
  if (source->file) copy->file = std::make_shared<video_render_file>(*source->file);
  if (source->flash) copy->flash = std::make_shared<video_render_flash>(*source->flash);
  target = std::move(copy);
}

media_device_info copy_media_device_info(const media_device_info& source) {
  media_device_info out;
  out.device_type = source.device_type;
  out.device_id = source.device_id;
  clone_video_render(out.render, source.render);
  out.device_name = source.device_name;
  return out;
}

void export_video_render(const video_render& render, kmsdk_video_render& out) {
  out = kmsdk_video_render{};
  out.kind = render.kind;
  kmsdk_video_render_info& info = out.info;
  if (render.external) {
    info.external.format = render.external->format;
    info.external.frame_callback = render.external->callback;
    info.external.context = render.external->context;
  } else if (render.window) {
    info.window.view = render.window->view;
    info.window.window_param = render.window->z_order;
    info.window.x = render.window->left;
    info.window.y = render.window->top;
    info.window.width = render.window->right;
    info.window.height = render.window->bottom;
  } else if (render.file) {
    info.file.path = records_pod_text(render.file->path);
  } else if (render.flash) {
    info.flash = kmsdk_video_render_flash{};
    info.flash.format = render.flash->format;
    info.flash.port = static_cast<uint16_t>(render.flash->port);
    info.flash.swf_path = records_pod_text(render.flash->movie_path);
    info.flash.policy_path = records_pod_text(render.flash->policy_path);
    info.flash.cookie = records_pod_text(render.flash->cookie);
  }
}

void export_media_device_info(const media_device_info& device, kmsdk_media_device_info& out) {
  out.type = device.device_type;
  out.device_id = records_pod_text(device.device_id);
  out.settings = records_pod_text(device.device_name);
  if (device.render) export_video_render(*device.render, out.render);
}

void export_media_info(const media_info& media, kmsdk_audio_media_info& out) { records_export_media(media, out); }
void export_media_info(const media_info& media, kmsdk_video_media_info& out) { records_export_media(media, out); }

void fill_media_info_list(const media_info_list& list, media_export_records& records, kmsdk_media_info_list& out) {
  out = kmsdk_media_info_list{};
  int32_t custom = 0;
  for (const auto& item : list) {
    if (!item) continue;
    if (item->media_type == 1) {
      export_media_info(*item, records.audio);
      out.audio = &records.audio;
    } else if (item->media_type == 2) {
      export_media_info(*item, records.video);
      out.video = &records.video;
    } else if (const auto* c = dynamic_cast<const custom_media_info*>(item.get()); c && item->media_type == 3) {
      kmsdk_custom_media_info& slot = out.custom[custom++];
      slot.direction = c->direction;
      slot.flag = c->flag != 0;
      slot.name = records_pod_text(c->name);
      slot.param = c->payload_type;
    }
    if (custom == KMSDK_MAX_CUSTOM_MEDIA) break;
  }
  out.custom_count = custom;
}

void make_session_media_info(const media_connection_list& connections, media_export_records& records,
                             kmsdk_media_info_list& out) {
  out = kmsdk_media_info_list{};
  int32_t custom = 0;
  size_t read = 0;
  for (const auto& entry : connections.entries) {
    if (read++ == 10) break;
    if (!entry) continue;
    const int32_t direction = connection_direction_to_media_direction(entry->mode);
    if (entry->media_type == 0) {
      records.audio = kmsdk_audio_media_info{};
      records.audio.direction = direction;
      out.audio = &records.audio;
    } else if (entry->media_type == 1) {
      records.video = kmsdk_video_media_info{};
      records.video.direction = direction;
      out.video = &records.video;
    } else {
      // Every further line takes a custom place; one without codecs leaves
      // its place zero.
      kmsdk_custom_media_info& slot = out.custom[custom++];
      if (!entry->codecs.codecs.empty() && entry->codecs.codecs.front()) {
        const auto& codec = *entry->codecs.codecs.front();
        slot.direction = direction;
        slot.name = records_pod_text(codec.name());
        slot.param = codec.payload_type();
      }
    }
  }
  out.custom_count = custom;
}

}  // namespace kmsdk
