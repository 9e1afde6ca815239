// Web view stand-in: recorded loads, delegate calls, pictures, PDF pages and
// text shown.
#include "ui/web_view.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <thread>

#include "fnd/http.h"
#include "fnd/run_loop.h"
#include "ui/font.h"
#include "ui/graphics_context.h"
#include "web_documents.h"

namespace ui {

std::shared_ptr<WebView> WebView::create(const Rect& frame) { return std::make_shared<WebView>(frame); }

WebView::WebView(const Rect& frame) : View(frame) { setBackgroundColor(Color::whiteColor()); }

// The delegate can refuse before the present content is cleared. File content is ready before
// startLoad(), so its finish can be queued at once; a page whose text is wanted is finished by
// fetchText() instead.
void WebView::loadRequest(const std::string& url) {
  auto self = shared_from_this();
  if (auto d = delegate_.lock(); d && !d->shouldStartLoad(*this, url)) return;
  image_ = Image();
  text_.clear();
  constexpr std::string_view kFile = "file://";
  if (url.rfind(kFile, 0) == 0) showFile(url.substr(kFile.size()));
  html_.clear();
  const bool remote = showsPageText_ && (url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0);
  // Must come before fetchText(), which takes the length of loads_ as the number of its load.
  startLoad(url, !remote);
  if (remote) fetchText(url);
}

void WebView::showFile(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // A PDF's pages drawn one under another; a picture as it is; any other
  // file as its text (never run).
  if (ext == ".pdf") {
    // A view without a width yet would give no image, so 320 points stand in.
    image_ = web_documents::pdfPages(path, bounds().width() > 0 ? bounds().width() : 320);
  } else if (!(image_ = Image::load(path))) {
    text_ = web_documents::fileText(path);
  }
}

// The request blocks, so it runs on a thread of its own. That thread holds copies and a weak
// pointer and leaves the view alone; the result is applied on the main run loop, and only if the
// view still exists.
void WebView::fetchText(const std::string& url) {
  std::weak_ptr<View> weak = weak_from_this();
  const size_t count = loads_.size();
  std::thread([weak, url, count] {
    fnd::HttpRequest request;
    request.url = url;
    request.handleCookies = false;
    const fnd::HttpResult result = fnd::sendSynchronous(request);
    // A failed request or a status outside 200 to 299 gives empty text, but the load is still
    // finished.
    std::string text = result.ok() && result.status >= 200 && result.status < 300
                           ? web_documents::markupText(result.body)
                           : std::string();
    fnd::RunLoop::main().perform([weak, count, text = std::move(text)] {
      auto self = std::static_pointer_cast<WebView>(weak.lock());
      // If this was load 3 and another has started since, loads_ holds 4 entries and the late text
      // is dropped.
      if (!self || self->loads_.size() != count) return;
      self->text_ = text;
      self->setNeedsDisplay();
      self->finishLoad(count);
    });
  }).detach();
}

// Unlike loadRequest(), this does not ask shouldStartLoad.
void WebView::loadHTMLString(const std::string& html, const std::string& baseURL) {
  image_ = Image();
  html_ = html;
  // Markup shows as its text; scripts and styles are dropped, never run.
  text_ = web_documents::markupText(html);
  startLoad("html:" + baseURL);
}

void WebView::startLoad(const std::string& record, bool finishNow) {
  loads_.push_back(record);
  loading_ = true;
  setNeedsDisplay();
  if (auto d = delegate_.lock()) d->webViewDidStartLoad(*this);
  if (!finishNow) return;
  std::weak_ptr<View> weak = weak_from_this();
  // The list only grows here, so its length serves as the number of the newest load.
  const size_t count = loads_.size();
  // The finish is queued and not called directly, so the delegate hears of it only after the call
  // that started the load has returned.
  fnd::RunLoop::main().perform([weak, count] {
    if (auto self = std::static_pointer_cast<WebView>(weak.lock())) self->finishLoad(count);
  });
}

void WebView::finishLoad(size_t count) {
  // A newer load replaces this one: only the last finishes.
  if (loads_.size() != count) return;
  loading_ = false;
  if (auto d = delegate_.lock()) d->webViewDidFinishLoad(*this);
}

// The script is recorded but not run, so the result is always empty.
std::string WebView::stringByEvaluatingJavaScript(const std::string& script) {
  scripts_.push_back(script);
  return {};
}

// Text takes precedence over a picture, and the picture is drawn only when there is no text.
void WebView::draw(GraphicsContext& g, const Rect&) {
  if (!text_.empty()) {
    const Rect b = bounds().insetBy(10, 10);
    g.setFillColor(Color::white(0.1));
    g.drawText(text_, b, Font::system(13), LineBreak::WordWrap);
    return;
  }
  if (!image_) return;
  Rect b = bounds();
  Size s = image_.size();
  if (scales_ && s.width > 0 && s.height > 0) {
    // The smaller ratio keeps the whole picture visible: 200 by 100 in a 100 by 100 view scales by
    // 0.5 to 100 by 50, placed at the top left.
    double k = std::min(b.width() / s.width, b.height() / s.height);
    s = {s.width * k, s.height * k};
  }
  g.drawImage(image_, Rect(b.minX(), b.minY(), s.width, s.height));
}

}  // namespace ui
