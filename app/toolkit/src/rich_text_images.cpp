// Images in a rich-text layout: local files, decoded images and remote
// images fetched by one loader per address.
#include <cctype>
#include <cmath>
#include <filesystem>

#include "fnd/paths.h"
#include "toolkit/image_loader.h"
#include "toolkit/rich_text_view.h"
#include "toolkit/url_cache.h"

namespace toolkit {

namespace {

// The scheme of a URL text, or empty when it has none.
std::string schemeOf(std::string_view text) {
  size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  for (size_t i = 0; i < colon; ++i) {
    char c = text[i];
    bool ok = std::isalpha(static_cast<unsigned char>(c)) ||
              (i > 0 && (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'));
    if (!ok) return {};
  }
  return std::string(text.substr(0, colon));
}

// A picture of the program's own by its path: a file under the resource
// folder, decoded in this process once and kept, as Image::named keeps the
// pictures of the folder's "images" (from where the path is named); null
// for a file elsewhere.
ui::Image ownPicture(const std::string& path) {
  const std::filesystem::path resources = std::filesystem::absolute(fnd::Paths::resources()).lexically_normal();
  const std::filesystem::path relative =
      std::filesystem::absolute(path).lexically_normal().lexically_relative(resources);
  if (relative.empty() || *relative.begin() == ".." || *relative.begin() == ".") return {};
  return ui::Image::named((std::filesystem::path("..") / relative).string());
}

}  // namespace

void RichTextView::addImageFromString(std::string_view source, ui::Size size, std::optional<std::string> caption,
                                      ActionList actions, uint8_t fillStyle, uint8_t effect) {
  if (!schemeOf(source).empty())
    addImageWithURL(std::string(source), size, std::move(caption), std::move(actions), fillStyle, effect);
  else
    addImageWithPath(std::string(source), size, std::move(caption), std::move(actions), fillStyle, effect);
}

void RichTextView::addImageWithURL(const std::string& url, ui::Size size, std::optional<std::string> caption,
                                   ActionList actions, uint8_t fillStyle, uint8_t effect) {
  auto drawable = std::make_shared<ImageDrawable>();
  drawable->setWidth(size.width);
  drawable->setHeight(size.height);
  drawable->effect = effect;
  const bool remote = schemeOf(url) == "http";
  fnd::HttpRequest request;
  request.url = url;
  auto cache = URLCache::shared();
  if (remote && cache && cache->cachedResponseExistsForRequest(request)) {
    drawable->requestURL = url;  // drawn from the cache, nothing to load
  } else if (remote) {
    auto found = imageLoaders_.find(url);
    if (found != imageLoaders_.end()) {
      found->second->addDrawableToUpdate(drawable);
    } else {
      std::weak_ptr<RichTextView> self = std::static_pointer_cast<RichTextView>(shared_from_this());
      imageLoaders_[url] = ImageLoader::loaderWithURL(url, drawable, self);
    }
  }
  if (!addImageDrawable(drawable, std::move(caption), std::move(actions), fillStyle, effect) && remote) {
    auto found = imageLoaders_.find(url);
    if (found != imageLoaders_.end()) found->second->removeDrawableFromUpdate(drawable.get());
  }
}

void RichTextView::addImageWithPath(const std::string& path, ui::Size size, std::optional<std::string> caption,
                                    ActionList actions, uint8_t fillStyle, uint8_t effect) {
  auto drawable = std::make_shared<ImageDrawable>();
  // Laid out and drawn on the window's thread, again at every draw: the
  // program's own pictures (a document's icon, an emoticon) come from
  // memory, never from a round trip to the decoder, which received photos
  // may keep busy.
  drawable->storedImage = ownPicture(path);
  if (!drawable->storedImage) drawable->storedImage = ui::Image::load(path);
  drawable->setWidth(size.width);
  drawable->setHeight(size.height);
  addImageDrawable(drawable, std::move(caption), std::move(actions), fillStyle, effect);
}

void RichTextView::addImage(const ui::Image& image, std::optional<std::string> caption, ActionList actions,
                            uint8_t fillStyle, uint8_t effect) {
  auto drawable = std::make_shared<ImageDrawable>();
  drawable->storedImage = image;
  drawable->setWidth(image.size().width);
  drawable->setHeight(image.size().height);
  drawable->effect = effect;
  addImageDrawable(drawable, std::move(caption), std::move(actions), fillStyle, effect);
}

bool RichTextView::addImageDrawable(const std::shared_ptr<ImageDrawable>& image, std::optional<std::string> caption,
                                    ActionList actions, uint8_t fillStyle, uint8_t effect) {
  const double margin = effect == 2 ? 10 : 0;
  if (maxLines_ == 0 || !lineBox_) return false;
  const float available = getAvailableWidth();
  if (lineBox_->x + image->width() + 2 * margin > available) flushLineBox();
  if (maxLines_ == 0 || !lineBox_) return false;
  if (image->width() + 2 * margin > available) {
    double oldWidth = image->width();
    double newWidth = std::max(0.0, available - 2 * margin);
    image->setWidth(newWidth);
    if (oldWidth > 0) image->setHeight(std::trunc(image->height() * image->width() / oldWidth));
  }
  if (caption) {
    auto savedLine = std::move(lineBox_);
    DivDrawable* savedDiv = currentDiv_;
    LayoutState& state = pushLayoutBlock();
    state.align = 2;
    auto captionDiv = std::make_shared<DivDrawable>();
    captionDiv->setWidth(image->width());
    captionDiv->gradientColors = {makeColor(ui::Color::clear())};
    currentDiv_ = captionDiv.get();
    lineBox_ = std::make_unique<LineBox>();
    state.color = theme_->fontColorCaptionInModules;
    state.fontStyle = theme_->fontStyleNormal;
    state.fontSize = float(theme_->fontSizeCaption);
    int savedLines = maxLines_;
    maxLines_ = -1;
    addText(*caption);
    flushLineBox();
    maxLines_ = savedLines;
    image->caption = captionDiv;
    popLayout();
    lineBox_ = std::move(savedLine);
    currentDiv_ = savedDiv;
  }
  image->setX(getCurrentLayout().leftPadding + lineBox_->x + margin);
  image->fillStyle = fillStyle;
  image->effect = effect;
  image->actions = std::move(actions);
  if (image->caption) image->caption->setX(image->x());
  image->parentDiv = currentDiv_;
  lineBox_->append(image);
  lineBox_->x += float(image->width() + 2 * margin);
  return true;
}

void RichTextView::loaderDidFinishLoading(ImageLoader& loader) {
  auto found = imageLoaders_.find(loader.URL());
  if (found == imageLoaders_.end()) return;
  // Kept alive until the end of this run-loop pass.
  auto keep = found->second;
  imageLoaders_.erase(found);
  fnd::RunLoop::current().perform([keep] {});
}

}  // namespace toolkit
