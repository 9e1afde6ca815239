// The application's URL router, badge and local notifications, and the
// system-service stand-ins: picker, album, movie player, web view, sounds,
// volume and proximity.
#include <gtest/gtest.h>

#include "support/picker_watch.h"
#include "support/pixels.h"
#include "support/ui_fixture.h"
#include "ui/services.h"

namespace ui {
namespace {

using testing::UiFixture;

class ServicesTest : public UiFixture {};

TEST_F(ServicesTest, UrlsAreRecordedOrHandedToTheOwnScheme) {
  auto& app = Application::shared();
  std::vector<std::string> handled;
  // One row per URL: the device and handler to set up, then the expected return value and record.
  // A URL taken by the handler counts as opened yet is not recorded.
  struct Case {
    const char* url;
    bool telephony;
    bool handler;
    bool opened;
    const char* recorded;  // null: not recorded
  } cases[] = {
      {"http://example.com/", false, false, true, "http://example.com/"},
      {"mailto:a@b.c", false, false, true, "mailto:a@b.c"},
      {"tel:+15551234", true, false, true, "tel:+15551234"},
      {"tel:+15551234", false, false, false, nullptr},  // an iPod cannot call
      {"vexa://chat/alice", false, false, true, "vexa://chat/alice"},
      {"VEXA://chat/bob", false, true, true, nullptr},  // the handler takes it
      {"no scheme here", false, false, false, nullptr},
      {"", false, false, false, nullptr},
      {":x", false, false, false, nullptr},
  };
  for (const Case& c : cases) {
    // Each row expects exactly its own URL or nothing in the record, so what earlier rows opened
    // must be cleared first.
    app.resetForTesting();
    DeviceProfile phone = DeviceProfile::phone();
    phone.hasTelephony = c.telephony;
    Device::current().setProfile(phone);
    // Registered in lower case but tried with VEXA, so the scheme match must ignore case, while
    // the handler still receives the URL as it was written.
    if (c.handler) app.setOwnURLScheme("vexa", [&](const std::string& u) {
      handled.push_back(u);
      return true;
    });
    EXPECT_EQ(app.openURL(c.url), c.opened) << c.url;
    if (c.recorded) EXPECT_EQ(app.openedURLs(), std::vector<std::string>{c.recorded}) << c.url;
    else EXPECT_TRUE(app.openedURLs().empty()) << c.url;
  }
  // The list is declared outside the loop and gathers over all rows, so this also shows that no
  // other row reached the handler.
  EXPECT_EQ(handled, std::vector<std::string>{"VEXA://chat/bob"});
}

TEST_F(ServicesTest, BadgeAndLocalNotifications) {
  auto& app = Application::shared();
  app.setApplicationIconBadgeNumber(3);
  EXPECT_EQ(app.applicationIconBadgeNumber(), 3);
  // A negative badge number is clamped to 0 rather than stored or ignored; ignoring it would leave
  // the 3.
  app.setApplicationIconBadgeNumber(-2);
  EXPECT_EQ(app.applicationIconBadgeNumber(), 0);
  LocalNotification n;
  n.alertBody = "Incoming call from Alice";
  n.alertAction = "Answer";
  n.soundName = "local_notif_ring.wav";
  n.userInfo.set("IncomingCall", fnd::Value("Alice"));
  app.presentLocalNotificationNow(n);
  // The cast to a reference throws if another implementation is installed, so the test cannot
  // quietly run against a non-recording one.
  auto& fake = dynamic_cast<RecordingLocalNotifications&>(LocalNotifications::current());
  ASSERT_EQ(fake.presented.size(), 1u);
  EXPECT_EQ(fake.presented[0].soundName, "local_notif_ring.wav");
  app.cancelAllLocalNotifications();
  EXPECT_TRUE(fake.presented.empty());
  EXPECT_EQ(fake.cancellations, 1);
}

TEST_F(ServicesTest, PickerAvailabilityAndResults) {
  EXPECT_TRUE(ImagePickerController::isSourceTypeAvailable(ImagePickerSource::PhotoLibrary));
  DeviceProfile p = DeviceProfile::phone();
  p.hasCamera = false;
  Device::current().setProfile(p);
  EXPECT_FALSE(ImagePickerController::isSourceTypeAvailable(ImagePickerSource::Camera));
  p.hasCamera = true;
  p.cameraRecordsMovies = false;
  Device::current().setProfile(p);
  EXPECT_EQ(ImagePickerController::availableMediaTypes(ImagePickerSource::Camera),
            std::vector<std::string>{kMediaTypeImage});

  auto picker = std::make_shared<ImagePickerController>();
  auto watcher = std::make_shared<testing::PickerWatch>();
  picker->setDelegate(watcher);
  PickedMedia movie{kMediaTypeMovie, {}, {}, "/tmp/clip.mov"};
  EXPECT_FALSE(picker->finishPicking(movie));  // only images were asked for
  PickedMedia photo{kMediaTypeImage, testing::solid(4, 4, 0xFF0000FF), testing::solid(2, 2, 0xFF0000FF), ""};
  EXPECT_TRUE(picker->finishPicking(photo));
  // One entry after two finishPicking calls: the refused movie never reached the delegate.
  ASSERT_EQ(watcher->picked.size(), 1u);
  EXPECT_FALSE(watcher->picked[0].editedImage);  // editing was not allowed
  picker->cancel();
  EXPECT_EQ(watcher->cancels, 1);
}

TEST_F(ServicesTest, AlbumMovieAndSoundsWorkInVirtualTime) {
  auto& album = dynamic_cast<RecordingPhotoAlbum&>(PhotoAlbum::current());
  std::vector<bool> results;
  album.saveImage(testing::solid(2, 2, 0xFFFFFFFF), [&](bool ok) { results.push_back(ok); });
  // An empty image still gets its completion, with false, and adds nothing to the album.
  album.saveImage(Image(), [&](bool ok) { results.push_back(ok); });
  EXPECT_TRUE(results.empty());  // completions come on the next turn
  driver->runUntilIdle();
  EXPECT_EQ(results, (std::vector<bool>{true, false}));
  EXPECT_EQ(album.images.size(), 1u);

  auto player = std::make_shared<MoviePlayer>("file:///tmp/m.mov");
  player->setDuration(2);
  int finished = 0;
  auto& center = fnd::NotificationCenter::defaultCenter();
  fnd::ObserverHandle h(center, center.addObserver(kMoviePlayerPlaybackDidFinishNotification, player.get(),
                                                   [&](const fnd::Notification&) { ++finished; }));
  player->play();
  driver->advance(1);
  player->pause();
  // Five seconds pass while paused, more than the whole 2 second movie, so a clock that ignored
  // the pause would finish here.
  driver->advance(5);
  EXPECT_EQ(finished, 0);
  player->play();
  // 2.1 seconds exceeds the full duration, so the end is reached whether play resumes at 1 second
  // or starts over.
  driver->advance(2.1);
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(player->playbackState(), PlaybackState::Stopped);

  auto& sounds = dynamic_cast<RecordingSoundPlayer&>(SoundPlayer::current());
  auto id = sounds.create("ring.wav");
  bool done = false;
  sounds.play(id, [&] { done = true; });
  sounds.vibrate();
  driver->advance(0.6);
  EXPECT_TRUE(done);
  EXPECT_EQ(sounds.played, std::vector<std::string>{"ring.wav"});
  EXPECT_EQ(sounds.vibrations, 1);
  sounds.dispose(id);
  // Playing a disposed id records nothing, so the count stays at the one earlier play.
  sounds.play(id);
  EXPECT_EQ(sounds.played.size(), 1u);
}

// Refuses javascript: URLs and counts finished loads. Calling rfind with position 0 tests only the
// start of the string, so the word further inside a URL does not refuse it.
class WebPageDelegate : public WebViewDelegate {
 public:
  bool shouldStartLoad(WebView&, const std::string& url) override { return url.rfind("javascript:", 0) != 0; }
  void webViewDidFinishLoad(WebView&) override { ++finished; }
  int finished = 0;
};

TEST_F(ServicesTest, WebViewRecordsLoadsAndRunsNoScripts) {
  auto web = WebView::create(Rect(0, 0, 320, 400));
  auto page = std::make_shared<WebPageDelegate>();
  web->setDelegate(page);
  web->loadRequest("http://example.com/help");
  web->loadRequest("javascript:alert(1)");
  web->loadHTMLString("<b>hi</b>", "http://example.com/");
  // The URL refused by the delegate leaves no entry; an HTML string is logged as html: followed by
  // its base URL.
  EXPECT_EQ(web->loads(), (std::vector<std::string>{"http://example.com/help", "html:http://example.com/"}));
  driver->runUntilIdle();
  EXPECT_EQ(page->finished, 1);  // the newer load replaced the first
  EXPECT_EQ(web->stringByEvaluatingJavaScript("document.title"), "");
  EXPECT_EQ(web->refusedScripts().size(), 1u);
}

TEST_F(ServicesTest, VolumeAndProximity) {
  auto& session = AudioSession::shared();
  std::vector<double> heard;
  int id = session.addVolumeListener([&](double v) { heard.push_back(v); });
  auto slider = VolumeView::create(Rect(10, 100, 200, 30));
  window->addSubview(slider);
  // The slider starts at x 10 and is 200 wide, so the tap gives (160 - 10) / 200 = 0.75.
  driver->tap(Point{160, 115});
  EXPECT_DOUBLE_EQ(session.outputVolume(), 0.75);
  // Volume is clamped to 1, and the listener hears the clamped value, not the 3.
  session.setOutputVolume(3);
  EXPECT_EQ(heard, (std::vector<double>{0.75, 1}));
  // The listener holds a reference to the local vector while the session is shared, so it must go
  // before the test returns.
  session.removeVolumeListener(id);

  auto& prox = Proximity::shared();
  int changes = 0;
  auto& center = fnd::NotificationCenter::defaultCenter();
  fnd::ObserverHandle h(center, center.addObserver(kProximityStateDidChangeNotification, nullptr,
                                                   [&](const fnd::Notification&) { ++changes; }));
  prox.setState(true);  // not monitoring: nothing
  EXPECT_EQ(changes, 0);
  prox.setMonitoringEnabled(true);
  prox.setState(true);
  EXPECT_TRUE(prox.state());
  EXPECT_EQ(changes, 1);
  Device::current().setProfile(DeviceProfile::tablet());
  // Asked for again after the profile change, so the false below is a refusal of this request and
  // not just a leftover state.
  prox.setMonitoringEnabled(true);
  EXPECT_FALSE(prox.isMonitoringEnabled());  // no sensor on the tablet
}

// Logs each callback as text in one list, so a single comparison checks both the order and which
// of the two end callbacks was used.
struct HeardSessionEvents : AudioSessionDelegate {
  std::vector<std::string> heard;
  void beginInterruption() override { heard.push_back("begin"); }
  void endInterruption() override { heard.push_back("end"); }
  void endInterruptionWithFlags(unsigned flags) override { heard.push_back("end " + std::to_string(flags)); }
  void inputIsAvailableChanged(bool available) override { heard.push_back(available ? "input" : "no input"); }
};

TEST_F(ServicesTest, AudioSessionInterruptionsRouteOverrideAndInput) {
  auto& session = AudioSession::shared();
  session.resetForTesting();
  HeardSessionEvents events;
  session.beginInterruptionForTesting();  // no delegate: nobody told
  session.endInterruptionForTesting();
  session.setDelegate(&events);
  // Activated first so that the inactive state checked below can only come from the interruption.
  session.setActive(true);
  session.beginInterruptionForTesting();
  EXPECT_TRUE(session.isInterrupted());
  EXPECT_FALSE(session.isActive());
  session.endInterruptionForTesting();
  session.beginInterruptionForTesting();
  // With a flag the session calls the flags variant instead of the plain one, hence "end 1" in the
  // log and no extra "end".
  session.endInterruptionForTesting(kAudioSessionInterruptionFlagShouldResume);
  EXPECT_FALSE(session.isInterrupted());
  session.setInputAvailableForTesting(true);  // unchanged: not told
  session.setInputAvailableForTesting(false);
  EXPECT_FALSE(session.inputIsAvailable());
  EXPECT_EQ(events.heard, (std::vector<std::string>{"begin", "end", "begin", "end 1", "no input"}));

  EXPECT_EQ(session.currentRoute(), "ReceiverAndMicrophone");
  EXPECT_EQ(session.overrideOutputAudioRoute(AudioRouteOverride::Speaker), 0);
  EXPECT_EQ(session.currentRoute(), "SpeakerAndMicrophone");
  // An unreadable route gives no value rather than the last known name; the next lines make it
  // readable again before undoing the override.
  session.setRouteReadableForTesting(false);
  EXPECT_EQ(session.currentRoute(), std::nullopt);
  session.setRouteReadableForTesting(true);
  EXPECT_EQ(session.overrideOutputAudioRoute(AudioRouteOverride::None), 0);
  EXPECT_EQ(session.currentRoute(), "ReceiverAndMicrophone");

  session.setActive(false, true);
  EXPECT_TRUE(session.notifiedOthersOnDeactivation());
  // The session keeps a raw pointer to the local events object, so the reset must drop it before
  // that object is destroyed.
  session.resetForTesting();
  EXPECT_EQ(session.delegate(), nullptr);
}

}  // namespace
}  // namespace ui
