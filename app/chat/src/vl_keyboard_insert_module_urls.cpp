#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "chat/vl_keyboard_insert_modules.h"
#include "fnd/bundle.h"
#include "model/vl_urls_parser.h"
#include "toolkit/picture_decodes.h"
#include "toolkit/string_additions.h"
#include "ui/device.h"
#include "ui/image.h"

namespace chat {

namespace {

constexpr const char* kLinkCellIdentifier = "VLURLInsertionCell";
constexpr const char* kDefaultFavIcon = "favicon_default.png";
// A site icon is drawn 16 points square; its source may have at most
// 512 x 512 pixels (1 MiB decoded), more than any icon needs.
constexpr double kFavIconSide = 16;
constexpr int64_t kFavIconMaxSourcePixels = int64_t{512} * 512;
// What sites serve as their icons: an icon file, or a PNG, GIF or JPEG.
// Anything else (a BMP, a TIFF) is refused before any decoder sees it.
constexpr ui::ImageFormats kFavIconFormats = {ui::ImageFormat::Icon, ui::ImageFormat::Png, ui::ImageFormat::Gif,
                                              ui::ImageFormat::Jpeg};

// The site an icon's address names, the source its decode is counted to;
// the address itself when it names none.
std::string siteOf(const std::string& iconURL) {
  const auto url = model::Url::parse(iconURL);
  return url && !url->host().empty() ? url->host() : iconURL;
}

// The parts of a link the row shows: the authority ("host[:port]"), the
// path and the query.
struct LinkParts {
  std::string authority;
  std::string path;
  std::optional<std::string> query;
};

LinkParts splitLink(const std::string& text) {
  LinkParts parts;
  std::string rest = text;
  if (const size_t fragment = rest.find('#'); fragment != std::string::npos) rest.erase(fragment);
  if (const size_t scheme = rest.find("://"); scheme != std::string::npos) rest.erase(0, scheme + 3);
  else return parts;
  const size_t pathStart = rest.find_first_of("/?");
  parts.authority = rest.substr(0, pathStart);
  if (const size_t at = parts.authority.rfind('@'); at != std::string::npos) parts.authority.erase(0, at + 1);
  if (pathStart == std::string::npos) return parts;
  rest.erase(0, pathStart);
  if (const size_t q = rest.find('?'); q != std::string::npos) {
    parts.query = rest.substr(q + 1);
    rest.erase(q);
  }
  parts.path = rest;
  return parts;
}

ui::Label& styleLinkLabel(ui::Label& label, double size) {
  label.setBackgroundColor(ui::Color::clear());
  label.setTextColor(ui::Color::whiteColor());
  label.setShadowColor(ui::Color::white(0, 0.35));
  label.setShadowOffset({0, -1});
  label.setLineBreakMode(ui::LineBreak::TailTruncation);
  label.setFont(ui::Font::boldSystem(size));
  return label;
}

}  // namespace

// ---- a link row ----

VLKeyboardInsertModuleURLsTableCell::VLKeyboardInsertModuleURLsTableCell(std::string reuseIdentifier)
    : VLKeyboardInsertModuleTableCell(std::move(reuseIdentifier)) {}

std::shared_ptr<VLKeyboardInsertModuleURLsTableCell> VLKeyboardInsertModuleURLsTableCell::create(std::string reuseIdentifier) {
  auto cell = std::make_shared<VLKeyboardInsertModuleURLsTableCell>(std::move(reuseIdentifier));
  cell->favIcon_ = ui::ImageView::create(ui::Rect{10, 5, kFavIconSide, kFavIconSide});
  cell->favIcon_->setImage(ui::Image::named(kDefaultFavIcon));
  cell->siteDomain_ = ui::Label::create({30, 4, 260, 15});
  styleLinkLabel(*cell->siteDomain_, 14);
  cell->sitePath_ = ui::Label::create({30, 21, 260, 12});
  cell->sitePath_->setAutoresizingMask(ui::kFlexibleWidth);
  styleLinkLabel(*cell->sitePath_, 11);
  cell->addSubview(cell->favIcon_);
  cell->addSubview(cell->siteDomain_);
  cell->addSubview(cell->sitePath_);
  return cell;
}

void VLKeyboardInsertModuleURLsTableCell::prepareForReuse() {
  VLKeyboardInsertModuleTableCell::prepareForReuse();
  favIcon_->setImage(ui::Image::named(kDefaultFavIcon));
}

void VLKeyboardInsertModuleURLsTableCell::setURL(const std::optional<model::Url>& url) {
  url_ = url;
  if (!url) {
    siteDomain_->setText({});
    sitePath_->setText({});
    return;
  }
  const LinkParts parts = splitLink(url->absoluteString());
  if (url->host() == kMusicStoreHost) {
    siteDomain_->setText(fnd::Bundle::localized("iTunes Music Store"));
    const std::string raw = parts.query.value_or("");
    std::string query = toolkit::stringByURLDecoding(raw).value_or(raw);
    if (const size_t term = query.find("term="); term != std::string::npos) query.erase(term, 5);
    sitePath_->setText(query);
    return;
  }
  siteDomain_->setText(url->host());
  sitePath_->setText(parts.query ? parts.path + "?" + *parts.query : parts.path);
}

// ---- the module ----

VLKeyboardInsertModuleURLs::IconStore VLKeyboardInsertModuleURLs::IconStore::defaults() {
  IconStore store;
  store.lookup = [](const model::Url& iconURL) { return model::VLDataCacheImages::defaultCache()->favIconWithURL(iconURL); };
  store.add = [](const ui::Image& icon, const model::Url& iconURL) {
    model::VLDataCacheImages::defaultCache()->addFavIconWithURL(icon, iconURL);
  };
  return store;
}

std::string VLKeyboardInsertModuleURLs::classTitle() { return fnd::Bundle::localized("URLs"); }

VLKeyboardInsertModuleURLs::VLKeyboardInsertModuleURLs(IconStore store)
    : ui::TableViewController(ui::TableViewStyle::Plain), store_(std::move(store)) {}

std::shared_ptr<VLKeyboardInsertModuleURLs> VLKeyboardInsertModuleURLs::create(const ui::Rect& contentFrame,
                                                                              IconStore store) {
  auto module = std::make_shared<VLKeyboardInsertModuleURLs>(std::move(store));
  auto table = ui::TableView::create(contentFrame, ui::TableViewStyle::Plain);
  module->setView(table);
  table->setDataSource(std::weak_ptr<ui::TableViewDataSource>(module));
  table->setDelegate(std::weak_ptr<ui::TableViewDelegate>(module));
  table->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleRightMargin);
  table->setSeparatorColor(ui::Color::white(1, 0.2));
  table->setBackgroundColor(ui::Color::clear());
  table->setRowHeight(41);
  module->urls_ = model::VLURLsParser::sharedParser()->storedURLStrings();
  return module;
}

VLKeyboardInsertModuleURLs::~VLKeyboardInsertModuleURLs() {
  // Every load this module started ends here, so no completion reaches it later.
  auto loaders = std::move(activeLoaders_);
  for (auto& [url, loader] : loaders) {
    loader->setTarget({});
    loader->setFailureTarget({});
    loader->cancel();
  }
}

std::optional<std::string> VLKeyboardInsertModuleURLs::favIconURLForLink(const std::string& link) {
  auto url = model::Url::parse(link);
  if (!url || url->host().empty()) return std::nullopt;
  const LinkParts parts = splitLink(url->absoluteString());
  return "http://" + (parts.authority.empty() ? url->host() : parts.authority) + "/favicon.ico";
}

std::shared_ptr<ui::TableViewCell> VLKeyboardInsertModuleURLs::cellForRow(ui::TableView& tv, ui::IndexPath ip) {
  auto cell = std::dynamic_pointer_cast<VLKeyboardInsertModuleURLsTableCell>(tv.dequeueReusableCell(kLinkCellIdentifier));
  if (!cell) cell = VLKeyboardInsertModuleURLsTableCell::create(kLinkCellIdentifier);
  if (ip.row < 0 || static_cast<size_t>(ip.row) >= urls_.size()) return cell;
  const std::string& link = urls_[static_cast<size_t>(ip.row)];
  const auto linkURL = model::Url::parse(link);
  const auto iconText = favIconURLForLink(link);
  const auto iconURL = iconText ? model::Url::parse(*iconText) : std::nullopt;
  ui::Image icon;
  if (iconURL && store_.lookup) {
    const auto found = store_.lookup(*iconURL);
    icon = found.image;
    // One load per icon at a time: two links of one site share it.
    const bool wanted = found.isExpired || (!found.image && !found.isCached);
    if (wanted && !activeLoaders_.contains(*iconText)) {
      auto loader = toolkit::URLLoader::loaderWithURL(*iconText);
      std::weak_ptr<VLKeyboardInsertModuleURLs> weak =
          std::static_pointer_cast<VLKeyboardInsertModuleURLs>(shared_from_this());
      const std::string key = *iconText;
      loader->setReturnData(true);
      loader->addArgument(fnd::Value(key));
      loader->setTarget([weak, key](const std::vector<fnd::Value>& arguments) {
        auto module = weak.lock();
        if (!module) return;
        std::optional<std::string> data;
        if (arguments.size() > 1) {
          if (const fnd::Data* bytes = arguments[1].asData()) data = std::string(bytes->begin(), bytes->end());
        }
        module->favIconLoadedFromURLWithData(key, data);
      });
      loader->setFailureTarget([weak, key](const fnd::ErrorPtr&) {
        if (auto module = weak.lock()) module->favIconLoadedFromURLWithData(key, std::nullopt);
      });
      activeLoaders_[key] = loader;
      loader->connect();
    }
  }
  if (icon) cell->favIcon()->setImage(icon);
  cell->setURL(linkURL);
  return cell;
}

void VLKeyboardInsertModuleURLs::didSelectRow(ui::TableView& tv, ui::IndexPath ip) {
  auto keep = shared_from_this();
  auto table = std::static_pointer_cast<ui::TableView>(tv.shared_from_this());
  if (ip.row >= 0 && static_cast<size_t>(ip.row) < urls_.size() && keyboard()) {
    keyboard()->insertText(urls_[static_cast<size_t>(ip.row)]);
  }
  table->deselectRow(ip, true);
}

void VLKeyboardInsertModuleURLs::favIconLoadedFromURLWithData(const std::string& iconURL,
                                                              const std::optional<std::string>& data) {
  if (!data || !store_.add) {
    activeLoaders_.erase(iconURL);
    return;
  }
  // Decoded away from the window's thread, at the size it is drawn (and
  // kept so), under a cap that fits an icon: a header claiming more is
  // refused before anything is decoded. The rows show the default icon
  // meanwhile, and the load stays listed so that no second one starts; a
  // module gone by then takes nothing.
  const int side = static_cast<int>(std::ceil(kFavIconSide * ui::Screen::main().scale()));
  std::weak_ptr<VLKeyboardInsertModuleURLs> weak =
      std::static_pointer_cast<VLKeyboardInsertModuleURLs>(shared_from_this());
  toolkit::PictureDecodes::decode(std::vector<uint8_t>(data->begin(), data->end()),
                                  {side, side, kFavIconMaxSourcePixels, kFavIconFormats}, weak,
                                  [weak, iconURL](const ui::Image& icon) {
                                    if (auto module = weak.lock()) module->favIconDecoded(iconURL, icon);
                                  },
                                  siteOf(iconURL));
}

void VLKeyboardInsertModuleURLs::favIconDecoded(const std::string& iconURL, const ui::Image& icon) {
  activeLoaders_.erase(iconURL);
  auto url = model::Url::parse(iconURL);
  if (!icon || !url || !store_.add) return;
  store_.add(icon, *url);
  // The rows of that site show the icon now (they found none when they
  // were made); each finds it stored, so no load starts again.
  tableView()->reloadData();
}

}  // namespace chat
