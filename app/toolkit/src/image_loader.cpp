#include "toolkit/image_loader.h"

#include <algorithm>
#include <string>

#include "toolkit/picture_decodes.h"
#include "toolkit/request_additions.h"
#include "toolkit/rich_text_view.h"
#include "toolkit/url_cache.h"

namespace toolkit {

namespace {

// The site a picture's address names (its host and port), the source its
// decode is counted to; the address itself when it names none.
std::string siteOf(const std::string& url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  const size_t start = scheme + 3;
  return url.substr(start, url.find_first_of("/?#", start) - start);
}

}  // namespace

std::shared_ptr<ImageLoader> ImageLoader::loaderWithURL(const std::string& url, std::shared_ptr<ImageDrawable> drawable,
                                                        std::weak_ptr<RichTextView> delegate) {
  auto loader = std::make_shared<ImageLoader>(url, std::move(delegate));
  loader->addDrawableToUpdate(std::move(drawable));
  loader->start();
  return loader;
}

ImageLoader::ImageLoader(const std::string& url, std::weak_ptr<RichTextView> delegate)
    : url_(url), delegate_(std::move(delegate)) {
  request_.url = url;
  setCommonHeaders(request_);
}

ImageLoader::~ImageLoader() { cancel(); }

void ImageLoader::start() { handler_ = URLManager::shared().loadRequest(request_, weak_from_this()); }

void ImageLoader::cancel() {
  URLManager::shared().removeAllConnectionsForDelegate(this);
  handler_.reset();
}

void ImageLoader::addDrawableToUpdate(std::shared_ptr<ImageDrawable> drawable) {
  if (std::find(drawables_.begin(), drawables_.end(), drawable) == drawables_.end())
    drawables_.push_back(std::move(drawable));
}

void ImageLoader::removeDrawableFromUpdate(const ImageDrawable* drawable) {
  std::erase_if(drawables_, [&](const auto& d) { return d.get() == drawable; });
}

ui::Image ImageLoader::missingLarge() {
  static const ui::Image image = toolkitImage("vexaFrame/missing-large.png");
  return image;
}

ui::Image ImageLoader::missingSmall() {
  static const ui::Image image = toolkitImage("vexaFrame/missing-small.png");
  return image;
}

void ImageLoader::managerDidLoadData(const std::optional<std::string>& data, const std::string&) {
  auto cache = URLCache::shared();
  if (cache && cache->cachedResponseExistsForRequest(request_)) {
    // The drawables draw the cached body from now on.
    auto self = shared_from_this();
    auto view = delegate_.lock();
    for (const auto& drawable : drawables_) {
      drawable->requestURL = url_;
      if (view) view->setNeedsDisplayInRect(drawable->rect());
    }
    handler_.reset();
    if (view) view->loaderDidFinishLoading(*this);
    return;
  }
  // No cache holds the response: the drawables take the received image,
  // decoded away from the window's thread (they keep their placeholders
  // until then). A loader its view has let go by then takes nothing.
  const auto* response = handler_ && handler_->storage() ? &handler_->storage()->response : nullptr;
  bool ok = response && *response && (*response)->status >= 200 && (*response)->status < 300;
  if (handler_ && !handler_->started()) ok = true;  // answered from a cache
  if (!ok || !data) {
    finish({});
    return;
  }
  handler_.reset();
  std::weak_ptr<ImageLoader> weak = weak_from_this();
  PictureDecodes::decode(std::vector<uint8_t>(data->begin(), data->end()), PictureFit{}, weak,
                         [weak](const ui::Image& image) {
                           if (auto self = weak.lock()) self->finish(image);
                         },
                         siteOf(url_));
}

void ImageLoader::managerDidFailWithError(const fnd::ErrorPtr&) { finish({}); }

void ImageLoader::finish(const ui::Image& image) {
  auto self = shared_from_this();  // the view drops its reference below
  auto view = delegate_.lock();
  for (const auto& drawable : drawables_) {
    if (image) {
      drawable->storedImage = image;
    } else {
      ui::Image large = missingLarge();
      bool fits = large && drawable->width() >= large.size().width && drawable->height() >= large.size().height;
      drawable->storedImage = fits ? large : missingSmall();
      drawable->fillStyle = 0;
      drawable->effect = 0;
    }
    if (view) view->setNeedsDisplayInRect(drawable->rect());
  }
  handler_.reset();
  if (view) view->loaderDidFinishLoading(*this);
}

}  // namespace toolkit
