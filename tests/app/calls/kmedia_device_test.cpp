/*
 * Builds native audio and camera records, wraps them in device objects and checks what comes back,
 * both through the accessors and in the flat struct made for the native side. The list tests
 * filter the same objects by type bits into a fixed array. The remaining tests cover identities,
 * counted strings in two encodings and the Cookie header of a request. Text in the native structs
 * is a length and a bare pointer, so it is read back through one small helper. The tests share no
 * state, so they can run in any order.
 */
#include "calls/kmedia_device.h"

#include <gtest/gtest.h>

#include "calls/kmedia_additions.h"
#include "calls/kmedia_identity.h"
#include "kmsdk_recorder.h"

namespace {

using calls::KMediaDevice;
using calls::KMediaDeviceAudio;
using calls::KMediaDeviceVideo;
using kmsdk_recorder::audioDeviceInfo;
using kmsdk_recorder::videoDeviceInfo;

// The record passed in is usually a temporary that is gone after the caller's statement, so a
// device that kept only its address would fail in the reads that follow.
std::shared_ptr<KMediaDeviceAudio> makeAudioDevice(const kmdm_audio_device_info& info) {
  return KMediaDeviceAudio::initWithNativeHandle(&info);
}

std::shared_ptr<KMediaDeviceVideo> makeVideoDevice(const kmdm_video_capt_device_info& info) {
  return KMediaDeviceVideo::initWithNativeHandle(&info);
}

// Copies by count because the bytes need no terminator. A null pointer reads as empty text, so
// tests that must tell null from empty look at the fields themselves.
std::string podText(const tag_pod_string& pod) { return pod.chars ? std::string(pod.chars, pod.length) : ""; }

TEST(KMediaDeviceAudio, SplitsItsNameAtOneTabIntoIdAndSource) {
  struct Case {
    const char* name;
    const char* id;
    int source;
    const char* mediaId;
  };
  // Exactly one tab splits the name. With two, as in "a\tb\tc", the whole name stays the id and
  // the source is 0. A source that is no number, as in "mic\tx", also reads as 0. The media id is
  // rebuilt as id, tab and source, so it can differ from the original name: "iphone" comes back as
  // "iphone\t0".
  const Case cases[] = {
      {"iphone\t2", "iphone", 2, "iphone\t2"},
      {"iphone", "iphone", 0, "iphone\t0"},
      {"a\tb\tc", "a\tb\tc", 0, "a\tb\tc\t0"},
      {"mic\tx", "mic", 0, "mic\t0"},
      {"", "", 0, "\t0"},
  };
  for (const auto& c : cases) {
    auto device = makeAudioDevice(audioDeviceInfo(kmdm_device_input, c.name, 1, "model-7"));
    ASSERT_TRUE(device);
    EXPECT_EQ(device->deviceUID(), c.id) << c.name;
    EXPECT_EQ(device->source(), c.source) << c.name;
    EXPECT_EQ(device->deviceModelUID(), "model-7");
    const kmsdk_media_device_info info = device->mediaDeviceInfo();
    EXPECT_EQ(info.type, 3);
    EXPECT_EQ(podText(info.device_id), c.mediaId) << c.name;
    EXPECT_EQ(info.render.kind, 0);
    EXPECT_EQ(info.settings.length, 0u);
  }
}

TEST(KMediaDeviceAudio, TypeAndDefaultFollowTheRecord) {
  // The last arguments, 1 and 2, are both nonzero, so a plain nonzero check would make both
  // devices the default. Only a test of the lowest bit separates them.
  auto input = makeAudioDevice(audioDeviceInfo(kmdm_device_input, "in", 1));
  auto output = makeAudioDevice(audioDeviceInfo(kmdm_device_output, "out", 2));
  EXPECT_EQ(input->type(), KMediaDevice::kTypeAudio | KMediaDevice::kTypeAudioInput);
  EXPECT_EQ(output->type(), KMediaDevice::kTypeAudio | KMediaDevice::kTypeAudioOutput);
  EXPECT_TRUE(input->isDefault());
  EXPECT_FALSE(output->isDefault());  // bit 0 clear
  // A null record yields a null device, so callers have to check the result before using it.
  EXPECT_EQ(KMediaDeviceAudio::initWithNativeHandle(nullptr), nullptr);
}

TEST(KMediaDeviceAudio, ANameFillingTheWholeFieldIsReadWithinIt) {
  // The rest of the record is zeroed, so only the two text fields are unterminated. A read that
  // relied on a terminator would run on into whatever follows the field, and the exact sizes below
  // would not hold.
  kmdm_audio_device_info info{};
  std::memset(info.name, 'x', sizeof info.name);  // no terminator at all
  std::memset(info.pname, 'y', sizeof info.pname);
  auto device = KMediaDeviceAudio::initWithNativeHandle(&info);
  EXPECT_EQ(device->deviceUID().size(), sizeof info.name);
  EXPECT_EQ(device->deviceModelUID().size(), sizeof info.pname);
}

TEST(KMediaDeviceVideo, TakesTheUniqueIdAndTheDisplayName) {
  auto camera = makeVideoDevice(videoDeviceInfo(1, "cam-back", "Back Camera"));
  EXPECT_EQ(camera->deviceUID(), "cam-back");
  EXPECT_EQ(camera->displayName(), "Back Camera");
  EXPECT_EQ(camera->type(), KMediaDevice::kTypeVideo);
  EXPECT_TRUE(camera->isDefault());
  EXPECT_EQ(podText(camera->mediaDeviceInfo().device_id), "cam-back");
  // Cameras carry the same struct type, 3, as the audio devices above, so this field does not tell
  // the two kinds apart.
  EXPECT_EQ(camera->mediaDeviceInfo().type, 3);
  EXPECT_EQ(KMediaDeviceVideo::initWithNativeHandle(nullptr), nullptr);
}

TEST(KMediaDevice, EqualDevicesHashAlikeAndDescribeThemselves) {
  auto a = makeAudioDevice(audioDeviceInfo(kmdm_device_input, "mic\t1"));
  auto b = makeAudioDevice(audioDeviceInfo(kmdm_device_input, "mic\t1"));
  a->setDisplayName("Microphone");
  b->setDisplayName("Microphone");
  EXPECT_TRUE(a->isEqual(*b));
  EXPECT_EQ(a->hash(), b->hash());
  // The display name takes part in equality: renaming one of two equal devices is enough to make
  // them differ.
  b->setDisplayName("Other");
  EXPECT_FALSE(a->isEqual(*b));
  // The camera's id matches the id part of "mic\t1", yet the two do not compare equal.
  auto camera = makeVideoDevice(videoDeviceInfo(0, "mic", ""));
  EXPECT_FALSE(a->isEqual(*camera));
  EXPECT_NE(a->description().find("KMediaDeviceAudio: 0x"), std::string::npos);
  // The record was made without flags, so this expects the recorder's default flags to mark the
  // device as default.
  EXPECT_NE(a->description().find("\"Microphone\" isDefault:1>"), std::string::npos);
}

TEST(MediaDeviceList, TakesTheDevicesOfTheMaskInOrderUpToTen) {
  auto input = makeAudioDevice(audioDeviceInfo(kmdm_device_input, "in\t0"));
  auto output = makeAudioDevice(audioDeviceInfo(kmdm_device_output, "out\t1"));
  auto camera = makeVideoDevice(videoDeviceInfo(0, "cam", "Camera"));
  const calls::KMediaDeviceList three{input, output, camera};
  const auto outputs = calls::mediaDeviceListForDevicesOfType(three, KMediaDevice::kTypeAudioOutput);
  ASSERT_EQ(outputs.count, 1);
  EXPECT_EQ(podText(outputs.devices[0].device_id), "out\t1");
  EXPECT_EQ(calls::audioInputDeviceInfoList(three).count, 1);
  EXPECT_EQ(calls::videoCaptureInfoList(three).count, 1);
  // Input and output devices both carry the general audio bit beside their direction bit, so this
  // mask takes two devices while the output mask above takes one.
  EXPECT_EQ(calls::mediaDeviceListForDevicesOfType(three, KMediaDevice::kTypeAudio).count, 2);

  calls::KMediaDeviceList eleven;
  for (int i = 0; i < 11; ++i) {
    // All eleven share the id "o" and differ only in source, so a list that merged devices by id
    // would come out short.
    eleven.push_back(makeAudioDevice(audioDeviceInfo(kmdm_device_output, "o\t" + std::to_string(i))));
  }
  const auto ten = calls::audioOutputDeviceInfoList(eleven);
  ASSERT_EQ(ten.count, 10);
  // Index 9 holds the tenth device, which shows that the list keeps the first ten in order and
  // drops the one with source 10.
  EXPECT_EQ(podText(ten.devices[9].device_id), "o\t9");
}

TEST(KMediaIdentity, DisplaysTextIdsAndComparesByRawId) {
  // Only the address of this variable matters. It serves as a raw handle and is handed back
  // unchanged.
  int session = 0;
  auto call = calls::KMediaIdentity::identityWithIdentifier(static_cast<const void*>(&session));
  auto user = calls::KMediaIdentity::identityWithIdentifier(std::string("bob"));
  // A handle has no text to show, so a fixed label stands in for it.
  EXPECT_EQ(call->displayID(), "An Id");
  EXPECT_EQ(user->displayID(), "bob");
  EXPECT_EQ(call->handleIdentifier(), &session);
  EXPECT_TRUE(user->isEqual(*calls::KMediaIdentity::identityWithIdentifier(std::string("bob"))));
  EXPECT_FALSE(user->isEqual(*call));
  // Two null identities count as equal, and a null never equals a real one, so callers can compare
  // without checking first.
  EXPECT_TRUE(calls::identitiesEqual(nullptr, nullptr));
  EXPECT_FALSE(calls::identitiesEqual(user, nullptr));
  EXPECT_NE(user->description().find(" bob>"), std::string::npos);
}

TEST(KPODString, ConvertsToUtf8OrLatin1AndFailsToTheEmptyText) {
  const auto utf8 = calls::kPODString("K\xC3\xA9y");
  EXPECT_EQ(podText(utf8.pod()), "K\xC3\xA9y");
  // The accented letter takes two bytes in UTF-8 and one in Latin-1, so the length drops from 4 to
  // 3.
  const auto latin = calls::kPODStringUsingEncoding("K\xC3\xA9y", calls::KPODEncoding::Latin1);
  EXPECT_EQ(podText(latin.pod()), "K\xE9y");
  // The euro sign has no Latin-1 form; malformed UTF-8 converts to nothing.
  for (const char* bad : {"\xE2\x82\xAC", "\xC3"}) {
    const auto failed = calls::kPODStringUsingEncoding(bad, calls::KPODEncoding::Latin1);
    EXPECT_FALSE(failed.converted());
    EXPECT_EQ(failed.pod().length, 0u);
    EXPECT_EQ(failed.pod().chars, nullptr);
  }
  // Empty input also gives a null pointer, so the pointer alone does not reveal a failed
  // conversion.
  EXPECT_EQ(calls::kPODString("").pod().chars, nullptr);
}

TEST(KPODString, ReadsExactlyTheCountedBytes) {
  // The trailing 'z' lies beyond the count of 3 and must not show up in the result. There is no
  // terminator to stop a longer read.
  const char bytes[] = {'a', 'b', '\xE9', 'z'};
  const tag_pod_string pod{3, bytes};
  EXPECT_EQ(calls::stringWithKPODString(pod, calls::KPODEncoding::Latin1), "ab\xC3\xA9");
  // In UTF-8 the byte E9 opens a three-byte sequence, but the count ends right after it.
  EXPECT_EQ(calls::stringWithKPODString(pod), std::nullopt);  // not UTF-8
  EXPECT_EQ(calls::stringWithKPODString(tag_pod_string{2, bytes}), "ab");
  // A null pointer wins over the count: the result is empty text, not a failure, and no bytes are
  // read.
  EXPECT_EQ(calls::stringWithKPODString(tag_pod_string{5, nullptr}), "");
}

TEST(VoiceCookieHeader, IsAddedOnlyWithBothCookies) {
  struct Case {
    fnd::Dict credentials;
    std::optional<std::string> header;
  };
  const Case cases[] = {
      {fnd::Dict{{"kCookie", "k1"}, {"tCookie", "t1"}}, "K=k1; T=t1"},
      {fnd::Dict{{"kCookie", "k1"}}, std::nullopt},
      {fnd::Dict{{"tCookie", "t1"}}, std::nullopt},
      {fnd::Dict{{"kCookie", "k1"}, {"tCookie", 7}}, std::nullopt},  // only texts count
      {fnd::Dict{}, std::nullopt},
  };
  for (const auto& c : cases) {
    fnd::HttpRequest request;
    // Headers are a list of pairs, so one name can occur twice. The existing entry shows whether
    // the call appends or replaces.
    request.headers.emplace_back("Cookie", "old=1");
    calls::configureKorviMediaCookiesFromDictionary(request, c.credentials);
    // Cookie handling is switched off in every case, even when no header is added.
    EXPECT_FALSE(request.handleCookies);
    if (c.header) {
      ASSERT_EQ(request.headers.size(), 2u);
      EXPECT_EQ(request.headers[1].second, *c.header);  // added, the old one kept
    } else {
      EXPECT_EQ(request.headers.size(), 1u);
    }
  }
}

}  // namespace
