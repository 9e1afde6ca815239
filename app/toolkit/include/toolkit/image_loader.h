// Fetches one remote image for a rich-text view and updates every image
// drawable that shows it: the decoded image on success (decoded away from
// the window's thread), a missing-image picture on failure (or an
// undecodable body). Either way the view redraws each drawable's rectangle
// and forgets the loader.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "toolkit/drawables.h"
#include "toolkit/url_manager.h"

namespace toolkit {

class RichTextView;

class ImageLoader : public URLManagerLoadDelegate, public std::enable_shared_from_this<ImageLoader> {
 public:
  static std::shared_ptr<ImageLoader> loaderWithURL(const std::string& url, std::shared_ptr<ImageDrawable> drawable,
                                                    std::weak_ptr<RichTextView> delegate);
  ~ImageLoader() override;

  const std::string& URL() const { return url_; }
  const fnd::HttpRequest& request() const { return request_; }
  const std::vector<std::shared_ptr<ImageDrawable>>& drawables() const { return drawables_; }
  void addDrawableToUpdate(std::shared_ptr<ImageDrawable> drawable);
  void removeDrawableFromUpdate(const ImageDrawable* drawable);
  // Stops the load without telling anyone (the view is going away).
  void cancel();

  void managerDidLoadData(const std::optional<std::string>& data, const std::string& encoding) override;
  void managerDidFailWithError(const fnd::ErrorPtr& error) override;

  // The pictures a failed drawable gets.
  static ui::Image missingLarge();
  static ui::Image missingSmall();

  ImageLoader(const std::string& url, std::weak_ptr<RichTextView> delegate);

 private:
  void start();
  void finish(const ui::Image& image);

  std::string url_;
  fnd::HttpRequest request_;
  std::vector<std::shared_ptr<ImageDrawable>> drawables_;
  std::weak_ptr<RichTextView> delegate_;
  std::shared_ptr<URLHandler> handler_;
};

}  // namespace toolkit
