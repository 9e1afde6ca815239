// Web view stand-in: recorded loads, delegate calls, image files shown.
#include "ui/web_view.h"

#include "fnd/run_loop.h"
#include "ui/graphics_context.h"

namespace ui {

std::shared_ptr<WebView> WebView::create(const Rect& frame) { return std::make_shared<WebView>(frame); }

WebView::WebView(const Rect& frame) : View(frame) { setBackgroundColor(Color::whiteColor()); }

void WebView::loadRequest(const std::string& url) {
  auto self = shared_from_this();
  if (auto d = delegate_.lock(); d && !d->shouldStartLoad(*this, url)) return;
  image_ = Image();
  constexpr std::string_view kFile = "file://";
  if (url.rfind(kFile, 0) == 0) image_ = Image::load(url.substr(kFile.size()));
  html_.clear();
  startLoad(url);
}

void WebView::loadHTMLString(const std::string& html, const std::string& baseURL) {
  image_ = Image();
  html_ = html;
  startLoad("html:" + baseURL);
}

void WebView::startLoad(const std::string& record) {
  loads_.push_back(record);
  loading_ = true;
  setNeedsDisplay();
  if (auto d = delegate_.lock()) d->webViewDidStartLoad(*this);
  std::weak_ptr<View> weak = weak_from_this();
  const size_t count = loads_.size();
  fnd::RunLoop::main().perform([weak, count] {
    auto self = std::static_pointer_cast<WebView>(weak.lock());
    // A newer load replaces this one: only the last finishes.
    if (!self || self->loads_.size() != count) return;
    self->loading_ = false;
    if (auto d = self->delegate_.lock()) d->webViewDidFinishLoad(*self);
  });
}

std::string WebView::stringByEvaluatingJavaScript(const std::string& script) {
  scripts_.push_back(script);
  return {};
}

void WebView::draw(GraphicsContext& g, const Rect&) {
  if (!image_) return;
  Rect b = bounds();
  Size s = image_.size();
  if (scales_ && s.width > 0 && s.height > 0) {
    double k = std::min(b.width() / s.width, b.height() / s.height);
    s = {s.width * k, s.height * k};
  }
  g.drawImage(image_, Rect(b.minX(), b.minY(), s.width, s.height));
}

}  // namespace ui
