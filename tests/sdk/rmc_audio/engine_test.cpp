// The engine manager and the engine list: sharing by device pair, the audio
// session, device failures, playout bookkeeping, receive codecs, a failing
// engine, route changes and the error fan-out.
#include <gtest/gtest.h>

#include "audiosvc/audio_session.h"
#include "fake_audio_devices.h"
#include "log_capture.h"
#include "vox/voice_engine.h"
#include "vox_audio_eng.h"

namespace rmc_audio {
namespace {

using fakes::FakeAudioDevices;

// Checks that each test gives back what it took: live engines and interface references must return
// to the counts read in SetUp, and no fake device may stay open. Counts are compared with a
// starting value because they are kept outside the fixture.
class EngineList : public ::testing::Test {
 protected:
  void SetUp() override {
    // The session is shared by the whole process, so state left by an earlier test would otherwise
    // show up in the activity and deactivation checks.
    audiosvc::AudioSession::shared().resetForTesting();
    engines_before_ = vox::knobs::LiveEngines();
    refs_before_ = vox::knobs::InterfaceReferences();
    // Takes a reference on the one shared list, which TearDown gives back.
    list_ = create_eng_list();
  }
  void TearDown() override {
    // The list's reference goes first, so that the counts below are read after its release.
    free_eng_list();
    vox::knobs::ClearFailures();
    EXPECT_EQ(vox::knobs::LiveEngines(), engines_before_);
    EXPECT_EQ(vox::knobs::InterfaceReferences(), refs_before_);
    EXPECT_EQ(devices_.live(), 0);
  }

  kcltest::LogCapture log_;
  FakeAudioDevices devices_;
  vox_eng_list* list_ = nullptr;
  int engines_before_ = 0;
  int refs_before_ = 0;
};

TEST_F(EngineList, DefaultDevicesShareOneManagerAndTheLastReleaseEndsTheSession) {
  rmc_audio_create_info info;
  vox_engine_manager& a = list_->get_engine(info);
  vox_engine_manager& b = list_->get_engine(info);
  EXPECT_EQ(&a, &b);
  EXPECT_EQ(a.ref_cnt_, 2);
  // The reuse is logged with the count before it is raised, hence 1 here while ref_cnt_ is already
  // 2.
  EXPECT_EQ(log_.count("instance being reused ref_cnt_=1"), 1);
  auto& session = audiosvc::AudioSession::shared();
  EXPECT_EQ(session.category(), audiosvc::kAudioSessionCategory_PlayAndRecord);
  EXPECT_TRUE(session.isActive());
  EXPECT_EQ(vox::knobs::LiveEngines(), engines_before_ + 1);

  list_->release_engine(a);
  EXPECT_TRUE(session.isActive());
  EXPECT_EQ(list_->size(), 1u);
  // This is the same manager as a, and its count now falls from 1 to 0. The manager leaves the
  // list and its engine is destroyed, so neither reference may be used after this line.
  list_->release_engine(b);
  EXPECT_FALSE(session.isActive());
  EXPECT_EQ(session.deactivations(), 1);
  EXPECT_EQ(list_->size(), 0u);
  EXPECT_EQ(vox::knobs::LiveEngines(), engines_before_);
  EXPECT_EQ(session.listenerCount(), 0);
}

// Every call takes the shared engine (a ringing one and one declined at
// once too): the engine opens its pair as it starts and a later sharer
// leaves the pair of a call in progress alone.
TEST_F(EngineList, ThePairIsOpenedOnceWhateverTheSharers) {
  devices_.setDevices({{"null", kDeviceInput, true}, {"memory:shared_pair", kDeviceOutput, true}});
  const int before = vox::knobs::DeviceOpenings();
  rmc_audio_create_info info;
  vox_engine_manager& call = list_->get_engine(info);
  EXPECT_EQ(vox::knobs::DeviceOpenings(), before + 1);
  // Each turn takes the count from 1 to 2 and back to 1. It never reaches 0 while the call holds
  // its reference, so the engine is neither ended nor opened again.
  for (int other = 0; other < 5; ++other) list_->release_engine(list_->get_engine(info));
  EXPECT_EQ(vox::knobs::DeviceOpenings(), before + 1);
  list_->release_engine(call);
}

TEST_F(EngineList, AnotherPairsEngineKeepsTheSessionActive) {
  devices_.setDevices({{"null", kDeviceInput, true}, {"null", kDeviceOutput, true}, {"memory:other", kDeviceOutput, false}});
  rmc_audio_create_info plain;
  rmc_audio_create_info other;
  other.rendering_mask = 3;
  // The number is an index into the list set above, so 2 opens "memory:other". The third field of
  // an entry marks a default device, and the plain request uses those.
  other.rendering_device = devices_.open(2);
  vox_engine_manager& a = list_->get_engine(plain);
  vox_engine_manager& b = list_->get_engine(other);
  EXPECT_NE(&a, &b);
  // Releasing this manager's last reference destroys only its own engine. The session belongs to
  // the list as a whole and stays active until no manager is left.
  list_->release_engine(a);
  EXPECT_TRUE(audiosvc::AudioSession::shared().isActive());
  list_->release_engine(b);
  EXPECT_FALSE(audiosvc::AudioSession::shared().isActive());
  // A device opened by the test remains the test's to destroy, and TearDown expects none to be
  // live.
  devices_.destroy(other.rendering_device);
}

TEST_F(EngineList, NamesThatDifferAfterTheTabAreTwoPairs) {
  devices_.setDevices({{"null", kDeviceInput, true},
                       {"null", kDeviceOutput, true},
                       {"memory:x\t1", kDeviceOutput, false},
                       {"memory:x\t2", kDeviceOutput, false},
                       {"memory:x\t1", kDeviceOutput, false}});
  // Entries 2 and 4 carry the same name and entry 3 differs only after the tab. The first and
  // third requests must therefore meet in one manager, although their device handles are
  // different.
  rmc_audio_create_info one, two, again;
  one.rendering_mask = two.rendering_mask = again.rendering_mask = 3;
  one.rendering_device = devices_.open(2);
  two.rendering_device = devices_.open(3);
  again.rendering_device = devices_.open(4);
  vox_engine_manager& a = list_->get_engine(one);
  vox_engine_manager& b = list_->get_engine(two);
  vox_engine_manager& c = list_->get_engine(again);
  EXPECT_NE(&a, &b);
  EXPECT_EQ(&a, &c);
  // The number after the tab becomes the rendering source, 1 and 2 here, while the device name is
  // kept whole with its tab.
  EXPECT_EQ(a.rendering_source(), 1);
  EXPECT_EQ(b.rendering_source(), 2);
  EXPECT_EQ(a.rendering_device(), "memory:x\t1");
  list_->release_engine(a);
  list_->release_engine(b);
  list_->release_engine(c);
  for (auto* h : {one.rendering_device, two.rendering_device, again.rendering_device}) devices_.destroy(h);
}

// Each case makes get_engine throw at a different point: with no devices at all, with devices of
// which none is a default, and with default devices whose creation fails. Whatever the point, no
// manager may be listed, no engine left alive and no session active.
TEST_F(EngineList, DeviceFailuresMakeNothing) {
  struct Case {
    const char* name;
    std::vector<FakeAudioDevices::Device> devices;
    bool failCreate;
    const char* text;
  };
  const Case cases[] = {
      {"no device", {}, false, "Unable to create the device by type"},
      {"no default", {{"null", kDeviceInput, false}, {"null", kDeviceOutput, false}}, false,
       "Unable to create the device by type"},
      {"create fails", {{"null", kDeviceInput, true}, {"null", kDeviceOutput, true}}, true,
       "Unable to create the audio device service"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    devices_.setDevices(c.devices);
    devices_.failCreate = c.failCreate;
    rmc_audio_create_info info;
    try {
      list_->get_engine(info);
      // Reached only when get_engine returned normally; ADD_FAILURE records the fault without
      // throwing, so the remaining cases still run.
      ADD_FAILURE() << "no exception";
    } catch (const kcl::exception& e) {
      EXPECT_STREQ(e.what(), c.text);
    }
    EXPECT_EQ(list_->size(), 0u);
    EXPECT_EQ(vox::knobs::LiveEngines(), engines_before_);
    EXPECT_FALSE(audiosvc::AudioSession::shared().isActive());
  }
  devices_.failCreate = false;
}

TEST_F(EngineList, ReleasingAnUnknownManagerRaises) {
  rmc_audio_create_info info;
  // Built directly and so never entered in the list, which is empty at this point. The release has
  // to raise instead of lowering the count of a manager the list does not own.
  vox_engine_manager stray("null", "null", 0, 0, info);
  EXPECT_THROW(list_->release_engine(stray), kcl::exception);
  EXPECT_TRUE(log_.contains("list is empty"));
}

TEST_F(EngineList, FreeingTheLastReferenceDestroysEveryManager) {
  vox_eng_list* extra = create_eng_list();
  // A second creation returns the existing list and only adds a reference, so the first free below
  // leaves the list and its engine alone.
  EXPECT_EQ(extra, list_);
  rmc_audio_create_info info;
  list_->get_engine(info);
  free_eng_list();
  EXPECT_EQ(vox::knobs::LiveEngines(), engines_before_ + 1);  // still referenced
  // Every reference given back (the component's set-up ones too): the list
  // goes with the manager it still holds, and the session with it.
  for (int refs = list_->ref_count; refs > 0; --refs) free_eng_list();
  // The loop copied the reference count before its first free, because the last free destroys the
  // list that the count is read from.
  EXPECT_EQ(current_eng_list(), nullptr);
  EXPECT_EQ(vox::knobs::LiveEngines(), engines_before_);
  EXPECT_FALSE(audiosvc::AudioSession::shared().isActive());
  // TearDown frees a reference of its own, so the test must leave a list behind. The new one
  // starts without managers.
  list_ = create_eng_list();
  EXPECT_EQ(list_->size(), 0u);
}

// Builds managers directly, without the list, so each one's life is the test's own scope. Failures
// set through the knobs outlast a manager and are cleared after each test.
class Manager : public ::testing::Test {
 protected:
  void TearDown() override { vox::knobs::ClearFailures(); }
  kcltest::LogCapture log_;
  FakeAudioDevices devices_;
  rmc_audio_create_info info_;
};

TEST_F(Manager, PlayoutIsCountedOncePerChannel) {
  vox_engine_manager m("null", "null", 0, 0, info_);
  VoxVEBase* base = VoxVEBase::GetInterface(m.engine());
  const int ch = base->CreateChannel();
  ASSERT_TRUE(m.start_playout(ch));
  // A second start must not reach the engine, which would now refuse it.
  vox::knobs::FailOperation("StartPlayout", 0);
  EXPECT_TRUE(m.start_playout(ch));
  EXPECT_EQ(log_.count("already started=[" + std::to_string(ch) + "]"), 1);
  vox::knobs::ClearFailures();
  EXPECT_TRUE(m.stop_playout(ch));
  // The first stop removed the channel from the bookkeeping, so a second one is a caller's error
  // and raises instead of reaching the engine.
  EXPECT_THROW(m.stop_playout(ch), kcl::exception);
  EXPECT_TRUE(log_.contains("not started=[" + std::to_string(ch) + "]"));
  // The channel and the interface are given back while the manager, and with it the engine, still
  // exists.
  base->DeleteChannel(ch);
  base->Release();
}

// Fills every slot with the same valid codec, whatever the count, so that a refusal can come only
// from the failure a test sets up. The count is stored as given and may exceed the 32 entries that
// are applied.
rmc_audio_codec_list pcmu_list(int count) {
  rmc_audio_codec_list list;
  list.numCodecs = count;
  for (auto& c : list.codecs) {
    c.pltype = 0;
    std::strcpy(c.plname, "PCMU");
    c.plfreq = 8000;
    c.pacsize = 160;
    c.channels = 1;
    c.rate = 64000;
  }
  return list;
}

// An update stops at the first refused codec. With 5 codecs and a failure after 2 calls, indexes 0
// and 1 are applied, index 2 is refused and the result is false. An empty list is logged as
// invalid yet answers true, and 40 codecs are cut to 32.
TEST_F(Manager, ReceiveCodecUpdates) {
  struct Case {
    const char* name;
    int count;
    int failAfter;  // -1: no failure
    bool result;
    int applied;
  };
  const Case cases[] = {
      {"none", 0, -1, true, 0},
      {"third refused", 5, 2, false, 2},
      {"above 32 clamped", 40, -1, true, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The log runs on through all cases, so each case counts only the lines added since this
    // point.
    const int applied_before = log_.count("VoxVE_SetRecPayloadType called");
    const int invalid_before = log_.count("invalid numCodecs=0");
    vox_engine_manager m("null", "null", 0, 0, info_);
    VoxVEBase* base = VoxVEBase::GetInterface(m.engine());
    const int ch = base->CreateChannel();
    ASSERT_TRUE(m.start_playout(ch));
    if (c.failAfter >= 0) vox::knobs::FailOperation("SetRecPayloadType", c.failAfter);
    const auto list = pcmu_list(c.count);
    EXPECT_EQ(m.update_recv_codec(ch, &list), c.result);
    // Cleared before the clean-up so that the failure set for this case cannot carry over into the
    // next.
    vox::knobs::ClearFailures();
    EXPECT_EQ(log_.count("VoxVE_SetRecPayloadType called") - applied_before, c.applied);
    // Playout must be running after the update in every case, the refused one included.
    EXPECT_TRUE(m.play_out_started(ch));
    EXPECT_EQ(log_.count("VoxVE_StartPlayout failed"), 0);
    if (c.count == 0) {
      EXPECT_EQ(log_.count("invalid numCodecs=0") - invalid_before, 1);
    }
    if (!c.result) {
      EXPECT_EQ(log_.count("VoxVE_SetRecPayloadType failed ch=" + std::to_string(ch) + ", idx=2"), 1);
    }
    m.stop_playout(ch);
    base->DeleteChannel(ch);
    base->Release();
  }
}

TEST_F(Manager, AFailingInitIsTerminatedOnce) {
  const int refs = vox::knobs::InterfaceReferences();
  const int engines = vox::knobs::LiveEngines();
  vox::knobs::FailOperation("Init", 0);
  {
    // A failed Init does not throw: the manager exists but is already terminated and listens to no
    // session. The inner scope runs its destructor before the counts below are read.
    vox_engine_manager m("null", "null", 0, 0, info_);
    EXPECT_TRUE(m.terminated());
    EXPECT_EQ(log_.count("] init failed"), 1);
    EXPECT_EQ(audiosvc::AudioSession::shared().listenerCount(), 0);
  }
  // Termination logs one line if it succeeds and another if it fails. Their sum must be 1, which
  // shows that the destructor did not terminate the engine a second time.
  EXPECT_EQ(log_.count("VoxVE_Terminate done") + log_.count("] failed error="), 1);
  EXPECT_EQ(vox::knobs::InterfaceReferences(), refs);
  EXPECT_EQ(vox::knobs::LiveEngines(), engines);
}

TEST_F(Manager, TheTraceFileFollowsTheSettings) {
  kcltest::ScopedPrefs prefs({{"EnableDetailedVoxLogs", fnd::Value(1)}, {"Logs_TimeStampFileName", fnd::Value(0)}});
  vox_engine_manager m("null", "null", 0, 0, info_);
  // Joining an empty path adds the trailing separator, so the expected text is the folder, the
  // separator and the plain file name, without a time stamp.
  EXPECT_TRUE(log_.contains("Creating vox log file " + (log_.folder() / "").string() + "vox_voice.log"));
}

TEST_F(Manager, ARouteChangeResetsEveryEngine) {
  vox_engine_manager a("null", "null", 0, 0, info_);
  vox_engine_manager b("memory:route_b", "null", 0, 0, info_);
  // The next two resets fail; a route change must use both of them up.
  vox::knobs::FailOperation("ResetAudioDevice", 0, kVoxErrInjected, 2);
  audiosvc::AudioSession::shared().firePropertyChangeForTesting(audiosvc::kAudioSessionProperty_AudioRouteChange);
  EXPECT_EQ(log_.count("route change detected"), 2);
  // Had the route change missed one engine, a failure would be left over and one of these two
  // resets would meet it and log the line counted below.
  a.reset_devices(info_);
  b.reset_devices(info_);
  EXPECT_EQ(log_.count("VoxVE_ResetSoundDevice failed"), 0);
}

// The echo control is told the route in use: the loudspeaker while the
// speaker override is on, the earpiece otherwise; the override moves the
// sound without reopening the devices.
TEST_F(Manager, TheEngineFollowsTheSpeakerOverride) {
  auto& session = audiosvc::AudioSession::shared();
  // The override lives in the shared session, so it is set before the manager is built to give the
  // engine a known starting route.
  session.setSpeakerOverride(false);
  vox_engine_manager m("null", "null", 0, 0, info_);
  VoxVEHardware* hw = VoxVEHardware::GetInterface(m.engine());
  auto loudspeaker = [&] {
    bool on = false;
    EXPECT_EQ(hw->GetLoudspeakerStatus(on), 0);
    return on;
  };
  EXPECT_FALSE(loudspeaker());
  // Works as a tripwire: the single failure stays armed until some reset uses it up, which the
  // last check relies on.
  vox::knobs::FailOperation("ResetAudioDevice", 0, kVoxErrInjected, 1);
  session.setSpeakerOverride(true);
  EXPECT_TRUE(loudspeaker());
  session.setSpeakerOverride(false);
  EXPECT_FALSE(loudspeaker());
  // The failure set up is still there: no reset used it.
  EXPECT_EQ(hw->ResetAudioDevice(), -1);
  hw->Release();
}

// Collects errors through a static function, with the sink itself passed as the context. One
// function can then serve several registrations that differ only in context.
struct ErrorSink {
  std::vector<std::pair<int, int>> got;
  static void fn(int error, int channel, void* context) {
    static_cast<ErrorSink*>(context)->got.emplace_back(error, channel);
  }
};

TEST_F(Manager, EngineErrorsReachEveryRegistrationUntilRemoved) {
  vox_engine_manager m("null", "null", 0, 0, info_);
  ErrorSink one, two;
  auto* r1 = m.add_error_callback(ErrorSink::fn, &one);
  m.add_error_callback(ErrorSink::fn, &two);
  m.CallbackOnError(8082, 3);
  // Removal goes by the handle that add_error_callback returned, not by the function, which both
  // registrations share. The second sink therefore still gets the next error.
  m.remove_error_callback(r1);
  m.CallbackOnError(8009, -1);
  EXPECT_EQ(one.got, (std::vector<std::pair<int, int>>{{8082, 3}}));
  EXPECT_EQ(two.got, (std::vector<std::pair<int, int>>{{8082, 3}, {8009, -1}}));
  EXPECT_TRUE(log_.contains("error=8009, channel=-1"));
}

}  // namespace
}  // namespace rmc_audio
