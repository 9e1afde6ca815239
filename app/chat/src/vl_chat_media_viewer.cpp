#include "chat/vl_chat_media_viewer.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

#include "fnd/bundle.h"
#include "toolkit/string_additions.h"
#include "ui/animation.h"
#include "ui/application.h"
#include "ui/bar_button_item.h"
#include "ui/media_services.h"
#include "ui/navigation_controller.h"
#include "widgets/colors.h"

namespace chat {

namespace {

constexpr double kMediaViewerBarHeight = 44;

ui::Rect contentFrameBelowNavigationBar() {
  const ui::Rect app = ui::Application::shared().applicationFrame();
  return {0, 0, app.width(), app.height() - kMediaViewerBarHeight};
}

}  // namespace

// ---- photo ----

void VLChatMediaPlayerViewController::loadView() {
  auto root = ui::View::create(contentFrameBelowNavigationBar());
  root->layer().contents = backgroundImage_;
  root->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
  root->setAutoresizesSubviews(true);
  setView(root);
  occlusionView_ = ui::View::create(root->bounds());
  occlusionView_->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
  occlusionView_->setBackgroundColor(ui::Color::black());
  occlusionView_->setAlpha(0);
  root->addSubview(occlusionView_);
  scrollView_ = ui::ScrollView::create(root->bounds());
  scrollView_->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
  scrollView_->setMinimumZoomScale(0.5);
  scrollView_->setMaximumZoomScale(2.5);
  scrollView_->setDelegate(std::static_pointer_cast<VLChatMediaPlayerViewController>(shared_from_this()));
  imageView_ = ui::ImageView::create(scrollView_->bounds());
  imageView_->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
  imageView_->setContentMode(ui::ContentMode::ScaleAspectFit);
  imageView_->setImage(displayedImage_);
  scrollView_->addSubview(imageView_);
  root->addSubview(scrollView_);
  scrollView_->setFrame({startPoint_.x, startPoint_.y, 0, 0});
}

void VLChatMediaPlayerViewController::viewWillAppear(bool) {
  std::weak_ptr<VLChatMediaPlayerViewController> weak =
      std::static_pointer_cast<VLChatMediaPlayerViewController>(shared_from_this());
  auto done = ui::BarButtonItem::withTitle(fnd::Bundle::localized("Done"), ui::BarButtonItemStyle::Done);
  done->setTarget(weak, [weak](ui::BarButtonItem&) {
    if (auto s = weak.lock()) s->returnToParentViewController();
  });
  navigationItem()->setRightBarButtonItem(done);
  if (shouldAllowSaving_) {
    auto save = ui::BarButtonItem::withTitle(fnd::Bundle::localized("Save"));
    save->setTarget(weak, [weak](ui::BarButtonItem&) {
      if (auto s = weak.lock()) s->saveImage();
    });
    navigationItem()->setLeftBarButtonItem(save);
  }
  navigationItem()->setHidesBackButton(true);
  if (auto nav = navigationController()) {
    navigationBarWasHidden_ = nav->isNavigationBarHidden();
    if (navigationBarWasHidden_) nav->setNavigationBarHidden(false, true);
  }
}

void VLChatMediaPlayerViewController::viewDidAppear(bool) {
  const ui::Rect full = view()->bounds();
  auto scroll = scrollView_;
  auto dim = occlusionView_;
  ui::Animation::animate(kGrowSeconds, [scroll, dim, full] {
    scroll->setFrame(full);
    dim->setAlpha(0.9);
  });
}

void VLChatMediaPlayerViewController::returnToParentViewController() {
  auto nav = navigationController();
  if (nav && navigationBarWasHidden_ && ui::isLandscape(ui::Application::shared().statusBarOrientation())) {
    nav->setNavigationBarHidden(true, true);
  }
  std::weak_ptr<VLChatMediaPlayerViewController> weak =
      std::static_pointer_cast<VLChatMediaPlayerViewController>(shared_from_this());
  auto scroll = scrollView_;
  auto dim = occlusionView_;
  ui::Animation::animate(
      0.2,
      [scroll, dim] {
        scroll->setAlpha(0);
        dim->setAlpha(0);
      },
      [weak](bool) {
        auto self = weak.lock();
        if (!self) return;
        if (auto n = self->navigationController(); n && n->topViewController() == self) n->popViewController(false);
      });
}

void VLChatMediaPlayerViewController::saveImage() {
  auto sheet = ui::ActionSheet::create(fnd::Bundle::localized("Save this image to your Photos app?"),
                                       std::static_pointer_cast<VLChatMediaPlayerViewController>(shared_from_this()),
                                       fnd::Bundle::localized("Cancel"), std::nullopt,
                                       {fnd::Bundle::localized("Save Image")});
  sheet->showInView(view());
}

void VLChatMediaPlayerViewController::clickedButtonAtIndex(ui::ActionSheet&, int index) {
  if (index != 0) return;
  ui::PhotoAlbum::current().saveImage(imageView_->image(), nullptr);
  if (auto save = navigationItem()->leftBarButtonItem()) save->setEnabled(false);
}

// ---- document ----

std::shared_ptr<VLChatDocViewController> VLChatDocViewController::initWithTitleFilePath(std::string title,
                                                                                         std::string path) {
  auto doc = std::make_shared<VLChatDocViewController>();
  doc->path_ = std::move(path);
  doc->setTitle(std::move(title));
  return doc;
}

bool VLChatDocViewController::showsAsItIs(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  static const char* kSafe[] = {".txt", ".pdf", ".png", ".jpg", ".jpeg", ".gif"};
  return std::any_of(std::begin(kSafe), std::end(kSafe), [&](const char* e) { return ext == e; });
}

void VLChatDocViewController::loadView() {
  ui::Rect frame = ui::Application::shared().applicationFrame();
  if (std::dynamic_pointer_cast<ui::NavigationController>(parentViewController()) || navigationController()) {
    frame = {frame.x(), frame.y(), frame.width(), frame.height() - kMediaViewerBarHeight};
  }
  webView_ = ui::WebView::create(frame);
  webView_->setBackgroundColor(widgets::Colors::windowBackgroundColor());
  webView_->setDataDetectorTypes(ui::kDetectPhoneNumber | ui::kDetectLink);
  webView_->setScalesPageToFit(true);
  webView_->setOpaque(false);
  if (!path_.empty()) {
    if (showsAsItIs(path_)) {
      webView_->loadRequest("file://" + path_);
    } else {
      // Markup and other kinds never run: their first bytes are shown as text.
      std::ifstream in(path_, std::ios::binary);
      std::string text(kMaxTextShown, '\0');
      in.read(text.data(), static_cast<std::streamsize>(text.size()));
      text.resize(static_cast<size_t>(std::max<std::streamsize>(0, in.gcount())));
      webView_->loadHTMLString("<pre>" + toolkit::escapedXMLString(text) + "</pre>", "");
    }
  }
  setView(webView_);
}

}  // namespace chat
