// Picture-format maps, camera lookup and rotation, the audio device choice
// and the peer's client version.
#include <gtest/gtest.h>

#include "fake_media_devices.h"
#include "fake_video_devices.h"
#include "kmsdk/helpers.h"

namespace {

// Values 0 to 11 map to 1 to 12 and back, so 0 becomes 1 and 11 becomes 12. Zero is left free to
// mean no match in the forward direction.
TEST(Helpers, PixelFormatMaps) {
  for (unsigned f = 0; f <= 11; ++f) {
    EXPECT_EQ(kmsdk::to_rmc_pixel_format(f), static_cast<int>(f + 1));
    EXPECT_EQ(kmsdk::from_rmc_pixel_format(kmsdk::to_rmc_pixel_format(f) + 0u), f == 0 ? 0u : f);
  }
  EXPECT_EQ(kmsdk::to_rmc_pixel_format(12), 0);
  EXPECT_EQ(kmsdk::from_rmc_pixel_format(1), 0u);
  // Going back, an out-of-range 13 yields 0, the same result as a valid 1, so a caller cannot tell
  // the two apart by the result.
  EXPECT_EQ(kmsdk::from_rmc_pixel_format(13), 0u);
}

TEST(Helpers, PeerVersion) {
  struct row {
    const char* agent;
    bool old;
  };
  // Old means below 1.4, with major compared first: 0.9 is old although its minor exceeds 4. An
  // agent with no version, or with a major but no minor, also counts as old.
  const row rows[] = {{"Messenger/10 Korvi Voice,1.3", true}, {"Messenger/10 Korvi Voice,1.4", false},
                      {"Korvi Voice,2.0", false},            {"Messenger/10", true},
                      {"", true},                            {"Korvi Voice,", true},
                      {"Korvi Voice,1", true},               {"Korvi Voice,0.9", true}};
  for (const auto& r : rows) EXPECT_EQ(kmsdk::is_old_peer_version(r.agent), r.old) << r.agent;
  int major = -1;
  int minor = -1;
  // The version is found in the middle of the string, and the text after the minor does not
  // disturb it. Starting from -1 shows that both outputs are written.
  kmsdk::parse_peer_version(major, minor, "x Korvi Voice,1.3 y");
  EXPECT_EQ(major, 1);
  EXPECT_EQ(minor, 3);
}

TEST(Helpers, CustomParamIsFoundByExactNameInTheContents) {
  // Each entry is a name and a value, each given as a length and a pointer. The first name is
  // empty with a null pointer, and a search for the empty name must still match it.
  tag_st_pair entries[] = {{{0, nullptr}, {1, "e"}}, {{9, "korvi+xml"}, {3, "abc"}}};
  st_custom_params custom{};
  custom.contents = {2, sizeof(tag_st_pair), entries};
  EXPECT_EQ(kmsdk::find_custom_param("korvi+xml", custom), &entries[1]);
  EXPECT_EQ(kmsdk::find_custom_param("", custom), &entries[0]);
  EXPECT_EQ(kmsdk::find_custom_param("korvi", custom), nullptr);
  custom.headers = custom.contents;
  custom.contents = {};
  EXPECT_EQ(kmsdk::find_custom_param("korvi+xml", custom), nullptr) << "only the contents are searched";
}

TEST(Helpers, CameraByNameAndRotation) {
  fakes::FakeMediaDevices devices;
  kmsdk::media_device_info info;
  info.device_type = 3;
  info.device_id = "cam-b";
  // The inner handler checks the message and rethrows, because the macro itself checks only the
  // exception's type.
  EXPECT_THROW(
      {
        try {
          kmsdk::create_kmdm_video_device(info);
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "No video devices found");
          throw;
        }
      },
      std::runtime_error);

  // The wanted camera is second, so the search has to go past cam-a to reach it.
  devices.setCameras({"cam-a", "cam-b"});
  // The rotation travels in the device name as degrees and arrives as quarter turns: 270 / 90 = 3.
  info.device_name = "rotation:270";
  {
    auto d = kmsdk::create_kmdm_video_device(info);
    ASSERT_TRUE(d);
    EXPECT_EQ(devices.capture_device_name(d->handle()), "cam-b");
    EXPECT_EQ(devices.rotation(), 3);
    EXPECT_EQ(devices.liveCameras(), 1) << "the camera tried first was given back";
  }
  EXPECT_EQ(devices.liveCameras(), 0);

  info.device_name = "rotation:45";
  info.device_type = 2;
  // The returned device is dropped at once, so only the rotation left from the previous camera
  // remains to be checked.
  kmsdk::create_kmdm_video_device(info);
  EXPECT_EQ(devices.rotation(), 3) << "an unknown rotation changes nothing";

  info.device_type = 3;
  info.device_id = "cam-z";
  try {
    kmsdk::create_kmdm_video_device(info);
    ADD_FAILURE() << "an unknown camera was found";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Unable to find the device");
  }
  EXPECT_EQ(devices.liveCameras(), 0);
}

// A camera goes back to the devices that made it, even when others were
// installed before it is released: the session layer's devices keep theirs,
// and the default ones pass a handle's name and release to the capture
// devices it came from.
TEST(Helpers, CameraIsReleasedByTheDevicesThatMadeIt) {
  {
    fakes::FakeMediaDevices first;
    first.setCameras({"cam-a"});
    auto camera = std::make_unique<kmdm::video::device>(0);
    fakes::FakeMediaDevices second;
    second.setCameras({"cam-b"});
    // The reset must come while the second devices are installed; otherwise the release would not
    // show which devices it goes to.
    camera.reset();
    EXPECT_EQ(first.liveCameras(), 0);
    EXPECT_EQ(second.liveCameras(), 0);
  }

  fakes::FakeVideoDevices first;
  first.setCameras({{"cam-a", "Camera A"}});
  kmsdk::media_devices& defaults = kmsdk::current_media_devices();
  // This is a raw handle, so it has to be given back through destroy_capture_device.
  tag_service_handle* camera = defaults.create_capture_device(0);
  ASSERT_NE(camera, nullptr);
  fakes::FakeVideoDevices second;
  second.setCameras({{"cam-b", "Camera B"}});
  EXPECT_EQ(defaults.capture_device_name(camera), "cam-a");
  defaults.destroy_capture_device(camera);
  EXPECT_EQ(first.live(), 0);
  EXPECT_EQ(second.strays(), 0) << "a camera of other devices given to the ones installed now";

  tag_service_handle* later = defaults.create_capture_device(0);
  EXPECT_EQ(defaults.capture_device_name(later), "cam-b") << "a new camera comes from the devices installed now";
  defaults.destroy_capture_device(later);
  EXPECT_EQ(second.live(), 0);
}

TEST(Helpers, AudioDeviceChoice) {
  fakes::FakeMediaDevices devices;
  EXPECT_EQ(kmsdk::find_audio_device_name("", false), "");
  // The second field separates outputs (1) from the microphone (0), matching the false and true
  // arguments. Among outputs the highest third field wins, here C with 2; an unknown name falls
  // back to that same choice.
  devices.setAudioDevices({{"A", 1, 0}, {"B", 1, 1}, {"C", 1, 2}, {"mic", 0, 0}});
  EXPECT_EQ(kmsdk::find_audio_device_name("", false), "C");
  EXPECT_EQ(kmsdk::find_audio_device_name("A", false), "A");
  EXPECT_EQ(kmsdk::find_audio_device_name("nope", false), "C");
  EXPECT_EQ(kmsdk::find_audio_device_name("", true), "mic");
  devices.setAudioDevices({{"A", 1, 0}, {"B", 1, 1}});
  EXPECT_EQ(kmsdk::find_audio_device_name("", false), "B");
  // On a tie the first device listed is taken.
  devices.setAudioDevices({{"A", 1, 0}, {"B", 1, 0}});
  EXPECT_EQ(kmsdk::find_audio_device_name("", false), "A");
  bool muted = true;
  EXPECT_FALSE(devices.audio_device_mute(1, "A", true)) << "the fake refuses mute";
  EXPECT_FALSE(devices.audio_device_is_muted(1, "A", muted));
}

}  // namespace
