// The application's C media records read into the session layer's
// descriptions and written back: identities, capacities, render targets and
// the connection list as the application sees it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "kmsdk/connection.h"
#include "kmsdk/media_records.h"

namespace {

// The record borrows the characters: it holds a pointer and a length that leaves out the
// terminating zero, so the text passed in must outlive each record built from it. The tests pass
// literals, which last for the whole run.
tag_pod_string mr_text(const char* chars) { return tag_pod_string{static_cast<uint32_t>(std::strlen(chars)), chars}; }

// Goes by the stored length, not by a terminator. A null pointer is answered before std::string
// sees it, since building a string from null with a length above zero is undefined; the length is
// then ignored.
std::string mr_read(const tag_pod_string& t) { return t.chars ? std::string(t.chars, t.length) : std::string(); }

// The cast is to a reference, so an entry of another media type throws std::bad_cast and fails the
// test instead of being read as a custom one. The pointer itself must not be null.
const kmsdk::custom_media_info& mr_custom(const kmsdk::media_info_ptr& p) {
  return dynamic_cast<const kmsdk::custom_media_info&>(*p);
}

// Looks at raw bytes, so padding and unused array slots count as well as named fields. A size of
// zero gives true.
bool mr_all_zero(const void* p, size_t n) {
  const auto* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; ++i)
    if (b[i]) return false;
  return true;
}

TEST(MediaRecords, EmptyListReadsEmptyAndWritesZero) {
  kmsdk_media_info_list in{};
  EXPECT_TRUE(kmsdk::make_media_info_list(&in).empty());
  EXPECT_TRUE(kmsdk::make_media_info_list(nullptr).empty());
  kmsdk::media_export_records records;
  kmsdk_media_info_list out;
  // The record is filled with 0xab first because a zeroed one would pass even if nothing were
  // written. Zero in all its bytes afterwards shows that an empty list clears the whole record,
  // custom slots included.
  std::memset(static_cast<void*>(&out), 0xab, sizeof out);
  kmsdk::fill_media_info_list({}, records, out);
  EXPECT_TRUE(mr_all_zero(&out, sizeof out));
}

TEST(MediaRecords, ListOrderAndCustomIdentityIgnoresCase) {
  kmsdk_audio_media_info audio{};
  audio.direction = 4;
  audio.flag = true;
  audio.capture_devices.count = 1;
  audio.capture_devices.devices[0].type = 3;
  audio.capture_devices.devices[0].device_id = mr_text("mic-2");
  kmsdk_video_media_info video{};
  video.direction = 2;
  kmsdk_media_info_list in{};
  in.video = &video;
  in.audio = &audio;
  in.custom_count = 3;
  in.custom[0] = {4, false, mr_text("whiteboard"), 101};
  in.custom[1] = {3, false, mr_text("chat"), 102};
  // Differs from the first custom entry in letter case alone, and carries another direction, flag
  // and param, so the checks can tell which of the two entries survived.
  in.custom[2] = {2, true, mr_text("WHITEBOARD"), 103};
  auto list = kmsdk::make_media_info_list(&in);
  // Audio, video and three customs make five entries; the repeated name takes one away, which
  // leaves 4. Audio comes first, then video, then the customs, whatever order the record's fields
  // were set in.
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0]->media_type, 1);
  EXPECT_EQ(list[0]->flag, 1);
  ASSERT_EQ(list[0]->capture_devices.size(), 1u);
  EXPECT_EQ(list[0]->capture_devices[0].device_id, "mic-2");
  EXPECT_EQ(list[1]->media_type, 2);
  EXPECT_EQ(list[1]->direction, 2);
  EXPECT_EQ(mr_custom(list[2]).name, "WHITEBOARD") << "the later entry, in the earlier's place";
  EXPECT_EQ(mr_custom(list[2]).payload_type, 103);
  EXPECT_EQ(mr_custom(list[3]).name, "chat");

  kmsdk::media_export_records records;
  kmsdk_media_info_list out{};
  kmsdk::fill_media_info_list(list, records, out);
  // The filled list points into the export records instead of owning its audio and video, so
  // records must stay alive and unmoved for as long as out is read.
  ASSERT_EQ(out.audio, &records.audio);
  EXPECT_EQ(out.audio->capture_devices.count, 1);
  EXPECT_EQ(mr_read(out.audio->capture_devices.devices[0].device_id), "mic-2");
  EXPECT_TRUE(out.audio->flag);
  ASSERT_EQ(out.video, &records.video);
  EXPECT_EQ(out.video->direction, 2);
  ASSERT_EQ(out.custom_count, 2);
  EXPECT_EQ(mr_read(out.custom[0].name), "WHITEBOARD");
  // A custom's payload type leaves in the record's param, the same field it was read from: 103
  // goes in with the later entry and comes out here in slot 0.
  EXPECT_EQ(out.custom[0].param, 103);
  EXPECT_EQ(out.custom[1].direction, 3);
}

TEST(MediaRecords, TenCustomMediaAtMost) {
  const char* names[] = {"c0", "c1", "c2", "c3", "c4", "c5", "c6", "c7", "c8", "c9", "c10", "c11"};
  kmsdk_media_info_list in{};
  in.custom_count = 12;  // beyond the record's capacity: the first ten count
  // Fills slots 0 to 9, all the record has, while the count claims 12. Reading by the count alone
  // would run past the array.
  for (int i = 0; i < 10; ++i) in.custom[i] = {4, false, mr_text(names[i]), i};
  auto list = kmsdk::make_media_info_list(&in);
  ASSERT_EQ(list.size(), 10u);
  EXPECT_EQ(mr_custom(list[9]).name, "c9");
  // The ten slots are still full from above, so an empty result can come from the count alone.
  // INT32_MIN is tried beside -1 as the far end of the range.
  for (int32_t negative : {-1, INT32_MIN}) {
    in.custom_count = negative;  // holds none, however full the inline entries are
    EXPECT_TRUE(kmsdk::make_media_info_list(&in).empty()) << negative;
  }

  // Eleven customs, then video: the walk ends at the tenth custom media.
  for (int i = 10; i < 12; ++i) list.push_back(std::make_shared<kmsdk::custom_media_info>(names[i], i));
  // Video is pushed last on purpose: its absence from the result shows that the walk stopped, and
  // did not merely skip the customs that found no slot.
  list.push_back(std::make_shared<kmsdk::video_media_info>());
  kmsdk::media_export_records records;
  kmsdk_media_info_list out{};
  kmsdk::fill_media_info_list(list, records, out);
  EXPECT_EQ(out.custom_count, 10);
  EXPECT_EQ(out.video, nullptr);
}

TEST(MediaRecords, DeviceRenderTargets) {
  // Serves just for its address, a non-null pointer that can be recognised when it comes back as a
  // context or a view.
  int context_marker = 0;
  auto callback = [](int, void*, void*) {};
  struct row {
    int32_t device_type, kind;
    bool has_render;
  };
  // A render target is kept for device type 4 alone: the rows with types 3 and 2 set a kind too,
  // yet must lose it. Kind 7 is one the conversion has no parts for, and still gets a render
  // object that carries the number.
  const row rows[] = {{3, 1, false}, {2, 0, false}, {4, 0, true}, {4, 1, true}, {4, 2, true}, {4, 3, true}, {4, 7, true}};
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.device_type) + "/" + std::to_string(r.kind));
    kmsdk_media_device_info in{};
    in.type = r.device_type;
    in.settings = mr_text("rotation:90");
    in.render.kind = r.kind;
    // One part at most is filled, the one that goes with the kind. For kind 7 none is, so info
    // stays zero on the way in.
    if (r.kind == 0) in.render.info.external = {5, callback, &context_marker};
    if (r.kind == 1) in.render.info.window = {&context_marker, 2, 0.f, 0.f, 1.f, 0.5f};
    if (r.kind == 2) in.render.info.file.path = mr_text("/tmp/v.raw");
    if (r.kind == 3) in.render.info.flash = {3, 8123, mr_text("m.swf"), mr_text("p.xml"), mr_text("c00kie")};
    auto device = kmsdk::make_media_device_info(in);
    // The record's settings text becomes the description's device_name; the export below puts it
    // back into settings.
    EXPECT_EQ(device.device_name, "rotation:90");
    // Stops the test on a mismatch, because the checks after the export take different roads
    // depending on whether a render is there.
    ASSERT_EQ(device.render != nullptr, r.has_render);

    kmsdk_media_device_info out{};
    kmsdk::export_media_device_info(device, out);
    EXPECT_EQ(out.type, r.device_type);
    EXPECT_EQ(mr_read(out.settings), "rotation:90");
    if (!r.has_render) {
      // The input did name a kind, 1 for the first row, so a render copied without regard to the
      // device type would show up here as a nonzero byte.
      EXPECT_TRUE(mr_all_zero(&out.render, sizeof out.render));
      continue;
    }
    EXPECT_EQ(out.render.kind, r.kind);
    switch (r.kind) {
      case 0:
        EXPECT_EQ(out.render.info.external.format, 5);
        EXPECT_EQ(out.render.info.external.context, &context_marker);
        break;
      case 1:
        EXPECT_EQ(out.render.info.window.view, &context_marker);
        EXPECT_EQ(out.render.info.window.window_param, 2);
        EXPECT_FLOAT_EQ(out.render.info.window.height, 0.5f);
        break;
      case 2:
        EXPECT_EQ(mr_read(out.render.info.file.path), "/tmp/v.raw");
        break;
      case 3:
        EXPECT_EQ(out.render.info.flash.port, 8123);
        EXPECT_EQ(mr_read(out.render.info.flash.cookie), "c00kie");
        EXPECT_EQ(mr_read(out.render.info.flash.swf_path), "m.swf");
        break;
      default:
        EXPECT_TRUE(mr_all_zero(&out.render.info, sizeof out.render.info)) << "no target, no parts";
    }
  }
}

TEST(MediaRecords, TextsWithoutCharactersAreEmpty) {
  kmsdk_media_device_info in{};
  in.type = 3;
  // Length and pointer disagree: 5 characters are claimed and none are there. The null pointer
  // decides, and the way back writes the pair as zero and null, not the old length.
  in.device_id = tag_pod_string{5, nullptr};
  auto device = kmsdk::make_media_device_info(in);
  EXPECT_TRUE(device.device_id.empty());
  kmsdk_media_device_info out{};
  kmsdk::export_media_device_info(device, out);
  EXPECT_EQ(out.device_id.length, 0u);
  EXPECT_EQ(out.device_id.chars, nullptr);
}

TEST(MediaRecords, DeviceCopyOwnsItsRender) {
  kmsdk::media_device_info source;
  source.device_type = 4;
  source.render = std::make_shared<kmsdk::video_render>();
  source.render->kind = 2;
  source.render->file = std::make_shared<kmsdk::video_render_file>(kmsdk::video_render_file{"/tmp/a"});
  auto copy = kmsdk::copy_media_device_info(source);
  // Drops the source's reference, so that from here on the render is reached through the copy.
  // Both the render and its file part are checked for null before the path is read through them.
  source.render.reset();
  ASSERT_TRUE(copy.render && copy.render->file);
  EXPECT_EQ(copy.render->file->path, "/tmp/a");

  // Target and source now share one object. A clone that cleared its target before reading the
  // source could lose the contents, so this case has to leave the pointer as it was.
  std::shared_ptr<kmsdk::video_render> target = copy.render;
  kmsdk::clone_video_render(target, copy.render);
  EXPECT_EQ(target, copy.render) << "cloning onto itself changes nothing";
  // A null source is a valid argument and means no render: the target is emptied, not left with
  // its old value.
  kmsdk::clone_video_render(target, nullptr);
  EXPECT_EQ(target, nullptr);
}

TEST(MediaRecords, RingingList) {
  kmsdk_ringing_info_list none{};
  // Asks for the capacity, not the size: with no entries the vector must not even reserve storage.
  EXPECT_EQ(kmsdk::make_ringing_info_list(none).capacity(), 0u);

  kmsdk_media_device_info tone{}, speaker{};
  tone.type = 1;
  speaker.type = 3;
  speaker.device_id = mr_text("speaker");
  // Each entry points at its device record, so tone and speaker must live until the list has been
  // made. The bool at the end becomes the description's flag, 1 or 0.
  kmsdk_ringing_info entries[2] = {{&tone, mr_text("ring.rtttl"), true}, {&speaker, mr_text("ring.wav"), false}};
  auto list = kmsdk::make_ringing_info_list(kmsdk_ringing_info_list{2, entries});
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].device.device_type, 1);
  EXPECT_EQ(list[0].flag, 1);
  EXPECT_EQ(list[1].device.device_id, "speaker");
  EXPECT_EQ(list[1].path, "ring.wav");
  EXPECT_EQ(list[1].flag, 0);

  // Entries without a device are left out, the others keep their order.
  kmsdk_ringing_info gaps[3] = {{nullptr, mr_text("lost.wav"), true}, entries[1], {nullptr, mr_text("x"), false}};
  // Three entries go in and one comes out: the count given bounds the reading, while the result's
  // size follows the entries that have a device.
  auto kept = kmsdk::make_ringing_info_list(kmsdk_ringing_info_list{3, gaps});
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].path, "ring.wav");
}

TEST(MediaRecords, DeviceCountsAreReadWithinTheTenRecords) {
  kmsdk_audio_media_info audio{};
  // All ten records are filled, so the number of devices read depends on the count alone.
  for (int i = 0; i < KMSDK_MAX_DEVICES; ++i) audio.capture_devices.devices[i].type = 2;
  // The count is clamped to 0 through 10: -5 reads none, 3 reads three, 11 and INT32_MAX read ten.
  // The devices past a small count are ignored although they are filled.
  const struct {
    int32_t count;
    size_t read;
  } cases[] = {{-5, 0}, {0, 0}, {3, 3}, {10, 10}, {11, 10}, {INT32_MAX, 10}};
  for (const auto& c : cases) {
    audio.capture_devices.count = c.count;
    audio.render_devices.count = c.count;
    auto media = kmsdk::make_audio_media_info(audio);
    EXPECT_EQ(media->capture_devices.size(), c.read) << c.count;
    EXPECT_EQ(media->render_devices.size(), c.read) << c.count;
  }
}

// Connection lines number their types differently from media records: 0 is audio, 1 video and 3
// custom, where a media_type of 1 is audio and 2 is video.
kmsdk::media_connection_info_ptr mr_line(int32_t type, int32_t mode) {
  auto c = std::make_shared<kmsdk::media_connection_info>(type);
  c->mode = mode;
  return c;
}

TEST(MediaRecords, ConnectionListAsTheApplicationSeesIt) {
  kmsdk::media_connection_list lines;
  // Two audio lines with different modes, so that the result shows which one won. With the custom
  // line and the seven added below the list has 12 entries, of which the first ten are read.
  lines.entries = {mr_line(0, 2), mr_line(1, 1), mr_line(0, 0), mr_line(3, 2)};
  st_custom_codec_info codec{};
  codec.payload_type = 99;
  auto custom = mr_line(3, 1);
  custom->codecs.codecs.push_back(std::make_shared<kmsdk::custom_codec>(codec));
  lines.entries.push_back(custom);
  for (int i = 0; i < 7; ++i) lines.entries.push_back(mr_line(3, 2));  // beyond ten: not read

  kmsdk::media_export_records records;
  kmsdk_media_info_list out{};
  kmsdk::make_session_media_info(lines, records, out);
  ASSERT_EQ(out.audio, &records.audio);
  // Mode 0 turns into direction 3. The first audio line had mode 2, so any other value here would
  // mean that the earlier line was kept.
  EXPECT_EQ(out.audio->direction, 3) << "the later audio line, sendonly";
  ASSERT_EQ(out.video, &records.video);
  EXPECT_EQ(out.video->direction, 2);
  // Entries 0 to 2 are audio or video; 3 to 9 are the seven customs. The two after them fall
  // beyond the ten.
  EXPECT_EQ(out.custom_count, 7) << "ten lines read, three of them audio or video";
  EXPECT_TRUE(mr_all_zero(&out.custom[0], sizeof out.custom[0])) << "a line without codecs keeps its place zero";
  EXPECT_EQ(out.custom[1].direction, 2);
  // The param comes from the line's codec, payload type 99. Slot 1 belongs to the one custom line
  // that has a codec, and its mode 1 gives direction 2.
  EXPECT_EQ(out.custom[1].param, 99);

  auto back = kmsdk::make_media_info_list(&out);
  // A lower bound, because what is tested is the audio and video at the front of the list; they
  // must read back with the directions just written.
  ASSERT_GE(back.size(), 2u);
  EXPECT_EQ(back[0]->direction, 3);
  EXPECT_EQ(back[1]->direction, 2);
}

}  // namespace
