// The insertion panel's modules: the emoticon grid, the recent links with
// their site icons, and the media choices (camera, library); and the small
// table-based image grid the emoticons are shown in. Main thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chat/vl_keyboard_insertion.h"
#include "model/url.h"
#include "model/vl_data_cache_images.h"
#include "toolkit/url_loader.h"
#include "ui/image.h"
#include "ui/image_view.h"
#include "ui/label.h"
#include "ui/table_view_cell.h"
#include "ui/table_view_controller.h"

namespace chat {

// An image's place in the grid: its row, its column, and its position in the list.
struct VLImageGridIndexPath {
  size_t row = 0;
  size_t column = 0;
  size_t index = 0;
};

class VLImageGridViewDelegate {
 public:
  virtual ~VLImageGridViewDelegate() = default;
  virtual void imageGridViewSelectedImage(ui::TableView& tableView, const ui::Image& image,
                                          VLImageGridIndexPath indexPath) = 0;
};

// One row of the grid: image views of the image size, 5 points in from the
// left and spread over the width; a tapped image swells and comes back.
class VLImageGridViewCell : public ui::TableViewCell {
 public:
  VLImageGridViewCell(std::string reuseIdentifier, size_t numberOfImages);
  static std::shared_ptr<VLImageGridViewCell> create(std::string reuseIdentifier, size_t numberOfImages);

  // Told the tapped image (held weakly).
  void setSelectionTarget(std::function<void(const ui::Image&)> action) { selectionAction_ = std::move(action); }
  ui::Size imageSize() const { return imageSize_; }
  void setImageSize(ui::Size size) { imageSize_ = size; }
  const std::vector<ui::Image>& images() const { return images_; }
  void setImages(std::vector<ui::Image> images);
  const std::vector<std::shared_ptr<ui::ImageView>>& imageViews() const { return imageViews_; }

  void setSelected(bool, bool) override {}
  // Clear: the row shows only its images.
  void draw(ui::GraphicsContext&, const ui::Rect&) override {}
  void layoutSubviews() override;
  void touchesEnded(const std::vector<ui::Touch*>& touches, const ui::Event& event) override;
  std::string className() const override { return "VLImageGridViewCell"; }

 private:
  std::function<void(const ui::Image&)> selectionAction_;
  ui::Size imageSize_;
  std::vector<ui::Image> images_;
  std::vector<std::shared_ptr<ui::ImageView>> imageViews_;
  bool reallyNeedsLayout_ = true;
};

class VLImageGridViewController : public ui::TableViewController {
 public:
  static std::shared_ptr<VLImageGridViewController> create();
  VLImageGridViewController() : ui::TableViewController(ui::TableViewStyle::Plain) {}

  void setDelegate(VLImageGridViewDelegate* delegate) { delegate_ = delegate; }
  size_t imagesPerRow() const { return imagesPerRow_; }
  void setImagesPerRow(size_t n) { imagesPerRow_ = n == 0 ? 1 : n; }
  ui::Size preferredImageSize() const { return preferredImageSize_; }
  // Rows are 3 points taller than the image.
  void setPreferredImageSize(ui::Size size);
  const std::vector<ui::Image>& images() const { return images_; }
  void setImages(std::vector<ui::Image> images);
  // Puts the controller on this table: clear, without separators or selection.
  void setTableView(const std::shared_ptr<ui::TableView>& table);

  int numberOfSections(ui::TableView&) override { return 1; }
  int numberOfRows(ui::TableView& tv, int section) override;
  std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView& tv, ui::IndexPath ip) override;
  void imageSelected(const ui::Image& image);

 private:
  VLImageGridViewDelegate* delegate_ = nullptr;
  size_t imagesPerRow_ = 5;
  ui::Size preferredImageSize_{44, 44};
  std::vector<ui::Image> images_;
};

// The rows of the links and media modules: a bold white title with a shadow
// and a thin dark line along the bottom.
class VLKeyboardInsertModuleTableCell : public ui::TableViewCell {
 public:
  explicit VLKeyboardInsertModuleTableCell(std::string reuseIdentifier);
  void draw(ui::GraphicsContext& ctx, const ui::Rect& dirty) override;
  std::string className() const override { return "VLKeyboardInsertModuleTableCell"; }
};

// A link row: the site icon, the domain and the path.
class VLKeyboardInsertModuleURLsTableCell : public VLKeyboardInsertModuleTableCell {
 public:
  // The host whose links are searches of the music store.
  static constexpr const char* kMusicStoreHost = "itunes.apple.com";

  static std::shared_ptr<VLKeyboardInsertModuleURLsTableCell> create(std::string reuseIdentifier);
  explicit VLKeyboardInsertModuleURLsTableCell(std::string reuseIdentifier);

  const std::optional<model::Url>& URL() const { return url_; }
  void setURL(const std::optional<model::Url>& url);
  const std::shared_ptr<ui::ImageView>& favIcon() const { return favIcon_; }
  const std::shared_ptr<ui::Label>& siteDomain() const { return siteDomain_; }
  const std::shared_ptr<ui::Label>& sitePath() const { return sitePath_; }
  void prepareForReuse() override;
  std::string className() const override { return "VLKeyboardInsertModuleURLsTableCell"; }

 private:
  std::optional<model::Url> url_;
  std::shared_ptr<ui::ImageView> favIcon_;
  std::shared_ptr<ui::Label> siteDomain_;
  std::shared_ptr<ui::Label> sitePath_;
};

class VLKeyboardInsertModuleEmoticons : public VLKeyboardInsertModule, public VLImageGridViewDelegate {
 public:
  static std::string classTitle();
  static std::shared_ptr<VLKeyboardInsertModuleEmoticons> create(const ui::Rect& contentFrame);
  ~VLKeyboardInsertModuleEmoticons() override;

  std::string title() const override { return classTitle(); }
  std::shared_ptr<ui::View> view() override { return view_; }
  // The grid gets its images only now.
  void viewDidAppear() override;
  const std::shared_ptr<VLImageGridViewController>& imageGridViewController() const { return grid_; }
  const std::vector<ui::Image>& emoticons() const { return emoticons_; }
  // Images of the emoticons of the index counted from 0, in order.
  void setEmoticons(std::vector<ui::Image> emoticons);
  // The emoticon's first shortcut goes to the panel.
  void imageGridViewSelectedImage(ui::TableView& tableView, const ui::Image& image,
                                  VLImageGridIndexPath indexPath) override;

 private:
  std::shared_ptr<ui::TableView> view_;
  std::shared_ptr<VLImageGridViewController> grid_;
  std::vector<ui::Image> emoticons_;
  // The index position of each image shown (an image that does not load is left out).
  std::vector<unsigned> emoticonIndexes_;
};

class VLKeyboardInsertModuleURLs : public VLKeyboardInsertModule, public ui::TableViewController {
 public:
  // Where site icons are looked up and kept; the image store by default.
  struct IconStore {
    std::function<model::VLDataCacheImages::Lookup(const model::Url& iconURL)> lookup;
    std::function<void(const ui::Image& icon, const model::Url& iconURL)> add;
    static IconStore defaults();
  };

  static std::string classTitle();
  static std::shared_ptr<VLKeyboardInsertModuleURLs> create(const ui::Rect& contentFrame,
                                                            IconStore store = IconStore::defaults());
  explicit VLKeyboardInsertModuleURLs(IconStore store);
  ~VLKeyboardInsertModuleURLs() override;

  std::string title() const override { return classTitle(); }
  std::shared_ptr<ui::View> view() override { return tableView(); }
  const std::vector<std::string>& urls() const { return urls_; }
  void setUrls(std::vector<std::string> urls) { urls_ = std::move(urls); }
  // Icon loads running, by icon URL.
  const std::map<std::string, std::shared_ptr<toolkit::URLLoader>>& activeLoaders() const { return activeLoaders_; }
  // "http://<host>[:<port>]/favicon.ico" of a link; none for a link without a host.
  static std::optional<std::string> favIconURLForLink(const std::string& link);

  int numberOfRows(ui::TableView&, int) override { return static_cast<int>(urls_.size()); }
  std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView& tv, ui::IndexPath ip) override;
  void didSelectRow(ui::TableView& tv, ui::IndexPath ip) override;
  // An icon's bytes arrived (none: its load failed); it is decoded away
  // from the window's thread and stored when decoded.
  void favIconLoadedFromURLWithData(const std::string& iconURL, const std::optional<std::string>& data);

 private:
  void favIconDecoded(const std::string& iconURL, const ui::Image& icon);

  IconStore store_;
  std::vector<std::string> urls_;
  std::map<std::string, std::shared_ptr<toolkit::URLLoader>> activeLoaders_;
};

class VLKeyboardInsertModulePhotos : public VLKeyboardInsertModule, public ui::TableViewController {
 public:
  static std::string classTitle();
  static std::shared_ptr<VLKeyboardInsertModulePhotos> create(const ui::Rect& contentFrame);
  VLKeyboardInsertModulePhotos();

  std::string title() const override { return classTitle(); }
  std::shared_ptr<ui::View> view() override { return tableView(); }
  bool takesDelegate() const override { return true; }
  void setDelegate(VLKeyboardInsertModuleDelegate* delegate) override { delegate_ = delegate; }
  VLKeyboardInsertModuleDelegate* delegate() const { return delegate_; }
  bool isCameraAvailable() const { return cameraAvailable_; }
  bool mediaFeaturesAvailable() const { return mediaFeaturesAvailable_; }
  void setMediaFeaturesAvailable(bool on) { mediaFeaturesAvailable_ = on; }

  int numberOfRows(ui::TableView&, int) override;
  std::optional<double> heightForRow(ui::TableView&, ui::IndexPath) override;
  std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView& tv, ui::IndexPath ip) override;
  void didSelectRow(ui::TableView& tv, ui::IndexPath ip) override;

 private:
  VLKeyboardInsertModuleDelegate* delegate_ = nullptr;
  bool cameraAvailable_ = false;
  bool mediaFeaturesAvailable_ = true;
};

}  // namespace chat
