// The screens a tapped transfer opens: a photo over a dimmed snapshot of the
// conversation, growing from the tap, zoomable, and savable when it was
// received; and a received document in a web view (only kinds that are safe
// to show as they are; anything else as its text). Main thread.
#pragma once

#include <memory>
#include <string>

#include "ui/action_sheet.h"
#include "ui/image_view.h"
#include "ui/scroll_view.h"
#include "ui/text_view.h"
#include "ui/view_controller.h"
#include "ui/web_view.h"

namespace chat {

class VLChatMediaPlayerViewController : public ui::ViewController,
                                        public ui::ScrollViewDelegate,
                                        public ui::ActionSheetDelegate {
 public:
  static constexpr double kGrowSeconds = 0.4;
  static std::shared_ptr<VLChatMediaPlayerViewController> create() {
    return std::make_shared<VLChatMediaPlayerViewController>();
  }

  void setBackgroundImage(ui::Image image) { backgroundImage_ = std::move(image); }
  void setDisplayedImage(ui::Image image) { displayedImage_ = std::move(image); }
  const ui::Image& displayedImage() const { return displayedImage_; }
  void setStartPoint(ui::Point p) { startPoint_ = p; }
  bool shouldAllowSaving() const { return shouldAllowSaving_; }
  void setShouldAllowSaving(bool on) { shouldAllowSaving_ = on; }
  const std::shared_ptr<ui::ScrollView>& scrollView() const { return scrollView_; }
  const std::shared_ptr<ui::ImageView>& imageView() const { return imageView_; }
  const std::shared_ptr<ui::View>& occlusionView() const { return occlusionView_; }

  void loadView() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  bool shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation) override { return true; }

  // Done: the photo and the dimming fade, then the screen pops.
  void returnToParentViewController();
  // Asks before saving to the photo album.
  void saveImage();
  void clickedButtonAtIndex(ui::ActionSheet& sheet, int index) override;
  std::shared_ptr<ui::View> viewForZoomingInScrollView(ui::ScrollView&) override { return imageView_; }

 private:
  ui::Image backgroundImage_;
  ui::Image displayedImage_;
  ui::Point startPoint_;
  bool shouldAllowSaving_ = false;
  bool navigationBarWasHidden_ = false;
  std::shared_ptr<ui::ScrollView> scrollView_;
  std::shared_ptr<ui::ImageView> imageView_;
  std::shared_ptr<ui::View> occlusionView_;
};

class VLChatDocViewController : public ui::ViewController {
 public:
  // Text shown of a document that is not shown as it is.
  static constexpr size_t kMaxTextShown = 256 * 1024;

  static std::shared_ptr<VLChatDocViewController> initWithTitleFilePath(std::string title, std::string path);
  const std::string& path() const { return path_; }
  const std::shared_ptr<ui::WebView>& webView() const { return webView_; }
  // Pictures, PDF and plain text are shown as they are.
  static bool showsAsItIs(const std::string& path);

  void loadView() override;

 private:
  std::string path_;
  std::shared_ptr<ui::WebView> webView_;
};

}  // namespace chat
