// The conversation screen with the insertion panel: the insert button lifts
// the bar as a keyboard would (216 points before any keyboard was seen) and
// gives the keyboard back; mode 6 opens the media segment; the media choices
// open the image picker modally and send what is picked; a recipient that
// takes no files, or SMS, gets "Can't Send Media".
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "base/app_preferences.h"
#include "base/preference_keys.h"
#include "camera_jpeg.h"
#include "chat/vl_keyboard_insert_modules.h"
#include "fnd/notification.h"
#include "fnd/paths.h"
#include "fnd/run_loop.h"
#include "model/vl_contact_controller.h"
#include "model/vl_group_smart_kmsgr.h"
#include "model/vl_instant_message_document.h"
#include "source_tree.h"
#include "support/chat_screen_fixture.h"
#include "ui/alert_view.h"
#include "ui/button.h"
#include "ui/device.h"
#include "ui/media_services.h"
#include "ui/renderer.h"

namespace chat {
namespace {

using testing::ChatScreenTest;

class ChatPanelTest : public ChatScreenTest {
 protected:
  ChatPanelTest() {
    album = std::make_shared<ui::RecordingPhotoAlbum>();
    ui::PhotoAlbum::install(album);
    rememberSegment(0);
  }
  ~ChatPanelTest() override {
    ui::PhotoAlbum::install(nullptr);
    rememberSegment(0);
  }
  static void rememberSegment(long index) {
    base::VLAppPreferences::sharedPreferences()->setIntegerForUserKey(index,
                                                                      base::prefs::kKeyboardInsertionSelectionIndex);
  }
  void useCamera(bool camera) {
    auto profile = ui::DeviceProfile::phone();
    profile.hasCamera = camera;
    ui::Device::current().setProfile(profile);
  }
  std::shared_ptr<VLKeyboardInsertModulePhotos> mediaModule(VLChatViewController& screen) {
    auto panel = screen.inputBar()->insertKeyboard();
    return panel ? std::dynamic_pointer_cast<VLKeyboardInsertModulePhotos>(panel->currentKeyboardModule()) : nullptr;
  }
  std::shared_ptr<ui::ImagePickerController> picker() {
    return std::dynamic_pointer_cast<ui::ImagePickerController>(window->topViewController());
  }
  static ui::Image photo(int w, int h) { return ui::Image::fromPixels(w, h, std::vector<uint32_t>(w * h, 0xff3366ccu)); }

  std::shared_ptr<ui::RecordingPhotoAlbum> album;
};

TEST_F(ChatPanelTest, TheInsertButtonLiftsTheBarAsTheKeyboardWouldAndGivesItBack) {
  chat->addInstantMessage(incoming("hi"), false);
  auto screen = show(0);
  driver->advance(0.25);
  auto bar = screen->inputBar();
  const double bottom = screen->view()->bounds().height();
  EXPECT_EQ(bar->frame().maxY(), bottom);
  ASSERT_TRUE(driver->tap(*bar->insertButton()));
  auto panel = bar->insertKeyboard();
  ASSERT_TRUE(panel);
  // No keyboard was seen yet: the portrait default of 216 points.
  EXPECT_EQ(screen->movedUpAmount(), 216);
  EXPECT_EQ(panel->frame(), ui::Rect(0, bottom - 216, 320, 216));
  EXPECT_EQ(bar->frame().maxY(), panel->frame().y());
  EXPECT_EQ(screen->chatView()->frame().maxY(), bar->frame().y());
  EXPECT_TRUE(bar->isInserting());
  EXPECT_EQ(bar->insertButton()->imageForState(ui::kStateNormal).data(), ui::Image::named("chat_bar_keyboard.png").data());
  EXPECT_FALSE(bar->textInput()->isFirstResponder());
  // Back to typing: the panel stays under the keyboard until it is up.
  ASSERT_TRUE(driver->tap(*bar->insertButton()));
  EXPECT_FALSE(bar->isInserting());
  EXPECT_TRUE(bar->textInput()->isFirstResponder());
  EXPECT_TRUE(bar->insertKeyboard());
  driver->advance(0.35);
  EXPECT_FALSE(bar->insertKeyboard());
  EXPECT_FALSE(panel->superview());
  EXPECT_EQ(screen->movedUpAmount(), 216);
  // Tapping into the text while the panel is up also brings the keyboard back.
  ASSERT_TRUE(driver->tap(*bar->insertButton()));
  EXPECT_TRUE(bar->isInserting());
  ASSERT_TRUE(driver->tap(*bar->textInput()));
  EXPECT_FALSE(bar->isInserting());
  driver->advance(0.35);
  EXPECT_FALSE(bar->insertKeyboard());
  // Putting the keyboard away takes a panel with it.
  ASSERT_TRUE(driver->tap(*bar->insertButton()));
  screen->shouldDismissKeyboard();
  EXPECT_FALSE(bar->insertKeyboard());
  EXPECT_EQ(screen->movedUpAmount(), 0);
}

TEST_F(ChatPanelTest, ModeSixOpensTheMediaSegmentAfterAFifthOfASecond) {
  for (bool withMessages : {false, true}) {
    SCOPED_TRACE(withMessages);
    chat = model::VLChat::chatAsIdentityToRemoteIdentity(me, contact);
    if (withMessages) chat->addInstantMessage(incoming("hi"), false);
    auto screen = show(kVLChatViewModeOpenTextInput | kVLChatViewModeSendPhoto);
    EXPECT_FALSE(screen->inputBar()->insertKeyboard());
    driver->advance(0.25);
    ASSERT_TRUE(mediaModule(*screen));
    EXPECT_EQ(screen->inputBar()->insertKeyboard()->segmentedControl()->selectedSegmentIndex(), 2);
    EXPECT_TRUE(screen->inputBar()->isInserting());
    EXPECT_EQ(screen->mode() & kVLChatViewModeSendPhoto, 0);
    // Shown again later, the panel does not come back by itself.
    screen->shouldDismissKeyboard();
    screen->viewDidAppear(false);
    driver->advance(0.5);
    EXPECT_FALSE(screen->inputBar()->insertKeyboard());
  }
}

TEST_F(ChatPanelTest, TheMediaChoicesOpenThePickerAndSendWhatIsPicked) {
  struct Case {
    bool camera;
    int row;
    ui::ImagePickerSource source;
    bool saved;
  };
  const Case cases[] = {
      {false, 0, ui::ImagePickerSource::PhotoLibrary, false},  // "Choose Existing" alone
      {true, 0, ui::ImagePickerSource::Camera, true},
      {true, 1, ui::ImagePickerSource::PhotoLibrary, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.camera) + " row " + std::to_string(c.row));
    useCamera(c.camera);
    photos.clear();
    album->images.clear();
    auto screen = show(0);
    driver->advance(0.25);
    screen->showSendPhoto();
    auto module = mediaModule(*screen);
    ASSERT_TRUE(module);
    module->tableView()->layoutIfNeeded();
    EXPECT_EQ(module->tableView()->numberOfRows(0), c.camera ? 2 : 1);
    ASSERT_TRUE(driver->selectRow(*module->tableView(), 0, c.row));
    auto shown = picker();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->sourceType(), c.source);
    EXPECT_EQ(shown->presentingViewController(), nav);
    ASSERT_TRUE(shown->finishPicking({ui::kMediaTypeImage, photo(1000, 800), {}, {}}));
    driver->advance(0.5);
    // Sent at most 500 x 500; a camera photo is kept in the album too.
    ASSERT_EQ(photos.size(), 1u);
    EXPECT_EQ(photos[0], (ui::Size{500, 400}));
    EXPECT_EQ(album->images.size(), c.saved ? 1u : 0u);
    EXPECT_FALSE(picker());
  }
  // A movie from the camera is kept and sent by its path; a cancel sends nothing.
  auto screen = show(0);
  driver->advance(0.25);
  auto table = ui::TableView::create({0, 0, 300, 120});
  screen->sendPhotoFromCamera(*table, {0, 0});
  ASSERT_TRUE(picker());
  ASSERT_TRUE(picker()->finishPicking({ui::kMediaTypeMovie, {}, {}, "/tmp/clip.mov"}));
  driver->advance(0.5);
  EXPECT_EQ(movies, std::vector<std::string>{"/tmp/clip.mov"});
  EXPECT_EQ(album->videos, std::vector<std::string>{"/tmp/clip.mov"});
  screen->sendPhotoFromAlbums(*table, {0, 0});
  picker()->cancel();
  driver->advance(0.5);
  EXPECT_FALSE(picker());
  EXPECT_EQ(photos.size(), 1u);  // the last case's only
}

TEST_F(ChatPanelTest, ChooseExistingOpensThePickerEachTimeSoonAfterTheLastOneClosed) {
  const auto folder = fnd::Paths::tmp() / "chat-panel-library";
  std::filesystem::create_directories(folder);
  ASSERT_TRUE(photo(40, 30).writePNG(folder / "a.png"));
  ui::ImagePickerController::setLibraryFolder(folder);
  useCamera(false);
  auto screen = show(0);
  driver->advance(0.25);
  screen->showSendPhoto();
  auto module = mediaModule(*screen);
  ASSERT_TRUE(module);
  int opened = 0, tries = 0;
  for (double after : {0.5, 1.0, 1.5}) {
    for (int i = 0; i < 10; ++i) {
      SCOPED_TRACE(std::to_string(after) + " s, try " + std::to_string(i));
      module->tableView()->layoutIfNeeded();
      ++tries;
      if (!driver->selectRow(*module->tableView(), 0, 0)) continue;
      driver->runUntilIdle();
      auto shown = picker();
      if (!shown) continue;
      ++opened;
      // Closed by its Cancel, or by a picture picked from the grid (sent).
      if (i % 2) {
        ASSERT_TRUE(shown->cancelButton());
        ASSERT_TRUE(driver->tap(*shown->cancelButton()));
      } else {
        ASSERT_EQ(shown->libraryButtons().size(), 1u);
        ASSERT_TRUE(driver->tap(*shown->libraryButtons()[0]));
        ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return !shown->isPicking(); }, fnd::Ms(60000)));
      }
      driver->runUntilIdle();
      ASSERT_FALSE(picker());
      driver->advance(after);
    }
  }
  EXPECT_EQ(opened, tries);
  EXPECT_EQ(photos.size(), 15u);
  ui::ImagePickerController::setLibraryFolder({});
  std::filesystem::remove_all(folder);
}

// A mouse's tap holds the button down for a moment, and the conversation
// goes on meanwhile: the partner's answer, the sent photo's transfer moving
// on to its end, the contact or a presence changing. Each arrives at several
// points between the row's touch-down and touch-up, and the touch ends as
// the window host ends a click: moved to where the button came up (a hand's
// wobble, within the drag slop). The row still opens the picker, and the
// picture picked from it is sent.
TEST_F(ChatPanelTest, ChooseExistingHeldWhileTheConversationGoesOnOpensThePicker) {
  const auto folder = fnd::Paths::tmp() / "chat-panel-held-library";
  std::filesystem::create_directories(folder);
  ASSERT_TRUE(photo(40, 30).writePNG(folder / "a.png"));
  ui::ImagePickerController::setLibraryFolder(folder);
  useCamera(true);  // "Choose Existing" is the second row
  chat->addInstantMessage(incoming("hi"), false);
  auto screen = show(0);
  driver->advance(0.25);
  screen->showSendPhoto();
  driver->advance(0.5);
  auto addToConversation = [&](const model::VLInstantMessagePtr& message) {
    chat->addInstantMessage(message, true);
    if (auto d = chat->delegate()) d->chatDidAddMessage(*chat, message);
  };
  auto& center = fnd::NotificationCenter::defaultCenter();
  const std::pair<const char*, std::function<void()>> events[] = {
      {"an answer arrives", [&] { addToConversation(incoming("answer")); }},
      {"a sent photo goes out",
       [&] {
         auto sending = model::VLInstantMessagePhoto::initWithNameAndSizeFromIdentityToIdentityIsLocal("Image.jpg", 1000,
                                                                                                       me, bob, true);
         sending->setDownload(false);
         addToConversation(sending);
         sending->setStatus(model::VLInstantMessageDocument::kStatusInTransfer);
         sending->setProgress(0.5);
         sending->setStatus(model::VLInstantMessageDocument::kStatusComplete);
       }},
      {"the contact changes", [&] { center.post(model::kVLContactDidChangeNotification, contact.get(), {}, contact); }},
      {"presences change", [&] { center.post(model::kVLContactPresenceValuesChangedNotification, nullptr); }},
      {"the partner's availability changes",
       [&] { center.post(model::kVLIdentityAvailabilityDidChange, nullptr, {}, bob); }},
  };
  constexpr double kHold = 0.1;
  size_t picked = 0;
  for (const auto& [what, event] : events) {
    for (double into : {0.0, 0.04, 0.09}) {
      SCOPED_TRACE(std::string(what) + " " + std::to_string(into) + " s into the hold");
      auto module = mediaModule(*screen);
      ASSERT_TRUE(module);
      module->tableView()->layoutIfNeeded();
      auto row = module->tableView()->cellForRow({0, 1});
      ASSERT_TRUE(row);
      const ui::Point down = row->convertPointTo(row->bounds().center(), nullptr);
      const int touch = window->beginTouch(down);
      driver->advance(into);
      event();
      driver->advance(kHold - into);
      window->moveTouch(touch, down + ui::Point{3, 4});
      window->endTouch(touch);
      driver->runUntilIdle();
      auto shown = picker();
      ASSERT_TRUE(shown);
      ASSERT_EQ(shown->libraryButtons().size(), 1u);
      ASSERT_TRUE(driver->tap(*shown->libraryButtons()[0]));
      ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return !shown->isPicking(); }, fnd::Ms(60000)));
      driver->runUntilIdle();
      EXPECT_FALSE(picker());
      EXPECT_EQ(photos.size(), ++picked);
      driver->advance(1.0);
    }
  }
  ui::ImagePickerController::setLibraryFolder({});
  std::filesystem::remove_all(folder);
}

// A library of a phone's portrait photos, one with each of the eight EXIF
// orientations: the picker's thumbnails are drawn upright (red above blue,
// each filling its square), and each photo picked is sent upright, taller
// than wide.
TEST_F(ChatPanelTest, CameraPhotosAreUprightInThePickerAndAsSent) {
  const auto folder = fnd::Paths::tmp() / "chat-panel-camera-library";
  std::filesystem::remove_all(folder);
  ui::testing::writePortraitCameraPhotos(folder);
  ui::ImagePickerController::setLibraryFolder(folder);
  useCamera(false);
  auto screen = show(0);
  driver->advance(0.25);
  auto openPicker = [&] {
    screen->showSendPhoto();
    auto module = mediaModule(*screen);
    if (!module) return std::shared_ptr<ui::ImagePickerController>();
    module->tableView()->layoutIfNeeded();
    if (!driver->selectRow(*module->tableView(), 0, 0)) return std::shared_ptr<ui::ImagePickerController>();
    driver->runUntilIdle();
    return picker();
  };
  {
    auto shown = openPicker();
    ASSERT_TRUE(shown);
    const auto buttons = shown->libraryButtons();
    ASSERT_EQ(buttons.size(), 8u);
    ASSERT_TRUE(fnd::RunLoop::main().runUntil(
        [&] {
          return std::all_of(buttons.begin(), buttons.end(),
                             [](const auto& b) {
                               auto button = std::dynamic_pointer_cast<ui::Button>(b);
                               return button && button->backgroundImageForState(ui::kStateNormal);
                             });
        },
        fnd::Ms(60000)));
    driver->runUntilIdle();
    const ui::Image drawn = ui::Renderer::render(*window);
    for (size_t i = 0; i < buttons.size(); ++i) {
      SCOPED_TRACE("thumbnail of orientation " + std::to_string(i + 1));
      ui::testing::expectRedAboveBlue(drawn, buttons[i]->convertRectTo(buttons[i]->bounds(), window.get()), false);
    }
    ASSERT_TRUE(driver->tap(*shown->cancelButton()));
    driver->runUntilIdle();
    driver->advance(0.5);
  }
  for (size_t i = 0; i < 8; ++i) {
    SCOPED_TRACE("picked, orientation " + std::to_string(i + 1));
    auto shown = openPicker();
    ASSERT_TRUE(shown);
    ASSERT_EQ(shown->libraryButtons().size(), 8u);
    ASSERT_TRUE(driver->tap(*shown->libraryButtons()[i]));
    ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return !shown->isPicking(); }, fnd::Ms(60000)));
    driver->runUntilIdle();
    driver->advance(0.5);
    ASSERT_EQ(sentPictures.size(), i + 1);
    const ui::Image& picked = sentPictures.back();
    ui::testing::expectRedAboveBlue(picked, ui::Rect(0, 0, picked.pixelWidth(), picked.pixelHeight()), true);
  }
  ui::ImagePickerController::setLibraryFolder({});
  std::filesystem::remove_all(folder);
}

TEST_F(ChatPanelTest, NoFilesOrSMSMeansCantSendMedia) {
  auto table = ui::TableView::create({0, 0, 300, 120});
  for (bool sms : {false, true}) {
    SCOPED_TRACE(sms);
    takesFiles = sms;  // files are taken, but SMS is selected
    auto screen = show(0);
    driver->advance(0.25);
    if (sms) screen->inputBar()->setSelectedNetwork(kVLChatNetworkSMS);
    EXPECT_FALSE(screen->canSendPhoto());
    screen->sendPhotoFromAlbums(*table, {0, 0});
    EXPECT_FALSE(picker());
    ASSERT_TRUE(driver->alert());
    EXPECT_EQ(driver->alert()->title(), "Can't Send Media");
    driver->clickAlertButton("OK");
  }
  // The contact options' "Send Photo" asks only whether files are taken.
  takesFiles = false;
  auto screen = show(0);
  screen->showSendPhoto();
  EXPECT_FALSE(screen->inputBar()->insertKeyboard());
  ASSERT_TRUE(driver->alert());
  driver->clickAlertButton("OK");
  takesFiles = true;
  screen->showSendPhoto();
  EXPECT_TRUE(mediaModule(*screen));
}

TEST_F(ChatPanelTest, TheEmoticonsPanelAsAPersonSeesIt) {
  auto look = incoming("Look at this!");
  look->setDate(fnd::Date{1000});
  chat->addInstantMessage(look, false);
  auto screen = show(0);
  driver->advance(5);
  screen->inputBar()->setText("Nice");
  screen->inputBar()->toggleInsertionKeyboard(false);
  driver->advance(0.5);
  EXPECT_TRUE(driver->snapshotMatches(ui::testing::outputPath("conversation_panel.png"),
                                      testsupport::sourcePath("tests/app/chat/golden/conversation_panel.png")));
}

}  // namespace
}  // namespace chat
