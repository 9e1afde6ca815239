// Web view stand-in: records what it is asked to load and tells its
// delegate as a page would (start, then finish, on the next turn of the
// main loop); it never runs scripts. A loaded file shows in snapshots: a
// picture as it is, a PDF's pages one under another (at most 20), any
// other file as its text; markup given as a string shows as its text
// (scripts and styles dropped). Main thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ui/image.h"
#include "ui/view.h"

namespace ui {

class WebView;

class WebViewDelegate {
 public:
  virtual ~WebViewDelegate() = default;
  virtual bool shouldStartLoad(WebView& /*wv*/, const std::string& /*url*/) { return true; }
  virtual void webViewDidStartLoad(WebView& /*wv*/) {}
  virtual void webViewDidFinishLoad(WebView& /*wv*/) {}
  virtual void didFailLoad(WebView& /*wv*/, const std::string& /*error*/) {}
};

class WebView : public View {
 public:
  static std::shared_ptr<WebView> create(const Rect& frame = {});
  explicit WebView(const Rect& frame = {});

  void setDelegate(std::weak_ptr<WebViewDelegate> d) { delegate_ = std::move(d); }
  // A URL ("http://...", "file:///..."); the delegate may refuse it.
  void loadRequest(const std::string& url);
  void loadHTMLString(const std::string& html, const std::string& baseURL);
  // Every load asked for (URLs, or "html:" plus the base URL), oldest first.
  const std::vector<std::string>& loads() const { return loads_; }
  const std::string& lastHTML() const { return html_; }
  bool isLoading() const { return loading_; }
  // Scripts never run here: the call is recorded and answers "".
  std::string stringByEvaluatingJavaScript(const std::string& script);
  const std::vector<std::string>& refusedScripts() const { return scripts_; }

  bool scalesPageToFit() const { return scales_; }
  void setScalesPageToFit(bool s) { scales_ = s; }
  unsigned dataDetectorTypes() const { return detectors_; }
  void setDataDetectorTypes(unsigned t) { detectors_ = t; }

  // With page text on, an http or https page is fetched on a worker thread
  // and shown as its text (markup tags dropped, at most kMaxPageText bytes);
  // the load finishes when it has arrived. Off (the default), such loads
  // are only recorded. The text shown, empty for none.
  static constexpr size_t kMaxPageText = 256 * 1024;
  void setShowsPageText(bool on) { showsPageText_ = on; }
  bool showsPageText() const { return showsPageText_; }
  const std::string& shownText() const { return text_; }

  void draw(GraphicsContext& ctx, const Rect& dirty) override;

 private:
  void startLoad(const std::string& record, bool finishNow = true);
  void finishLoad(size_t count);
  void fetchText(const std::string& url);
  void showFile(const std::string& path);
  std::weak_ptr<WebViewDelegate> delegate_;
  std::vector<std::string> loads_;
  std::vector<std::string> scripts_;
  std::string html_;
  std::string text_;
  Image image_;
  bool loading_ = false;
  bool showsPageText_ = false;
  bool scales_ = false;
  unsigned detectors_ = 0;
};

}  // namespace ui
