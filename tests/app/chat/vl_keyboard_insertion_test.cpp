// The insertion panel: its layout in portrait and landscape, the segment
// remembered from one panel to the next, inserting text with blanks at the
// remembered cursor (also when the cursor lies beyond the text, and in SMS),
// the emoticon grid, the media choices with and without a camera; and the
// segments as a person sees them.
#include "chat/vl_keyboard_insertion.h"

#include <gtest/gtest.h>

#include "base/app_preferences.h"
#include "base/preference_keys.h"
#include "chat/vl_chat_input_bar.h"
#include "chat/vl_keyboard_insert_modules.h"
#include "source_tree.h"
#include "ui/device.h"
#include "ui_fixture.h"

namespace chat {
namespace {

// Takes the chat screen's place as delegate of both the bar and the panel. Only the media choices
// are kept, each as its source and row in the order they came, such as "camera 0", so a test can
// compare the whole list at once.
struct PanelScreen : VLChatInputBarDelegate, VLKeyboardInsertModuleDelegate {
  void addSmsNumber() override {}
  bool textInputShouldEndEditing(ui::View*) override { return true; }
  void performSend(VLChatInputBar&) override {}
  void sendPhotoFromCamera(ui::TableView&, ui::IndexPath ip) override { choices.push_back("camera " + std::to_string(ip.row)); }
  void sendPhotoFromAlbums(ui::TableView&, ui::IndexPath ip) override { choices.push_back("albums " + std::to_string(ip.row)); }
  std::vector<std::string> choices;
};

// Writes the preference directly, which lets a test store an index that no tap on the three
// segments could produce, such as 7.
void rememberSegment(long index) {
  base::VLAppPreferences::sharedPreferences()->setIntegerForUserKey(index, base::prefs::kKeyboardInsertionSelectionIndex);
}

long rememberedSegment() {
  return base::VLAppPreferences::sharedPreferences()->integerForUserKey(base::prefs::kKeyboardInsertionSelectionIndex);
}

// Sixteen equal pixels in a colour that depends on i. The top byte stays 0xff for the images used
// here: the largest product, 22 * 9973 = 219406, fits in the lower 24 bits.
ui::Image swatch(int i) {
  return ui::Image::fromPixels(4, 4, std::vector<uint32_t>(16, 0xff000000u | static_cast<uint32_t>(i * 9973)));
}

// Puts a chat bar on a page of its own and makes panels on demand. The remembered segment lives in
// shared preferences and so outlasts a test; it is set to 0 both before and after each one, or the
// segment tapped in one test would decide which module the next one opens with.
class PanelTest : public ui::testing::UiFixture {
 protected:
  PanelTest() {
    rememberSegment(0);
    page = ui::View::create(window->bounds());
    window->addSubview(page);
    bar = VLChatInputBar::create({0, 480 - 64, 320, 64});
    bar->setDelegate(&screen);
    page->addSubview(bar);
  }
  ~PanelTest() override { rememberSegment(0); }

  // Each call makes a further panel and leaves it on the page, so a test that wants only one there
  // removes the earlier one itself. All panels share the one bar and the one screen. The default
  // frame is the portrait one.
  std::shared_ptr<VLKeyboardInsertion> panel(ui::Rect frame = {0, 0, 320, 216}) {
    auto p = VLKeyboardInsertion::create(frame);
    p->setTextInput(bar);
    p->setDelegate(&screen);
    page->addSubview(p);
    return p;
  }
  // Gives null when the module shown is of another kind, so a plain truth check on the result also
  // checks which segment is open.
  template <class Module>
  std::shared_ptr<Module> current(const VLKeyboardInsertion& p) {
    return std::dynamic_pointer_cast<Module>(p.currentKeyboardModule());
  }

  PanelScreen screen;
  std::shared_ptr<ui::View> page;
  std::shared_ptr<VLChatInputBar> bar;
};

TEST_F(PanelTest, PortraitAndLandscapeLayouts) {
  auto tall = panel();
  // 306 is the panel's 320 less 7 on either side. Split over three segments it gives buttons 102
  // wide, which is why the second one starts at 102.
  EXPECT_EQ(tall->segmentedControl()->frame(), ui::Rect(7, 10, 306, 30));
  EXPECT_FALSE(tall->segmentedControl()->isLandscape());
  // The well ends at 40 + 181 = 221, 5 points below the panel's 216. With the module set 5 points
  // inside it, the module's own view ends at 40 + 5 + 171 = 216, level with the panel.
  EXPECT_EQ(tall->contentWell()->frame(), ui::Rect(5, 40, 310, 181));
  tall->segmentedControl()->layoutIfNeeded();
  const auto& buttons = tall->segmentedControl()->buttons();
  ASSERT_EQ(buttons.size(), 3u);
  EXPECT_EQ(buttons[1]->frame(), ui::Rect(102, 0, 102, 30));
  EXPECT_EQ(tall->segmentedControl()->titleForSegmentAtIndex(2), "Media");
  // The module's view lies 5 points inside the well.
  EXPECT_EQ(tall->currentKeyboardModule()->view()->frame(), ui::Rect(5, 5, 300, 171));

  auto wide = panel({0, 0, 480, 162});
  EXPECT_EQ(wide->segmentedControl()->frame(), ui::Rect(0, 0, 118, 161));
  EXPECT_TRUE(wide->segmentedControl()->isLandscape());
  EXPECT_EQ(wide->contentWell()->frame(), ui::Rect(121, 2, 353, 162));
  wide->segmentedControl()->layoutIfNeeded();
  // In landscape the segments are stacked, each 52 high below a margin of 7, so the third starts
  // at 111. Its width of 110 is the control's 118 less the 8 on the left.
  EXPECT_EQ(wide->segmentedControl()->buttons()[2]->frame(), ui::Rect(8, 7 + 2 * 52, 110, 52));
}

TEST_F(PanelTest, TheChosenSegmentIsRememberedAndEachModuleMadeOnce) {
  auto first = panel();
  // Nothing stored: the emoticons.
  EXPECT_EQ(first->segmentedControl()->selectedSegmentIndex(), 0);
  EXPECT_TRUE(current<VLKeyboardInsertModuleEmoticons>(*first));
  driver->tap(*first->segmentedControl()->buttons()[1]);
  EXPECT_TRUE(current<VLKeyboardInsertModuleURLs>(*first));
  EXPECT_EQ(rememberedSegment(), 1);
  // Kept to compare by identity: going back to the first segment must show this same object, not a
  // new one of the same kind.
  auto emoticons = first->insertModules()[0];
  driver->tap(*first->segmentedControl()->buttons()[0]);
  EXPECT_EQ(first->currentKeyboardModule(), emoticons);
  // Two and not three, because the media segment has not been opened yet; a module is made when
  // its segment is first chosen.
  EXPECT_EQ(first->insertModules().size(), 2u);
  EXPECT_EQ(first->contentWell()->subviews().size(), 1u);  // only the shown module's view
  driver->tap(*first->segmentedControl()->buttons()[2]);
  // The media module takes the screen's choices.
  EXPECT_EQ(current<VLKeyboardInsertModulePhotos>(*first)->delegate(), &screen);
  first->removeFromSuperview();
  auto next = panel();
  EXPECT_EQ(next->segmentedControl()->selectedSegmentIndex(), 2);
  // A stored index that names no segment opens the first one.
  rememberSegment(7);
  EXPECT_EQ(panel()->segmentedControl()->selectedSegmentIndex(), 0);
}

// The expected text is the bar's whole content after the insertion, including any trailing blank.
struct InsertCase {
  const char* text;
  size_t cursor;  // UTF-16 units; kNotFound for the end
  bool sms;
  const char* inserted;
  const char* expected;
};

// A blank is added on a side only where it is needed: none in front at the start of the text or
// after a blank, none behind when a blank already follows. So "hello world" at 5 becomes "hello :)
// world" with single blanks. The "héllo" case tells units from bytes: 2 units cover "hé", which
// takes 3 bytes in UTF-8.
TEST_F(PanelTest, InsertingPutsBlanksAroundTheTextAtTheRememberedCursor) {
  const size_t end = VLKeyboardInsertion::kNotFound;
  const std::string full(138, 'x');
  const InsertCase cases[] = {
      {"hello", end, false, ":)", "hello :) "},
      {"world", 0, false, ":)", ":) world"},
      {"hello world", 5, false, ":)", "hello :) world"},
      {"hello ", 6, false, ":)", "hello :) "},
      {"", end, false, "www.a.org", "www.a.org "},
      {"héllo", 2, false, ":)", "hé :) llo"},
      // A cursor beyond the text (the text view's, over the shorter
      // landscape field) is held to the text's end.
      {"ab", 40, false, ":)", "ab :) "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " @" + std::to_string(c.cursor));
    bar->setText(c.text);
    // A new panel for each case, so no cursor saved by the case before can carry over.
    auto p = panel();
    p->setSavedInsertLocation(c.cursor);
    p->insertText(c.inserted);
    EXPECT_EQ(bar->text(), c.expected);
    EXPECT_TRUE(bar->textInput()->isFirstResponder());  // the keyboard returns
    bar->closeTextInput();
    p->removeFromSuperview();
  }
}

// The limit shown here is 140 bytes. No cursor is saved, so each insertion goes to the end of the
// text.
TEST_F(PanelTest, InSMSAnInsertionPastTheLimitDropsItsTrailingBlankOrIsNotMade) {
  bar->setActiveNetworks(kVLChatNetworkKorvi | kVLChatNetworkSMS);
  bar->setSelectedNetwork(kVLChatNetworkSMS);
  const std::string base(135, 'x');
  bar->setText(base);
  auto p = panel();
  p->insertText(":)");  // 135 + " :) " is 139 bytes
  EXPECT_EQ(bar->text(), base + " :) ");
  bar->setText(base + "xx");
  p->insertText(":)");  // 141 with the trailing blank, 140 without
  EXPECT_EQ(bar->text(), base + "xx :)");
  bar->setText(base + "xxx");
  // 138 + 3 = 141 even without the trailing blank, so the whole insertion is given up rather than
  // cut short.
  p->insertText(":)");  // too long either way: unchanged
  EXPECT_EQ(bar->text(), base + "xxx");
  EXPECT_TRUE(bar->textInput()->isFirstResponder());
}

TEST_F(PanelTest, TheGridShowsFivePerRowAndReportsAPlaceInIt) {
  struct Picks : VLImageGridViewDelegate {
    void imageGridViewSelectedImage(ui::TableView&, const ui::Image&, VLImageGridIndexPath ip) override {
      // The index counts through the whole grid: row 2, column 2 at five per row is 2 * 5 + 2 =
      // 12.
      picked.push_back({ip.row, ip.column, ip.index});
    }
    std::vector<std::vector<size_t>> picked;
  } picks;
  auto table = ui::TableView::create({0, 0, 300, 171});
  page->addSubview(table);
  auto grid = VLImageGridViewController::create();
  grid->setTableView(table);
  grid->setImagesPerRow(5);
  grid->setPreferredImageSize({44, 44});
  grid->setDelegate(&picks);
  std::vector<ui::Image> images;
  for (int i = 0; i < 23; ++i) images.push_back(swatch(i));
  grid->setImages(images);
  // 23 images fill four rows of five and leave three for a fifth. The row height is the image's 44
  // points plus 3.
  EXPECT_EQ(table->numberOfRows(0), 5);
  EXPECT_EQ(table->rowHeight(), 47);
  table->layoutIfNeeded();
  auto row = std::dynamic_pointer_cast<VLImageGridViewCell>(table->cellForRow({0, 2}));
  ASSERT_TRUE(row);
  row->layoutIfNeeded();
  // gap = round((300 - 5 x 44 - 5) / 5) = 15
  EXPECT_EQ(row->imageViews()[1]->frame(), ui::Rect(5 + 44 + 15, 0, 44, 44));
  EXPECT_TRUE(driver->tap(*row->imageViews()[2]));
  ASSERT_EQ(picks.picked.size(), 1u);
  EXPECT_EQ(picks.picked[0], (std::vector<size_t>{2, 2, 12}));
  // The tapped image swells and animates back.
  driver->advance(0.5);
  EXPECT_EQ(row->imageViews()[2]->frame().width(), 44);
  // The last row holds the three left; its other image views show nothing.
  table->scrollToRow({0, 4}, ui::ScrollPosition::Bottom, false);
  table->layoutIfNeeded();
  auto last = std::dynamic_pointer_cast<VLImageGridViewCell>(table->cellForRow({0, 4}));
  ASSERT_TRUE(last);
  last->layoutIfNeeded();
  EXPECT_EQ(last->images().size(), 3u);
  EXPECT_TRUE(last->imageViews()[3]->isHidden());
  // A wide content frame holds six a row.
  auto module = VLKeyboardInsertModuleEmoticons::create({0, 0, 470, 150});
  EXPECT_EQ(module->imageGridViewController()->imagesPerRow(), 6u);
  EXPECT_EQ(VLKeyboardInsertModuleEmoticons::create({0, 0, 300, 171})->imageGridViewController()->imagesPerRow(), 5u);
}

TEST_F(PanelTest, ATappedEmoticonInsertsItsFirstShortcut) {
  bar->setText("so");
  auto p = panel();
  auto module = current<VLKeyboardInsertModuleEmoticons>(*p);
  ASSERT_TRUE(module);
  // The grid stays empty until the module has appeared, 0.1 s later.
  EXPECT_EQ(module->imageGridViewController()->images().size(), 0u);
  driver->advance(0.15);
  ASSERT_EQ(module->imageGridViewController()->images().size(), 2u);  // the index's two large ones
  auto table = module->imageGridViewController()->tableView();
  table->layoutIfNeeded();
  auto row = std::dynamic_pointer_cast<VLImageGridViewCell>(table->cellForRow({0, 0}));
  ASSERT_TRUE(row);
  row->layoutIfNeeded();
  ASSERT_TRUE(driver->tap(*row->imageViews()[1]));
  // No cursor was saved, so the shortcut goes after "so", with a blank on both sides.
  EXPECT_EQ(bar->text(), "so (star) ");
}

// The row reported is the row in the table as shown, so "Choose Existing" is row 1 below the
// camera's row but row 0 when there is no camera.
TEST_F(PanelTest, TheMediaChoicesFollowTheCamera) {
  struct Case {
    bool camera;
    std::vector<std::string> texts;
    std::vector<std::string> choices;
  };
  const Case cases[] = {
      {true, {"Take Photo or Video", "Choose Existing"}, {"camera 0", "albums 1"}},
      {false, {"Choose Existing"}, {"albums 0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.camera);
    auto profile = ui::DeviceProfile::phone();
    profile.hasCamera = c.camera;
    // The profile belongs to the current device, not to the module, so it is set before the module
    // is made and its table loaded.
    ui::Device::current().setProfile(profile);
    screen.choices.clear();
    auto module = VLKeyboardInsertModulePhotos::create({0, 0, 300, 171});
    module->setDelegate(&screen);
    auto table = module->tableView();
    page->addSubview(table);
    table->reloadData();
    table->layoutIfNeeded();
    ASSERT_EQ(table->numberOfRows(0), static_cast<int>(c.texts.size()));
    for (size_t i = 0; i < c.texts.size(); ++i) {
      auto cell = table->cellForRow({0, static_cast<int>(i)});
      ASSERT_TRUE(cell);
      EXPECT_EQ(cell->textLabel()->text(), c.texts[i]);
      EXPECT_TRUE(cell->imageView()->image());
      ASSERT_TRUE(driver->selectRow(*table, 0, static_cast<int>(i)));
      EXPECT_FALSE(table->indexPathForSelectedRow());  // deselected again
    }
    EXPECT_EQ(screen.choices, c.choices);
    table->removeFromSuperview();
  }
  // Without media features, one tall row says so and chooses nothing.
  auto module = VLKeyboardInsertModulePhotos::create({0, 0, 300, 171});
  // The delegate is set here too, so that a choice made by mistake would be recorded and fail the
  // check below.
  module->setDelegate(&screen);
  module->setMediaFeaturesAvailable(false);
  screen.choices.clear();
  auto table = module->tableView();
  page->addSubview(table);
  table->reloadData();
  table->layoutIfNeeded();
  EXPECT_EQ(table->rectForRow({0, 0}).height(), 240);
  EXPECT_EQ(table->cellForRow({0, 0})->textLabel()->text(), "Photo and Video Sharing is not available");
  driver->selectRow(*table, 0, 0);
  EXPECT_TRUE(screen.choices.empty());
}

TEST_F(PanelTest, TheSegmentsAsAPersonSeesThem) {
  // The camera is set explicitly because it decides whether the media list has one row or two, and
  // so what the picture shows.
  auto profile = ui::DeviceProfile::phone();
  profile.hasCamera = true;
  ui::Device::current().setProfile(profile);
  auto p = panel({0, 264, 320, 216});
  driver->runUntilIdle();
  driver->advance(0.2);
  // Goes by way of the links to the media segment, with time after each tap for delayed work to
  // finish. The picture is taken once, at the end, so it shows the media module.
  for (int segment : {1, 2}) {
    driver->tap(*p->segmentedControl()->buttons()[static_cast<size_t>(segment)]);
    driver->advance(0.2);
  }
  EXPECT_TRUE(driver->snapshotMatches(ui::testing::outputPath("insertion_panel_media.png"),
                                      testsupport::sourcePath("tests/app/chat/golden/insertion_panel_media.png")));
}

}  // namespace
}  // namespace chat
