// The my-status screen: its strip entries and the chosen entry under both
// numberings, the photo rows, Done's uploads, preference and availability,
// the strip's layout, button reuse and fade.
#include <gtest/gtest.h>

#include <filesystem>

#include "camera_jpeg.h"

#include "base/app_preferences.h"
#include "base/user_name_source.h"
#include "contacts/vl_my_status_table_view_controller.h"
#include "fnd/paths.h"
#include "messaging/vl_backend_display_images.h"
#include "ui/animation.h"
#include "ui/media_services.h"
#include "ui/navigation_controller.h"
#include "ui/renderer.h"
#include "ui_fixture.h"

namespace contacts {
namespace {

// Plays the services behind the screen: a test sets the inputs (pictures, camera, network,
// availability, status text), opens a screen on the closures from seams(), acts on it, and then
// reads what Done sent from the recorded lists. The MyStatus fixture holds one of these for the
// whole test, so records add up over repeated open() calls unless a test clears them. The closures
// point back here, so this object must outlive the screens made from it.
struct OwnPictures {
  ui::Image current, previous, avatar;
  bool camera = false, network = true;
  int32_t availability = 1;
  std::optional<std::string> status = "At lunch";
  // One log in call order, so a test can check the sequence of stores, the preference update and
  // the announcement. Uploads and presences go to their own lists, which leaves their place in
  // that sequence unchecked.
  std::vector<std::string> calls;
  std::vector<ui::Image> uploaded, keptPrevious;
  std::vector<std::pair<int32_t, std::string>> presences;

  VLMyStatusSeams seams() {
    VLMyStatusSeams s;
    s.isNetworkAvailable = [this] { return network; };
    s.isCameraAvailable = [this] { return camera; };
    s.myCustomImage = [this] { return current; };
    s.myPreviousImage = [this] { return previous; };
    s.myAvatarImage = [this] { return avatar; };
    s.setMyCustomImage = [this](const ui::Image& i) { uploaded.push_back(i); };
    s.setMyPreviousImage = [this](const ui::Image& i) { keptPrevious.push_back(i); };
    s.me = [] { return model::VLIdentityPtr(); };
    s.storeImage = [this](const ui::Image&, const model::VLIdentityPtr&, const std::string& type) {
      calls.push_back("store " + type);
    };
    s.updateDisplayImagePreference = [this] { calls.push_back("preference"); };
    s.selfAvailabilityState = [this] { return availability; };
    s.selfStatusFullText = [this] { return status; };
    s.setPresenceWithMessage = [this](int32_t a, const std::string& m) { presences.emplace_back(a, m); };
    s.updateSelfAvailabilityStateOrMessage = [this] { calls.push_back("announce"); };
    return s;
  }
};

ui::Image picture(int r, int g, int b) { return ui::testing::drawnPortrait(ui::Color::rgb255(r, g, b)); }

class MyStatus : public ui::testing::UiFixture {
 protected:
  MyStatus() {
    previousHome_ = fnd::Paths::home();
    fnd::Paths::setHome(previousHome_ / "my-status");
    base::setUserNameSource([] { return std::optional<std::string>("ann"); });
  }
  // The order matters: the window lets go of the screen before the reference held here is dropped,
  // work already queued then gets a run loop turn, and only after that are the preferences and the
  // user name source taken down.
  ~MyStatus() override {
    window->setRootViewController(nullptr);
    screen.reset();
    fnd::RunLoop::main().runFor(fnd::Ms(0));
    base::VLAppPreferences::dispose();
    base::setUserNameSource(nullptr);
    std::error_code ec;
    // Deletes whatever home is at this moment, so it must run before home is set back; the other
    // way round it would wipe the folder the test started from. The error code form keeps a failed
    // removal from throwing out of the destructor.
    std::filesystem::remove_all(fnd::Paths::home(), ec);
    fnd::Paths::setHome(previousHome_);
  }
  // Stores the preference before the screen exists, so that the screen starts from it. The stored
  // numbers used here are 0 for none, 1 for the avatar and 2 for the custom picture. A second call
  // in the same test replaces the screen in both the member and the window.
  std::shared_ptr<VLMyStatusTableViewController> open(long stored) {
    base::VLAppPreferences::sharedPreferences()->setDisplayImageState(stored);
    screen = VLMyStatusTableViewController::create(own.seams());
    auto navigation = ui::NavigationController::create(screen);
    window->setRootViewController(navigation);
    driver->runUntilIdle();
    return screen;
  }
  size_t selected() { return screen->displayImageSelectionCell()->selectionView()->selectedIndex(); }
  std::string chosenTitle() { return screen->imageSelectorTitles().at(selected()); }

  OwnPictures own;
  std::shared_ptr<VLMyStatusTableViewController> screen;
  std::filesystem::path previousHome_;
};

TEST_F(MyStatus, EntriesAndTheChosenOneUnderBothNumberings) {
  const ui::Image a = picture(200, 60, 60), b = picture(60, 200, 60), c = picture(60, 60, 200);
  struct Case {
    const char* name;
    ui::Image current, previous, avatar;
    long stored;
    std::vector<std::string> titles;
    std::string chosen;
  };
  const std::vector<Case> cases = {
      {"nothing at all", {}, {}, {}, 2, {"None"}, "None"},
      {"all three, custom", a, b, c, 2, {"Current", "Previous", "K! Avatar", "None"}, "Current"},
      {"all three, avatar", a, b, c, 1, {"Current", "Previous", "K! Avatar", "None"}, "K! Avatar"},
      {"all three, none", a, b, c, 0, {"Current", "Previous", "K! Avatar", "None"}, "None"},
      {"previous equal to current", a, picture(200, 60, 60), {}, 2, {"Current", "None"}, "Current"},
      {"avatar stored but absent", a, {}, {}, 1, {"Current", "None"}, "Current"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    own.current = test.current;
    own.previous = test.previous;
    own.avatar = test.avatar;
    open(test.stored);
    EXPECT_EQ(screen->imageSelectorTitles(), test.titles);
    EXPECT_EQ(chosenTitle(), test.chosen);
    // The screen counts differently from the preference: stored 2, 1 and 0 become 0, 2 and 3. This
    // number keeps the stored choice even when its picture is absent: in the last case it is 2,
    // the avatar, while the strip falls back to "Current".
    EXPECT_EQ(screen->displayImageState(), test.stored == 2 ? 0 : test.stored == 1 ? 2 : 3);
  }
}

TEST_F(MyStatus, ANewPhotoComesFirstAndTheCurrentOneBecomesPrevious) {
  own.current = picture(200, 60, 60);
  own.previous = picture(60, 200, 60);
  open(0);
  ASSERT_TRUE(driver->selectRow(*screen->tableView(), 0, 1));  // Choose Existing Photo (no camera)
  auto picker = screen->imagePicker();
  ASSERT_TRUE(picker);
  EXPECT_EQ(picker->sourceType(), ui::ImagePickerSource::PhotoLibrary);
  EXPECT_TRUE(picker->allowsEditing());
  ui::PickedMedia media;
  // 300 x 200 is scaled to fit 96: 96 / 300 = 0.32, and 200 x 0.32 = 64, which gives the size
  // checked below.
  media.originalImage = picture(90, 90, 90).scaledTo({300, 200});
  ASSERT_TRUE(picker->finishPicking(media));
  driver->runUntilIdle();
  EXPECT_EQ(screen->imageSelectorTitles(), (std::vector<std::string>{"Current", "Previous", "None"}));
  // The entry now called "Previous" holds the picture that was current until the pick; the older
  // previous picture has no entry any more.
  EXPECT_EQ(screen->imageSelectorImages()[1].data(), own.current.data());
  EXPECT_EQ(selected(), 0u);
  EXPECT_EQ(screen->newDisplayImage().size().width, 96);
  EXPECT_EQ(screen->newDisplayImage().size().height, 64);
  EXPECT_FALSE(screen->imagePicker());

  screen->saveForm();
  ASSERT_EQ(own.uploaded.size(), 1u);
  EXPECT_EQ(own.uploaded[0].data(), screen->newDisplayImage().data());
  ASSERT_EQ(own.keptPrevious.size(), 1u);
  EXPECT_EQ(own.keptPrevious[0].data(), own.current.data());
  EXPECT_EQ(base::VLAppPreferences::sharedPreferences()->displayImageState(), 2);
  // A new photo adds "store custom" and, as the stored choice goes from 0 to 2, "preference"; the
  // untyped store and the announcement also come when the custom picture was already the stored
  // choice.
  EXPECT_EQ(own.calls, (std::vector<std::string>{"store custom", "preference", "store ", "announce"}));
}

// A phone's portrait photo picked from the library with any of the eight
// EXIF orientations becomes one's picture upright: the picture kept is
// taller than wide with red above blue, and its entry in the strip is
// drawn so in the window's pixels.
TEST_F(MyStatus, APickedCameraPhotoBecomesOnesPictureUpright) {
  const auto library = fnd::Paths::home() / "library";
  ui::testing::writePortraitCameraPhotos(library);
  // A setting that outlives the test, so it is cleared at the end.
  ui::ImagePickerController::setLibraryFolder(library);
  for (size_t i = 0; i < 8; ++i) {
    SCOPED_TRACE("orientation " + std::to_string(i + 1));
    open(0);
    ASSERT_TRUE(driver->selectRow(*screen->tableView(), 0, 1));  // Choose Existing Photo (no camera)
    auto picker = screen->imagePicker();
    ASSERT_TRUE(picker);
    driver->runUntilIdle();
    ASSERT_EQ(picker->libraryButtons().size(), 8u);
    ASSERT_TRUE(driver->tap(*picker->libraryButtons()[i]));
    // The picked photo is not there at once. The run loop turns until the picker reports it has
    // finished, for at most 60 s, and a timeout fails the test.
    ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return !picker->isPicking(); }, fnd::Ms(60000)));
    driver->runUntilIdle();
    driver->advance(1);
    const ui::Image chosen = screen->newDisplayImage();
    ui::testing::expectRedAboveBlue(chosen, ui::Rect(0, 0, chosen.pixelWidth(), chosen.pixelHeight()), true);
    const auto& entries = screen->displayImageSelectionCell()->selectionView()->buttons();
    ASSERT_FALSE(entries.empty());
    const ui::Image drawn = ui::Renderer::render(*window);
    ui::testing::expectRedAboveBlue(drawn, entries[0]->convertRectTo(entries[0]->bounds(), window.get()), false);
  }
  ui::ImagePickerController::setLibraryFolder({});
}

TEST_F(MyStatus, PhotoRowsFollowTheCamera) {
  open(0);
  EXPECT_EQ(screen->displayImageItems(), (std::vector<int>{0, 2}));
  EXPECT_EQ(screen->tableView()->numberOfRows(0), 2);
  own.camera = true;
  open(0);
  EXPECT_EQ(screen->displayImageItems(), (std::vector<int>{0, 1, 2}));
  // Row numbers are positions, not items: row 1 is item 2 without a camera, but item 1 with one,
  // so the same tap now opens the camera.
  ASSERT_TRUE(driver->selectRow(*screen->tableView(), 0, 1));
  ASSERT_TRUE(screen->imagePicker());
  EXPECT_EQ(screen->imagePicker()->sourceType(), ui::ImagePickerSource::Camera);
  screen->imagePicker()->cancel();
  driver->runUntilIdle();
  EXPECT_FALSE(screen->imagePicker());
}

TEST_F(MyStatus, TitleAndSectionsFollowThePresenceFlag) {
  open(0);
  EXPECT_EQ(screen->title(), "Edit");
  EXPECT_EQ(screen->tableView()->numberOfSections(), 2);
  // open() would show the screen with the flag at its default, so this one is made by hand and the
  // flag is set before the window gets it.
  screen = VLMyStatusTableViewController::create(own.seams());
  screen->setShowPresenceSection(false);
  window->setRootViewController(ui::NavigationController::create(screen));
  driver->runUntilIdle();
  EXPECT_EQ(screen->title(), "Edit Image");
  EXPECT_EQ(screen->tableView()->numberOfSections(), 1);
}

TEST_F(MyStatus, DoneWithTheStoredCustomPictureSendsNoPreference) {
  own.current = picture(200, 60, 60);
  open(2);
  screen->saveForm();
  EXPECT_TRUE(own.uploaded.empty());
  EXPECT_EQ(own.calls, (std::vector<std::string>{"store ", "announce"}));
}

TEST_F(MyStatus, DoneKeepsAStoredChoiceWhosePictureIsAbsent) {
  // Custom stored, but no custom picture came: "None" shows first, and Done
  // without a tap changes nothing of the picture.
  open(2);
  EXPECT_EQ(chosenTitle(), "None");
  screen->saveForm();
  EXPECT_EQ(base::VLAppPreferences::sharedPreferences()->displayImageState(), 2);
  EXPECT_TRUE(own.uploaded.empty());
  EXPECT_EQ(own.calls, (std::vector<std::string>{"announce"}));
}

TEST_F(MyStatus, AvailabilityRowsAndWhatDoneSends) {
  struct Case {
    int32_t before;
    int row;
    int32_t sent;
    std::string text;
  };
  // Rows 0, 1 and 2 stand for availability 1, 3 and 6. Each case starts from another row than the
  // one it taps, so the checkmark has to move. Row 2 is sent with an empty text although the
  // status is "At lunch".
  for (const Case& test : std::vector<Case>{{1, 2, 6, ""}, {6, 1, 3, "At lunch"}, {3, 0, 1, "At lunch"}}) {
    SCOPED_TRACE(test.row);
    own.availability = test.before;
    own.presences.clear();
    open(0);
    EXPECT_EQ(screen->presenceState(), test.before == 6 ? 2 : test.before == 3 ? 1 : 0);
    ASSERT_TRUE(driver->selectRow(*screen->tableView(), 1, test.row));
    EXPECT_EQ(screen->presenceState(), test.row);
    EXPECT_EQ(screen->tableView()->cellForRow({1, test.row})->accessoryType(), ui::CellAccessory::Checkmark);
    screen->saveForm();
    ASSERT_EQ(own.presences.size(), 1u);
    EXPECT_EQ(own.presences[0], std::make_pair(test.sent, test.text));
    EXPECT_EQ(base::VLAppPreferences::sharedPreferences()->presenceState(), test.sent);
  }
}

TEST_F(MyStatus, WithoutNetworkDoneDoesNothing) {
  own.network = false;
  own.current = picture(200, 60, 60);
  open(0);
  screen->saveForm();
  EXPECT_TRUE(own.calls.empty());
  EXPECT_TRUE(own.presences.empty());
}

TEST_F(MyStatus, StripLayoutReuseAndFade) {
  own.current = picture(200, 60, 60);
  own.avatar = picture(60, 60, 200);
  open(1);
  auto strip = screen->displayImageSelectionCell()->selectionView();
  strip->setFrame(ui::Rect(0, 0, 300, 40));
  strip->layoutIfNeeded();
  EXPECT_EQ(strip->frame().height(), 96);
  ASSERT_EQ(strip->buttons().size(), 3u);
  strip->layoutButtons(strip->buttons());
  // 3 x 68 + 2 x 7 = 218, centred in 300: x = 41, 116, 191.
  EXPECT_EQ(strip->buttons()[0]->frame(), ui::Rect(41, 6, 68, 88));
  EXPECT_EQ(strip->buttons()[1]->frame(), ui::Rect(116, 6, 68, 88));
  EXPECT_EQ(strip->buttons()[2]->frame(), ui::Rect(191, 6, 68, 88));
  auto avatarButton = strip->buttons()[1];
  auto currentButton = strip->buttons()[0];

  // The custom picture goes away on the service: its button fades out over
  // 0.5 s while the avatar's button is kept.
  fnd::Dict info;
  // own.current is still set; it is the empty info of the notification that tells the screen the
  // picture is gone.
  fnd::NotificationCenter::defaultCenter().post(messaging::kVLBackendIMKorviCustomImageNotification, nullptr, info);
  ASSERT_EQ(strip->buttons().size(), 2u);
  EXPECT_EQ(strip->buttons()[0], avatarButton);
  // The button list drops it at once, but the view stays in the strip, deaf to touches, until the
  // fade ends: still there after 0.4 s, gone after 0.4 + 0.15 = 0.55 s.
  EXPECT_EQ(currentButton->superview(), strip.get());
  EXPECT_FALSE(currentButton->isUserInteractionEnabled());
  driver->advance(0.4);
  EXPECT_EQ(currentButton->superview(), strip.get());
  driver->advance(0.15);
  EXPECT_EQ(currentButton->superview(), nullptr);
  // The choice follows the entry and not the index: the avatar moves from 1 to 0 and stays chosen.
  EXPECT_EQ(chosenTitle(), "K! Avatar");
}

}  // namespace
}  // namespace contacts

namespace contacts {
namespace {

// The own contact's details open the shared screen for the picture alone:
// presented on the phone, and Cancel closes it again.
TEST_F(MyStatus, TheDetailsOpenTheSharedScreenForThePictureAlone) {
  VLMyStatusTableViewController::setSharedSeams(own.seams());
  auto host = std::make_shared<ui::ViewController>();
  window->setRootViewController(ui::NavigationController::create(host));
  driver->runUntilIdle();
  showMyStatusImageScreenFrom(*host);
  driver->advance(0.6);
  ASSERT_TRUE(VLMyStatusTableViewController::exists());
  auto shown = VLMyStatusTableViewController::sharedController();
  EXPECT_FALSE(shown->showPresenceSection());
  EXPECT_EQ(shown->title(), "Edit Image");
  ASSERT_TRUE(host->modalViewController());
  shown->dismissForm();
  driver->advance(0.6);
  EXPECT_FALSE(host->modalViewController());
  shown.reset();
  window->setRootViewController(nullptr);
  driver->runUntilIdle();
  // The shared seams capture own, which dies with the fixture, so the defaults must be back before
  // the test ends.
  VLMyStatusTableViewController::setSharedSeams(VLMyStatusSeams::defaultSeams());
}

}  // namespace
}  // namespace contacts
