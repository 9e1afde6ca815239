/*
 * Checks how the media controller turns its methods into calls of the native SDK, and native
 * events into notifications, delegate calls and state. A test usually logs in or places a call
 * through the fixture, feeds events in with report, reportStatus or reportState, and compares what
 * the recorder, the delegate and the notes have gathered. The recorder goes on collecting until
 * clearCalls(), so a test interested in later calls clears it after its set-up. The service is
 * torn down on a background thread, so shutdown tests wait in finishShutdown() before checking
 * what that thread did.
 */
#include "calls/kmedia_controller.h"
#include "calls/vl_video_call_view.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "calls/camera_choice.h"
#include "base/session_logger.h"
#include "calls_fixture.h"

#include "fnd/bundle.h"
#include "fnd/paths.h"
#include "ui/device.h"
#include "ui/system_services.h"

namespace {

using calls::KMediaCall;
using calls::KMediaController;
using calls::KMediaIdentity;
using calls_test::CallsFixture;
using calls_test::CountingLoader;
using kmsdk_recorder::audioDeviceInfo;
using kmsdk_recorder::videoDeviceInfo;

// Reads the whole log file anew on each call. A file that cannot be opened gives an empty string.
// The order checks use rfind, so the latest entry counts where a message occurs more than once.
std::string sessionLog() {
  std::ifstream in(base::KMSessionLogger::sharedLogger()->sessionLogFileName());
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class KMediaControllerTest : public CallsFixture {
 protected:
  // Stands in for the user's account: counts how often it is invalidated and keeps the documents
  // handed to it in order of arrival.
  struct CountingAccount : calls::KMediaAccountSlot {
    int invalidated = 0;
    std::vector<std::string> documents;
    void invalidate() override { ++invalidated; }
    void updateWithAccountInformation(const std::string& xml) override { documents.push_back(xml); }
  };

  // Waits (bounded) for the background teardown to post its end.
  void finishShutdown() {
    // The main loop has to be turned here, because the end of the teardown is posted to it from
    // the background. The wait gives up after five seconds without reporting so; the checks after
    // the call have to show it.
    fnd::RunLoop::main().runUntil([&] { return !controller->isShuttingDown(); }, fnd::Ms(5000));
  }
};

TEST_F(KMediaControllerTest, CreatesRegistersAndStartsTheServiceFromTheCredentials) {
  // The display name becomes the last part of the caches path expected below. The override is
  // global to the bundle, which is why the test ends with resetOverrides().
  fnd::Bundle::setInfo("CFBundleDisplayName", "Messenger");
  login();
  ASSERT_EQ(rec().names(), (std::vector<std::string>{"kmsdk_create", "kmsdk_register_callback", "kmsdk_start"}));
  const auto create = rec().callsNamed("kmsdk_create").at(0);
  const std::string caches = (fnd::Paths::caches() / "Messenger").string();
  // Asserted, not just expected, because the lines below index up to texts[7].
  ASSERT_EQ(create.texts.size(), 8u);
  EXPECT_EQ(create.texts[0], "ann");
  EXPECT_EQ(create.texts[1], "ann/res-42");
  EXPECT_EQ(create.texts[2], "ann");
  EXPECT_EQ(create.texts[3], caches);
  EXPECT_EQ(create.texts[4], fnd::Paths::resources().string());
  EXPECT_EQ(create.texts[5], caches);
  // The client version is built from the two bundle versions, joined by a dot.
  EXPECT_EQ(create.texts[6], "messenger-" + fnd::Bundle::info("CFBundleShortVersionString").toString() + "." +
                                 fnd::Bundle::info("CFBundleVersion").toString());
  EXPECT_EQ(create.texts[7], "");
  EXPECT_EQ(create.ints, (std::vector<int64_t>{3, 1, 1, 0, 0}));
  const auto reg = rec().callsNamed("kmsdk_register_callback").at(0);
  EXPECT_EQ(reg.handle, service());
  // The service handle doubles as the context the callback is given.
  EXPECT_EQ(reg.context, service());
  EXPECT_EQ(reg.callback, &calls::KMediaControllerEventCallback);
  const std::string log = sessionLog();
  EXPECT_LT(log.rfind("creating kmsdk"), log.rfind("started sdk"));
  // Searched from the start, since the text must not occur anywhere in the log, not just in the
  // latest entries.
  EXPECT_EQ(log.find("secret-pw"), std::string::npos);
  fnd::Bundle::resetOverrides();
}

TEST_F(KMediaControllerTest, TheRingtonesPathOfTheConfigurationIsTheSoundFolder) {
  // The leading tilde is replaced by the home folder before the path reaches the service.
  controller->setConfiguration(fnd::Dict{{"ringtonesPath", "~/tones"}});
  // A later configuration without the key must leave the path set above in force.
  controller->setConfiguration(fnd::Dict{{"other", 1}});
  login();
  EXPECT_EQ(rec().callsNamed("kmsdk_create").at(0).texts[4], (fnd::Paths::home() / "tones").string());
}

TEST_F(KMediaControllerTest, ACreationFailureLogsAndTheNextCredentialsTryAgain) {
  rec().setCreateFails(true);
  login();
  EXPECT_EQ(service(), nullptr);
  // A failed creation stops the sequence: no callback is registered and nothing is started without
  // a handle.
  EXPECT_EQ(rec().names(), std::vector<std::string>{"kmsdk_create"});
  EXPECT_NE(sessionLog().rfind("Could not initialize SDK"), std::string::npos);
  rec().setCreateFails(false);
  controller->setLoginCredentials(fnd::Dict{{"password", "x"}});  // no user name: no attempt
  EXPECT_EQ(rec().count("kmsdk_create"), 1u);
  login();
  EXPECT_NE(service(), nullptr);
  // Two creations have been tried with a user name, but just the second got as far as the start.
  EXPECT_EQ(rec().count("kmsdk_start"), 1u);
}

TEST_F(KMediaControllerTest, TheChallengeGoesToTheDelegateAndItsAnswerToTheService) {
  // The cookie holds an e with an acute accent as UTF-8, two bytes. The service expects Latin-1,
  // so it must arrive below as the single byte E9.
  delegate->answer = fnd::Dict{{"kCookie", "kv\xC3\xA9"}, {"tCookie", "tv"}, {"crumbHash", "hash-1"}};
  login();
  // The first member is the length in bytes: c, h, E9 and the exclamation mark make four.
  kmsdk_event_text_data challenge{{4, "ch\xE9!"}};  // Latin-1
  report(nullptr, 2, &challenge);
  ASSERT_EQ(delegate->events, std::vector<std::string>{"willCompleteLogin"});
  // The opposite conversion to the cookies: the Latin-1 byte from the service becomes two bytes of
  // UTF-8 for the delegate.
  EXPECT_EQ(delegate->lastCredentials.get("challenge").toString(), "ch\xC3\xA9!");
  const auto replies = rec().callsNamed("kmsdk_challenge_reply");
  ASSERT_EQ(replies.size(), 1u);
  // The fourth text is put together from the first two as a cookie line, and it has to use the
  // converted bytes as well.
  EXPECT_EQ(replies[0].texts, (std::vector<std::string>{"kv\xE9", "tv", "hash-1", "K=kv\xE9; T=tv"}));
  EXPECT_EQ(replies[0].ints, std::vector<int64_t>{2});
}

TEST_F(KMediaControllerTest, AuthenticationResultsPostDropThePasswordAndFail) {
  auto loader = std::make_shared<CountingLoader>();
  controller->setCallRecordLoader(loader);
  login();
  // Success has three effects: the password is dropped from the credentials, the notification goes
  // out, and the record loader is asked for 20 records.
  reportStatus(3, 0);
  EXPECT_FALSE(controller->loginCredentials().contains("password"));
  EXPECT_EQ(notes, std::vector<std::string>{"KMedia Login Was Successful"});
  EXPECT_EQ(loader->limits, std::vector<int>{20});
  reportStatus(3, 1);
  EXPECT_EQ(notes.back(), "KMedia Login Failed");
  // Value 1 posted a notification, whereas 2 goes to the delegate as an error. That is why the
  // number of notes is still two further down.
  reportStatus(3, 2);
  ASSERT_EQ(delegate->errors.size(), 1u);
  EXPECT_EQ(delegate->errors[0]->code(), 3003);
  EXPECT_EQ(delegate->errors[0]->domain(), calls::kKMediaErrorDomain);
  // A value the controller does not know changes nothing: neither the notes nor the errors grow.
  reportStatus(3, 7);
  EXPECT_EQ(notes.size(), 2u);
  EXPECT_EQ(delegate->errors.size(), 1u);
}

TEST_F(KMediaControllerTest, LoggedInTellsTheDelegateWithACopyOfTheCredentials) {
  login();
  // Value 1 of this status does not reach the delegate; value 2 is the one that completes the
  // login.
  reportStatus(1, 1);
  EXPECT_TRUE(delegate->events.empty());
  reportStatus(1, 2);
  ASSERT_EQ(delegate->events, std::vector<std::string>{"didCompleteLogin"});
  EXPECT_EQ(delegate->lastCredentials.get("username").toString(), "ann");
}

TEST_F(KMediaControllerTest, ATokenReplacesThePassword) {
  login();
  // The new credentials hold no password, and the one from login() must not survive beside the
  // token.
  controller->setLoginCredentials(fnd::Dict{{"token", "tok"}});
  EXPECT_FALSE(controller->loginCredentials().contains("password"));
  EXPECT_EQ(controller->loginCredentials().get("token").toString(), "tok");
  EXPECT_EQ(rec().count("kmsdk_create"), 1u);  // a service exists: none made again
}

TEST_F(KMediaControllerTest, AccountInformationGoesToTheAccount) {
  auto account = std::make_shared<CountingAccount>();
  controller->setUserAccount(account);
  login();
  // Ten is the length of the text in bytes. The event carries it, and the account must receive
  // exactly that much.
  kmsdk_event_text_data info{{10, "<billing/>"}};
  report(nullptr, 11, &info);
  EXPECT_EQ(account->documents, std::vector<std::string>{"<billing/>"});
}

TEST_F(KMediaControllerTest, PlacedCallsCarryKindDigitsOfTheCallerIdAndTheirMedia) {
  rec().setAudioDevices({audioDeviceInfo(kmdm_device_input, "iphone\t0")},
                        {audioDeviceInfo(kmdm_device_output, "iphone\t1")});
  login();
  // One way of placing a call: the type asked for, the caller id set before it, and the session
  // kind and caller id the service must then see.
  struct Case {
    int type;
    std::string callerId;
    int64_t kind;
    std::string sentId;
  };
  // Voice and video share session kind 1 and phone has 2; a video call differs by its extra video
  // media. Of the caller id the digits alone are sent, so the plus goes too, and a text without
  // digits becomes empty instead of stopping the call.
  const Case cases[] = {
      {KMediaCall::kTypeVoice, "+1 (408) 555-1212", 1, "14085551212"},
      {KMediaCall::kTypePhone, "no digits", 2, ""},
      {KMediaCall::kTypeVideo, "12", 1, "12"},
  };
  for (const auto& c : cases) {
    controller->setCallerIdNumber(c.callerId);
    // Drops the calls of the pass before, so that at(0) below means the session of this pass.
    rec().clearCalls();
    auto remote = KMediaIdentity::identityWithIdentifier(std::string("bob"));
    auto placed = c.type == KMediaCall::kTypeVideo ? controller->startVideoCallToUserWithIdentity(remote, 0, nullptr)
                  : c.type == KMediaCall::kTypePhone ? controller->startPhoneCallToPhoneIdentity(remote)
                                                     : controller->startPCToPCCallToUserWithIdentity(remote);
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->callType(), c.type);
    EXPECT_EQ(placed->status(), KMediaCall::kStatusUnknown);
    const auto session = rec().callsNamed("kmsdk_create_session").at(0);
    EXPECT_EQ(session.ints, std::vector<int64_t>{c.kind});
    EXPECT_EQ(session.texts[1], c.sentId) << c.callerId;
    EXPECT_EQ(session.texts[2], "bob");
    // The call has to hold the very session handle the service returned, since events for the
    // session are reported with that handle.
    EXPECT_EQ(placed->nativeHandle(), session.session);
    const auto audio = rec().callsNamed("kmsdk_set_audio_media").at(0);
    ASSERT_TRUE(audio.media);
    EXPECT_EQ(audio.media->direction, 4);
    EXPECT_TRUE(audio.media->flag);
    ASSERT_EQ(audio.media->capture.size(), 1u);
    EXPECT_EQ(audio.media->capture[0].id, "iphone\t0");
    EXPECT_EQ(audio.media->render[0].id, "iphone\t1");
    const auto video = rec().callsNamed("kmsdk_set_video_media");
    // Just the video case may set video media; for the others the list of such calls has to be
    // empty.
    if (c.type == KMediaCall::kTypeVideo) {
      ASSERT_EQ(video.size(), 1u);
      EXPECT_EQ(video[0].media->direction, 4);
      EXPECT_FALSE(video[0].media->flag);
    } else {
      EXPECT_TRUE(video.empty());
    }
    // The update comes last so that it follows the audio and, for video, the video settings made
    // before it.
    EXPECT_EQ(rec().names().back(), "kmsdk_update_media");
    EXPECT_EQ(rec().count("kmsdk_initiate_outgoing_session"), 0u);  // the manager starts it
  }
}

TEST_F(KMediaControllerTest, ACallAskedForWithoutServicePlacesNothing) {
  // There has been no login, so no service exists. The caller gets null, nothing reaches the SDK,
  // no call is added to the list, and the log is the one place that tells why.
  auto call = controller->startPCToPCCallToUserWithIdentity(KMediaIdentity::identityWithIdentifier(std::string("bob")));
  EXPECT_EQ(call, nullptr);
  EXPECT_TRUE(rec().calls().empty());
  EXPECT_TRUE(controller->calls().empty());
  EXPECT_NE(sessionLog().rfind("Attempt to place call with no current sdk handle"), std::string::npos);
}

TEST_F(KMediaControllerTest, AudioDevicesAreReadFromTheDeviceManagerEachTime) {
  rec().setAudioDevices({audioDeviceInfo(kmdm_device_input, "a\t0", 0), audioDeviceInfo(kmdm_device_input, "b\t0", 1)},
                        {audioDeviceInfo(kmdm_device_output, "o\t0", 0)});
  const auto inputs = controller->audioInputDevices();
  ASSERT_EQ(inputs.size(), 2u);
  // The display name is the full text with the tab and digit, while the device UID checked below
  // is the part in front of the tab.
  EXPECT_EQ(inputs[0]->displayName(), "a\t0");
  const auto creates = rec().callsNamed("kmdm_audio_device_create");
  EXPECT_EQ(creates.at(1).ints, (std::vector<int64_t>{1, 1, 1, 0, 1}));
  // Two devices were created and both must be released. This is counted before the defaults are
  // asked for, because those read the devices again.
  EXPECT_EQ(rec().count("kmdm_audio_device_destroy"), 2u);
  EXPECT_EQ(controller->defaultAudioInputDevice()->deviceUID(), "b");  // the one marked default
  EXPECT_EQ(controller->defaultAudioOutputDevice()->deviceUID(), "o");  // else the first
  // The two are the audio input and output.
  EXPECT_EQ(controller->defaultDevices().size(), 2u);  // no video default yet
}

TEST_F(KMediaControllerTest, TheDefaultAudioDeviceIsReadWithoutTheDevicesAfterIt) {
  // Every call placed asks for the defaults: the devices after the one
  // marked default are not made; without a mark all are read and the first
  // is the answer.
  const struct {
    std::vector<std::pair<const char*, int32_t>> inputs;
    const char* chosen;
    // How many devices may be created before the answer is known. With b marked second, two are
    // made and c is not. With a marked first, one is enough, although c is marked as well. Without
    // a mark both are read.
    size_t made;
  } cases[] = {
      {{{"a\t0", 0}, {"b\t0", 1}, {"c\t0", 0}}, "b", 2},
      {{{"a\t0", 1}, {"b\t0", 0}, {"c\t0", 1}}, "a", 1},
      {{{"a\t0", 0}, {"b\t0", 0}}, "a", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chosen);
    std::vector<kmdm_audio_device_info> inputs;
    for (const auto& [name, flag] : c.inputs) inputs.push_back(audioDeviceInfo(kmdm_device_input, name, flag));
    rec().setAudioDevices(inputs, {});
    rec().clearCalls();
    const auto device = controller->defaultAudioInputDevice();
    ASSERT_TRUE(device);
    EXPECT_EQ(device->deviceUID(), c.chosen);
    EXPECT_EQ(rec().count("kmdm_audio_device_create"), c.made);
    // Stopping early must not leak: as many devices are destroyed as were made.
    EXPECT_EQ(rec().count("kmdm_audio_device_destroy"), c.made);
  }
  // With no devices there is no first one to fall back on, so the answer is null.
  rec().setAudioDevices({}, {});
  EXPECT_EQ(controller->defaultAudioOutputDevice(), nullptr);
}

TEST_F(KMediaControllerTest, AnAbsurdCameraCountIsReadOnlyUpToTheBound) {
  std::vector<kmdm_video_capt_device_info> many;
  // Seventy is more than the bound, so reading has to stop at kKMediaMaxDevicesRead and not at the
  // end of the list.
  for (int i = 0; i < 70; ++i) many.push_back(videoDeviceInfo(i, "cam" + std::to_string(i), "Camera"));
  rec().setVideoDevices(many);
  EXPECT_EQ(calls::listVideoCameras().size(), calls::kKMediaMaxDevicesRead);
  EXPECT_EQ(controller->videoDevices().size(), calls::kKMediaMaxDevicesRead);
  // Twice the bound, because listVideoCameras() and the controller each made their own pass over
  // the cameras.
  EXPECT_EQ(rec().count("kmdm_video_capt_device_create"), 2 * calls::kKMediaMaxDevicesRead);
}

TEST_F(KMediaControllerTest, CamerasAreReadOnceAndTheDefaultGoesToTheService) {
  rec().setVideoDevices({videoDeviceInfo(0, "front-id", "Front"), videoDeviceInfo(1, "back-id", "Back")});
  ASSERT_EQ(controller->videoDevices().size(), 2u);
  EXPECT_EQ(controller->videoDevices().size(), 2u);
  // Two and not four: the second videoDevices() answers from the list kept by the first. Audio
  // devices, in contrast, are read anew on each request.
  EXPECT_EQ(rec().count("kmdm_video_capt_device_create"), 2u);
  // Null is a legal default and simply means that there is none.
  controller->setDefaultVideoDevice(nullptr);
  EXPECT_EQ(controller->defaultVideoDevice(), nullptr);
  controller->setDefaultVideoDevice(controller->videoDevices()[1]);  // no service: kept only
  EXPECT_EQ(rec().count("kmsdk_set_default_devices"), 0u);
  login();
  controller->setDefaultVideoDevice(controller->videoDevices()[0]);
  const auto set = rec().callsNamed("kmsdk_set_default_devices").at(0);
  EXPECT_EQ(set.ints, std::vector<int64_t>{2});
  ASSERT_EQ(set.capture.size(), 1u);
  EXPECT_EQ(set.capture[0].id, "front-id");
  // A camera can capture but not render, so the render side stays empty.
  EXPECT_TRUE(set.render.empty());
}

TEST_F(KMediaControllerTest, DefaultAudioDevicesReachEveryCallThenTheService) {
  rec().setAudioDevices({audioDeviceInfo(kmdm_device_input, "in\t0")}, {audioDeviceInfo(kmdm_device_output, "out\t0")});
  const auto in = controller->defaultAudioInputDevice();
  const auto out = controller->defaultAudioOutputDevice();
  // Without a service the defaults cannot be sent on, and asking for it must do no harm.
  controller->setDefaultAudioInputDeviceAudioOutputDevice(in, out);
  EXPECT_EQ(rec().count("kmsdk_set_default_devices"), 0u);  // no service
  auto call = placeCall();
  controller->setDefaultAudioInputDeviceAudioOutputDevice(in, out);
  // Calls already running are switched first, by new audio media and an update, and the service
  // learns its new defaults after that. The recorder has to be clear when placeCall() returns for
  // this exact list to hold.
  EXPECT_EQ(rec().names(), (std::vector<std::string>{"kmsdk_set_audio_media", "kmsdk_update_media",
                                                     "kmsdk_set_default_devices"}));
  const auto set = rec().callsNamed("kmsdk_set_default_devices").at(0);
  // The number tells the two kinds of default apart: 1 is sent for audio devices here, 2 for a
  // camera in the test above.
  EXPECT_EQ(set.ints, std::vector<int64_t>{1});
  EXPECT_EQ(set.capture.at(0).id, "in\t0");
  EXPECT_EQ(set.render.at(0).id, "out\t0");
}

TEST_F(KMediaControllerTest, LocalVideoStartsInAWholeWindowAndStopsWithAReport) {
  login();
  rec().clearCalls();
  // Held in a local for the whole test, because the controller is given a raw pointer and the
  // recorded frame buffer belongs to the view.
  auto view = calls::VLVideoCallView::create({0, 0, 32, 24});
  EXPECT_TRUE(controller->startLocalVideo(view.get()));
  // The status goes from 0 after the start to 2 once a stop is asked for, and reaches 1 when the
  // service reports the stop. Asking alone does not finish it.
  EXPECT_EQ(controller->localVideoStatus(), 0);
  const auto start = rec().callsNamed("kmsdk_start_local_video").at(0);
  EXPECT_EQ(start.capture.at(0).type, 2);
  EXPECT_EQ(start.render.at(0).renderKind, 1);
  EXPECT_EQ(start.render.at(0).view, &view->frameBuffer());
  // The size is a fraction of the window and not pixels: 1.0 covers all of a view that is 32 wide.
  EXPECT_EQ(start.render.at(0).width, 1.0f);
  controller->stopLocalVideo();
  EXPECT_EQ(controller->localVideoStatus(), 2);
  kmsdk_event_local_video_data stopped{3, 0, 0, 0};
  report(nullptr, 22, &stopped);
  EXPECT_EQ(controller->localVideoStatus(), 1);
  EXPECT_EQ(notes, std::vector<std::string>{"kLocalVideoStopped"});
  // The event has 288 before 352, while the delegate receives the pair the other way round.
  kmsdk_event_local_video_data size{5, 0, 288, 352};
  report(nullptr, 22, &size);
  EXPECT_EQ(delegate->videoDimensions, (std::pair<float, float>{352.0f, 288.0f}));
}

TEST_F(KMediaControllerTest, ShutdownWithoutCallsTearsTheServiceDownOffTheMainThread) {
  auto account = std::make_shared<CountingAccount>();
  controller->setUserAccount(account);
  login();
  // Kept now, because service() is null after the teardown and the handle is still needed for the
  // comparison.
  void* handle = service();
  rec().clearCalls();
  // Filled by the hooks on whichever thread makes the call. It is read after finishShutdown(),
  // when the teardown has ended.
  std::vector<bool> onMain;
  for (const char* name : {"kmsdk_stop", "kmsdk_unregister_callback", "kmsdk_destroy"}) {
    rec().onCall(name, [&](const kmsdk_recorder::Call&) { onMain.push_back(fnd::RunLoop::isMainThread()); });
  }
  controller->shutdown();
  // shutdown() returns while the teardown is still under way. The account and the credentials, on
  // the other hand, are already dealt with at this point.
  EXPECT_TRUE(controller->isShuttingDown());
  EXPECT_EQ(account->invalidated, 1);
  EXPECT_TRUE(controller->loginCredentials().empty());
  finishShutdown();
  // The order protects the callback: the service stops and the callback is taken off before the
  // handle it was registered with is destroyed.
  EXPECT_EQ(rec().names(), (std::vector<std::string>{"kmsdk_stop", "kmsdk_unregister_callback", "kmsdk_destroy"}));
  EXPECT_EQ(rec().calls().back().handle, handle);
  EXPECT_EQ(onMain, (std::vector<bool>{false, false, false}));
  EXPECT_EQ(service(), nullptr);
  EXPECT_EQ(rec().callbackCount(), 0u);
}

TEST_F(KMediaControllerTest, ShutdownWaitsForStoppedCallsButNotForEver) {
  // Nothing in this test reports that the call has stopped, so the shutdown has to run into its
  // limit.
  auto call = placeCall();
  int spins = 0;
  calls::CallEnvironment env;
  // Replaces the real wait, so the test counts the slices without spending ten seconds: 20 times
  // 500 ms.
  env.spinRunLoop = [&](fnd::Ms slice) {
    EXPECT_EQ(slice, fnd::Ms(500));
    ++spins;
  };
  calls::CallEnvironment::install(env);
  controller->shutdown();
  EXPECT_EQ(spins, 20);  // 10 s in 0.5 s slices
  // The hang-up is repeated in each slice, hence as many as there were spins.
  EXPECT_EQ(rec().count("kmsdk_hangup"), 20u);
  finishShutdown();
  EXPECT_EQ(rec().count("kmsdk_destroy"), 1u);
  EXPECT_TRUE(controller->calls().empty());
  // A call that did not stop in time is closed by force: it counts as finished and lets go of its
  // session handle, so it cannot touch the destroyed service.
  EXPECT_EQ(call->status(), KMediaCall::kStatusFinished);
  EXPECT_EQ(call->nativeHandle(), nullptr);
}

TEST_F(KMediaControllerTest, ShutdownEndsItsWaitWhenTheCallsStop) {
  auto call = placeCall();
  void* session = call->nativeHandle();
  int spins = 0;
  calls::CallEnvironment env;
  env.spinRunLoop = [&](fnd::Ms) {
    // The stop is reported from inside the wait, in the second slice, the way an event would
    // arrive while the loop runs. The shutdown must notice it and leave after 2 slices instead of
    // 20.
    if (++spins == 2) reportState(session, 11);
  };
  calls::CallEnvironment::install(env);
  controller->shutdown();
  EXPECT_EQ(spins, 2);
  // The session of the stopped call is released as part of the wait, before the background
  // teardown has been waited for.
  EXPECT_EQ(rec().count("kmsdk_destroy_session"), 1u);
  finishShutdown();
}

TEST_F(KMediaControllerTest, ALoginDuringShutdownRunsOnceTheOldServiceIsGone) {
  login();
  void* old = service();
  bool destroyedFirst = false;
  // Installed after the first login, so it sees just the second creation. It notes whether the old
  // service was already destroyed at that moment, which a check made afterwards could not tell.
  rec().onCall("kmsdk_create", [&](const kmsdk_recorder::Call&) { destroyedFirst = rec().count("kmsdk_destroy") == 1; });
  controller->shutdown();
  // The login must neither be lost nor run at once: it is held until the old service is gone, and
  // then leads to the second creation.
  login();  // while the teardown may still run
  finishShutdown();
  ASSERT_NE(service(), nullptr);
  EXPECT_NE(service(), old);
  EXPECT_TRUE(destroyedFirst);
  EXPECT_EQ(rec().count("kmsdk_create"), 2u);
}

TEST_F(KMediaControllerTest, TheCallLogSlotFollowsTheLoader) {
  std::vector<size_t> sizes;
  // The observer gets the old and the new list; the sizes of the new one show when the records
  // change and to what.
  controller->callRecordsObservable().subscribe(
      [&](const std::vector<calls::KMediaCallRecordPtr>&, const std::vector<calls::KMediaCallRecordPtr>& now) {
        sizes.push_back(now.size());
      });
  // Serves just as the sender of the callbacks, which the test calls by hand; it needs no
  // controller for that.
  auto loader = calls::KMediaCallRecordLoader::initWithMediaController(nullptr);
  controller->recordLoaderWillBeginUpdatingCallRecordsWithMethod(*loader, "ListMessages");
  EXPECT_TRUE(controller->loadingCallRecords());
  controller->recordLoaderDidUpdateCallRecords(*loader, std::vector<calls::KMediaCallRecordPtr>{
      calls::KMediaCallRecord::initWithIDAndKMSGFieldsFromDictionary("m", {{"4", "bob"}, {"5", "ann"}})});
  EXPECT_FALSE(controller->loadingCallRecords());
  controller->recordLoaderWillBeginUpdatingCallRecordsWithMethod(*loader, "ListMessages");
  // A failure must also end the loading state, and it passes the error on to the delegate.
  controller->recordLoaderDidFailUpdatingCallRecordsWithError(*loader, fnd::Error::make("x", 5, fnd::Dict{}));
  EXPECT_FALSE(controller->loadingCallRecords());
  // Both changes carry one record, so the failed load did not empty the list left by the
  // successful one. The check comes before clearCallRecords() so that the clearing does not add to
  // it.
  EXPECT_EQ(sizes, (std::vector<size_t>{1, 1}));
  EXPECT_EQ(delegate->errors.at(0)->code(), 5);
  controller->clearCallRecords();
  EXPECT_TRUE(controller->callRecords().empty());
}

}  // namespace

namespace {

TEST_F(KMediaControllerTest, AMicrophoneIsMissingOnlyOnAMusicPlayerWithoutInput) {
  // Device and audio session are shared by the whole process, so the profile is saved here and
  // both are put back at the end; otherwise later tests would run on a false device.
  const ui::DeviceProfile saved = ui::Device::current().profile();
  struct Case {
    const char* model;
    bool input;
    bool present;
  };
  // The microphone is missing when the model contains "ipod" in any case and there is no input. So
  // "xxiPoD" without input has none, while "iPo d" and an empty model do not match and count as
  // having one.
  const Case cases[] = {{"iPhone", false, true},      {"iPod touch", true, true}, {"iPod touch", false, false},
                        {"MY IPOD", false, false},    {"iPo d", false, true},     {"", false, true},
                        {"xxiPoD", false, false}};
  for (const auto& c : cases) {
    ui::DeviceProfile profile = saved;
    profile.model = c.model;
    ui::Device::current().setProfile(profile);
    ui::AudioSession::shared().setInputAvailableForTesting(c.input);
    EXPECT_EQ(controller->isMicrophonePresent(), c.present) << c.model << c.input;
  }
  ui::Device::current().setProfile(saved);
  ui::AudioSession::shared().resetForTesting();
}

}  // namespace

namespace {

TEST_F(KMediaControllerTest, DisconnectStopsAndForgetsTheLogin) {
  auto account = std::make_shared<CountingAccount>();
  controller->setUserAccount(account);
  controller->disconnect();  // no service: nothing
  EXPECT_TRUE(rec().calls().empty());
  // connect() makes the service even without a user name, whereas credentials without a name do
  // not lead to one.
  controller->connect();  // no user name yet: the service is made anyway, as asked
  EXPECT_EQ(rec().count("kmsdk_create"), 1u);
  controller->setLogLevel(4);
  EXPECT_EQ(rec().callsNamed("kmsdk_log_level").at(0).ints, std::vector<int64_t>{4});
  // The service made by connect() is kept: new credentials must not create a second one.
  controller->setLoginCredentials(fnd::Dict{{"username", "ann"}, {"password", "pw"}});
  EXPECT_EQ(rec().count("kmsdk_create"), 1u);
  controller->disconnect();
  EXPECT_EQ(rec().names().back(), "kmsdk_stop");
  EXPECT_TRUE(controller->loginCredentials().empty());
  // One and not two: the first disconnect() found no service and left the account alone.
  EXPECT_EQ(account->invalidated, 1);
}

TEST_F(KMediaControllerTest, CallsAreFoundByIdentityActivityAndRecipient) {
  auto first = placeCall();
  auto second = placeCall();
  EXPECT_EQ(controller->callWithIdentity(second->identity()), second);
  EXPECT_EQ(controller->callWithIdentity(first->identity(), true), nullptr);  // status 0 is not active
  first->setStatus(KMediaCall::kStatusConnected);
  EXPECT_EQ(controller->callWithIdentity(first->identity(), true), first);
  // Both calls go to bob, so this also fixes which one wins: the earlier call in the list.
  EXPECT_EQ(controller->callWithRecipient(KMediaIdentity::identityWithIdentifier(std::string("bob"))), first);
  EXPECT_EQ(controller->callWithRecipient(KMediaIdentity::identityWithIdentifier(std::string("eve"))), nullptr);
  int other = 0;
  // The last argument asks for a call to be made when none is found. The address of the local
  // merely serves as a handle no other call has, and it becomes the native handle of the new call.
  auto made = controller->callWithIdentity(KMediaIdentity::identityWithIdentifier(static_cast<const void*>(&other)),
                                           false, true);
  EXPECT_EQ(made->nativeHandle(), &other);
  EXPECT_EQ(controller->calls().size(), 3u);
  controller->removeCall(made);
  // Removing a call that is no longer in the list does nothing, so the two placed calls remain.
  controller->removeCall(made);
  EXPECT_EQ(controller->calls().size(), 2u);
}

TEST_F(KMediaControllerTest, AVideoCallRendersIntoTheGivenView) {
  rec().setVideoDevices({videoDeviceInfo(0, "front-id", "Front")});
  // The default devices stop at the first missing one: audio comes first.
  rec().setAudioDevices({audioDeviceInfo(kmdm_device_input, "in\t0")}, {audioDeviceInfo(kmdm_device_output, "out\t0")});
  login();
  // Without a default camera the capture list checked below would have nothing to hold.
  controller->setDefaultVideoDevice(controller->videoDevices()[0]);
  rec().clearCalls();
  auto view = calls::VLVideoCallView::create({0, 0, 32, 24});
  auto call = controller->startVideoCallToUserWithIdentity(KMediaIdentity::identityWithIdentifier(std::string("bob")),
                                                           1, view.get());
  const auto video = rec().callsNamed("kmsdk_set_video_media").at(0).media;
  ASSERT_EQ(video->capture.size(), 1u);
  EXPECT_EQ(video->capture[0].id, "front-id");
  ASSERT_EQ(video->render.size(), 1u);
  // The renderer has to draw into the buffer of the view that was passed in, so the address is
  // compared and not the content.
  EXPECT_EQ(video->render[0].view, &view->frameBuffer());
  rec().clearCalls();
  // No audio devices are given, so the call gets no new audio media, just an update. The service
  // hears of the camera first here, the reverse of the order used for audio devices.
  controller->setDefaultAudioInputDeviceAudioOutputDeviceAndVideoDevice(nullptr, nullptr, controller->videoDevices()[0]);
  EXPECT_EQ(rec().names(), (std::vector<std::string>{"kmsdk_set_default_devices", "kmsdk_update_media"}));
}

}  // namespace
