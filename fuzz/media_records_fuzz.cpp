// libFuzzer entry: the application's media, device and ringing records of
// any contents (counts, kinds, types, texts of any length, null texts and
// devices) through the conversions to descriptions and back to records.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <vector>

#include "kmsdk/media_records.h"

namespace {

// A text inside the input (never longer than what is there) or a null
// pointer with any length.
tag_pod_string fuzz_text(FuzzedDataProvider& in, const uint8_t* base, size_t size) {
  tag_pod_string t;
  if (in.ConsumeBool()) {
    // The length is arbitrary although the pointer is null, so a conversion that trusted the
    // length alone would read from a null address.
    t.length = in.ConsumeIntegral<uint32_t>();
    t.chars = nullptr;
    return t;
  }
  // The start may equal size, which leaves only an empty text at the end of the input. With size
  // 10 and start 7 the length is at most 3. The text points into the input itself, so it has no
  // terminator of its own and may overlap bytes that also drive the other choices.
  const size_t at = in.ConsumeIntegralInRange<size_t>(0, size);
  t.length = in.ConsumeIntegralInRange<uint32_t>(0, static_cast<uint32_t>(size - at));
  t.chars = reinterpret_cast<const char*>(base + at);
  return t;
}

void fuzz_device(FuzzedDataProvider& in, const uint8_t* base, size_t size, kmsdk_media_device_info& d) {
  d.type = in.ConsumeIntegralInRange<int32_t>(-1, 5);
  d.device_id = fuzz_text(in, base, size);
  d.settings = fuzz_text(in, base, size);
  // The range goes one past the handled kinds 0 to 3 on both sides. For -1 and 4 nothing is
  // written to info, which stays zeroed because the callers start from zeroed records.
  d.render.kind = in.ConsumeIntegralInRange<int32_t>(-1, 4);
  switch (d.render.kind) {
    case 0:
      d.render.info.external.format = in.ConsumeIntegral<int32_t>();
      break;
    case 1:
      d.render.info.window.window_param = in.ConsumeIntegral<int32_t>();
      d.render.info.window.width = in.ConsumeFloatingPoint<float>();
      break;
    case 2:
      d.render.info.file.path = fuzz_text(in, base, size);
      break;
    case 3:
      d.render.info.flash.format = in.ConsumeIntegral<int32_t>();
      d.render.info.flash.port = in.ConsumeIntegral<uint16_t>();
      d.render.info.flash.swf_path = fuzz_text(in, base, size);
      d.render.info.flash.policy_path = fuzz_text(in, base, size);
      d.render.info.flash.cookie = fuzz_text(in, base, size);
      break;
    default:
      break;
  }
}

// A template because the audio and video records share these field names but are separate types.
template <class Record>
void fuzz_media(FuzzedDataProvider& in, const uint8_t* base, size_t size, Record& m) {
  m.direction = in.ConsumeIntegral<int32_t>();
  m.flag = in.ConsumeBool();
  m.capture_devices.count = in.ConsumeIntegral<int32_t>();  // any count: read within the ten records
  m.render_devices.count = in.ConsumeIntegral<int32_t>();
  // Fills the whole array whatever the count says, so a count that is too small, too large or
  // negative never leaves a record here without chosen contents.
  for (auto& d : m.capture_devices.devices) fuzz_device(in, base, size, d);
  for (auto& d : m.render_devices.devices) fuzz_device(in, base, size, d);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Once the input runs out, the provider returns the lowest value of a range and false for a
  // bool. Short inputs therefore still fill the records, with type and kind -1 and empty texts.
  FuzzedDataProvider in(data, size);
  kmsdk_audio_media_info audio{};
  kmsdk_video_media_info video{};
  kmsdk_media_info_list list{};
  // A stream that is not chosen keeps the null pointer from the zeroed list, so the conversion
  // also meets lists with audio only, video only or neither.
  if (in.ConsumeBool()) {
    fuzz_media(in, data, size, audio);
    list.audio = &audio;
  }
  if (in.ConsumeBool()) {
    fuzz_media(in, data, size, video);
    list.video = &video;
  }
  list.custom_count = in.ConsumeIntegral<int32_t>();
  for (auto& c : list.custom) {
    c.direction = in.ConsumeIntegral<int32_t>();
    c.flag = in.ConsumeBool();
    c.name = fuzz_text(in, data, size);
    c.param = in.ConsumeIntegral<int32_t>();
  }
  kmsdk::media_info_list media = kmsdk::make_media_info_list(in.ConsumeBool() ? &list : nullptr);
  kmsdk::media_export_records records;
  kmsdk_media_info_list out{};
  kmsdk::fill_media_info_list(media, records, out);
  kmsdk::media_info_list again = kmsdk::make_media_info_list(&out);  // the written records read back
  // The first export has already been read into "again", so records and out can be reused; this
  // second fill runs over storage that holds earlier results.
  kmsdk::fill_media_info_list(again, records, out);

  // Ringing: the entries the application gives, some without a device.
  kmsdk_media_device_info devices[8] = {};
  const size_t device_count = in.ConsumeIntegralInRange<size_t>(0, 8);
  for (size_t i = 0; i < device_count; ++i) fuzz_device(in, data, size, devices[i]);
  std::vector<kmsdk_ringing_info> entries(in.ConsumeIntegralInRange<size_t>(0, 16));
  for (auto& e : entries) {
    // The upper bound is inclusive, and a pick equal to device_count stands for no device. With 3
    // devices, 0 to 2 select one and 3 gives null; with none, the pick is always 0 and gives null.
    const size_t pick = in.ConsumeIntegralInRange<size_t>(0, device_count);
    e.device = pick < device_count ? &devices[pick] : nullptr;
    e.sound_path = fuzz_text(in, data, size);
    e.loop = in.ConsumeBool();
  }
  kmsdk_ringing_info_list ringing{static_cast<int32_t>(entries.size()), entries.empty() ? nullptr : entries.data()};
  kmsdk::ringing_info_list rings = kmsdk::make_ringing_info_list(ringing);
  // Copies each ringing device and exports it into a fresh zeroed record, which is then dropped:
  // the run looks for bad memory access, not for equal contents.
  for (const auto& r : rings) {
    kmsdk_media_device_info written{};
    kmsdk::export_media_device_info(kmsdk::copy_media_device_info(r.device), written);
  }
  return 0;
}
