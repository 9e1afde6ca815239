// Opening transfers: a photo grows from the tap over the dimmed screen,
// zooms, saves once when received, and Done fades it before it pops; a
// document preview shows safe kinds as they are and anything else as text.
#include "chat/vl_chat_media_viewer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ui/media_services.h"
#include "ui/navigation_controller.h"
#include "source_tree.h"
#include "support/message_fixture.h"

namespace chat {
namespace {

// Runs the photo viewer and the document preview inside a real navigation controller, with a
// recording photo album in place of the device's. open() configures a viewer and pushes it without
// animation, after which the driver moves time on, so a test can look at the screen before, during
// and after each animation.
class MediaViewerTest : public testing::MessageFixture {
 protected:
  // The navigation controller starts with a plain root, so that Done has a screen to pop back to.
  MediaViewerTest() {
    album = std::make_shared<ui::RecordingPhotoAlbum>();
    ui::PhotoAlbum::install(album);
    nav = ui::NavigationController::create(std::make_shared<ui::ViewController>());
    window->setRootViewController(nav);
    driver->runUntilIdle();
  }
  // The album is installed globally, so it is taken out again here; otherwise later tests would go
  // on saving into this one.
  ~MediaViewerTest() override {
    window->setRootViewController(nullptr);
    ui::PhotoAlbum::install(nullptr);
  }
  // The pictures, the start point and the saving flag are set before the push, so they are in
  // place by the time the screen appears. The flag decides whether there is a Save button at all.
  std::shared_ptr<VLChatMediaPlayerViewController> open(bool received) {
    auto viewer = VLChatMediaPlayerViewController::create();
    viewer->setBackgroundImage(face(ui::Color::rgb255(219, 226, 237)));
    viewer->setDisplayedImage(face(ui::Color::rgb255(70, 120, 190)));
    viewer->setStartPoint({60, 100});
    viewer->setShouldAllowSaving(received);
    nav->pushViewController(viewer, false);
    return viewer;
  }
  std::shared_ptr<ui::RecordingPhotoAlbum> album;
  std::shared_ptr<ui::NavigationController> nav;
};

TEST_F(MediaViewerTest, ThePhotoGrowsFromTheTapZoomsAndSavesOnce) {
  auto viewer = open(true);
  // Asking for the view loads it, so the scroll view can be read before any animation has run.
  viewer->view();
  EXPECT_EQ(viewer->scrollView()->minimumZoomScale(), 0.5);
  EXPECT_EQ(viewer->scrollView()->maximumZoomScale(), 2.5);
  driver->runUntilIdle();
  // Grown to the whole view and dimmed in one 0.4 s animation.
  EXPECT_EQ(viewer->scrollView()->frame(), viewer->view()->bounds());
  EXPECT_DOUBLE_EQ(viewer->occlusionView()->alpha(), 0.9);
  auto save = viewer->navigationItem()->leftBarButtonItem();
  ASSERT_TRUE(save);
  EXPECT_TRUE(save->sendAction());
  ASSERT_TRUE(driver->sheet());
  // Cancelling must leave the album empty and the button enabled, or the second attempt below
  // could not save.
  driver->clickSheetButton("Cancel");
  EXPECT_TRUE(album->images.empty());
  EXPECT_TRUE(save->isEnabled());
  save->sendAction();
  driver->clickSheetButton("Save Image");
  EXPECT_EQ(album->images.size(), 1u);
  // The button is disabled once the photo is stored, which keeps the same photo from being saved
  // twice.
  EXPECT_FALSE(save->isEnabled());
  EXPECT_TRUE(driver->snapshotMatches(ui::testing::outputPath("media_viewer.png"),
                                      testsupport::sourcePath("tests/app/chat/golden/media_viewer.png")));
  // Pinching zooms the photo within 0.5 and 2.5.
  auto scroll = viewer->scrollView();
  // Factors multiply the current scale and are then clamped. From 1, a pinch of 2 gives 2; 3 more
  // would give 6 and stops at 2.5. There a further 2 changes nothing and reports false, and 0.01
  // would give 0.025 and is raised to 0.5.
  EXPECT_TRUE(driver->pinch(*scroll, 2));
  EXPECT_DOUBLE_EQ(scroll->zoomScale(), 2);
  EXPECT_TRUE(driver->pinch(*scroll, 3));
  EXPECT_DOUBLE_EQ(scroll->zoomScale(), 2.5);
  EXPECT_FALSE(driver->pinch(*scroll, 2)) << "already at the most";
  EXPECT_TRUE(driver->pinch(*scroll, 0.01));
  EXPECT_DOUBLE_EQ(scroll->zoomScale(), 0.5);
  EXPECT_TRUE(viewer->navigationItem()->rightBarButtonItem()->sendAction());  // Done
  EXPECT_EQ(nav->topViewController(), viewer);  // still fading
  // The pop waits for the fade to end, so the viewer is still on top right after Done and gone 0.3
  // s later.
  driver->advance(0.3);
  EXPECT_NE(nav->topViewController(), viewer);
}

TEST_F(MediaViewerTest, APhotoOfOnesOwnHasNoSave) {
  auto viewer = open(false);
  driver->runUntilIdle();
  EXPECT_FALSE(viewer->navigationItem()->leftBarButtonItem());
}

TEST_F(MediaViewerTest, ADocumentShowsSafeKindsAsTheyAreAndMarkupAsText) {
  const auto dir = std::filesystem::temp_directory_path() / "chat_doc_preview";
  std::filesystem::create_directories(dir);
  // The extension is in upper case, so recognising a safe kind must not depend on case.
  const auto text = dir / "notes.TXT";
  const auto page = dir / "page.html";
  // Each temporary stream closes at the end of its statement, so the contents are on disk before a
  // controller opens the file.
  std::ofstream(text) << "plain notes";
  std::ofstream(page) << "<script>alert(1)</script><b>hi</b>";
  auto doc = VLChatDocViewController::initWithTitleFilePath("notes.TXT", text.string());
  nav->pushViewController(doc, false);
  driver->runUntilIdle();
  EXPECT_EQ(doc->title(), "notes.TXT");
  EXPECT_EQ(doc->webView()->loads(), std::vector<std::string>{"file://" + text.string()});
  auto markup = VLChatDocViewController::initWithTitleFilePath("page.html", page.string());
  nav->pushViewController(markup, false);
  driver->runUntilIdle();
  // The web view must not be pointed at the markup file itself. Its source is handed over as HTML
  // with the angle brackets escaped, so the script tag shows as text, and no script even reaches
  // the point of being refused.
  for (const auto& load : markup->webView()->loads()) EXPECT_EQ(load.find(page.string()), std::string::npos) << load;
  EXPECT_NE(markup->webView()->lastHTML().find("&lt;script&gt;"), std::string::npos);
  EXPECT_TRUE(markup->webView()->refusedScripts().empty());
  auto empty = VLChatDocViewController::initWithTitleFilePath("none", "");
  nav->pushViewController(empty, false);
  driver->runUntilIdle();
  EXPECT_TRUE(empty->webView()->loads().empty());
  EXPECT_TRUE(empty->webView()->lastHTML().empty());
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace chat
