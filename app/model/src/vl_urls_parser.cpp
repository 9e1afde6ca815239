// Address recognition in text, and the recent-links list.
#include "model/vl_urls_parser.h"

#include <algorithm>

#include "fnd/bundle.h"
#include "model/config.h"
#include "utf8_text.h"

namespace model {

namespace {

// Keeps the list for the life of the process while no preference store is set.
class MemoryURLStore : public VLURLStore {
 public:
  std::optional<std::vector<std::string>> storedURLs() override { return urls_; }
  void setStoredURLs(std::vector<std::string> urls) override { urls_ = std::move(urls); }

 private:
  std::optional<std::vector<std::string>> urls_;
};

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

VLURLsParser::VLURLsParser() : store_(std::make_shared<MemoryURLStore>()) {}

std::shared_ptr<VLURLsParser> VLURLsParser::sharedParser() {
  static const std::shared_ptr<VLURLsParser> parser = std::make_shared<VLURLsParser>();
  return parser;
}

std::optional<Url> VLURLsParser::identifyURL(std::string_view word) {
  if (word.find("://") != std::string_view::npos) return Url::parse(word);
  if (startsWith(word, "www.")) return Url::parse("http://" + std::string(word));
  if (startsWith(word, "ftp.")) return Url::parse("ftp://" + std::string(word));
  if (startsWith(word, "mailto:")) return Url::parse(word);
  return std::nullopt;
}

std::vector<VLURLInfoRange> VLURLsParser::rangesOfURLsInText(std::string_view text) {
  std::vector<VLURLInfoRange> ranges;
  size_t i = 0, units = 0;
  while (i < text.size()) {
    text::CodePoint cp = text::decodeAt(text, i);
    if (text::isWhitespaceOrNewline(cp.value)) {
      i += cp.bytes;
      units += cp.units;
      continue;
    }
    size_t wordBegin = i, wordUnits = 0;
    while (i < text.size()) {
      cp = text::decodeAt(text, i);
      if (text::isWhitespaceOrNewline(cp.value)) break;
      i += cp.bytes;
      wordUnits += cp.units;
    }
    units += wordUnits;
    std::optional<Url> url = identifyURL(text.substr(wordBegin, i - wordBegin));
    if (url) ranges.push_back({units - wordUnits, wordUnits, std::move(*url)});
  }
  return ranges;
}

std::vector<VLURLInfoRange> VLURLsParser::urlInfoRangesForText(std::string_view text) {
  std::vector<VLURLInfoRange> ranges = rangesOfURLsInText(text);
  if (automaticallyStoresURLs_) {
    for (const VLURLInfoRange& range : ranges) storeURL(range.url);
  }
  return ranges;
}

std::vector<std::string> VLURLsParser::storedURLStrings() const {
  if (auto stored = store_->storedURLs()) return *stored;
  std::vector<std::string> defaults;
  for (const std::string& url : config()->defaultURLs)
    defaults.push_back(fnd::Bundle::localized(url, "URLs"));
  return defaults;
}

void VLURLsParser::storeURL(const Url& url) {
  auto settings = config();
  if (!settings->redirectHost.empty() && url.host().find(settings->redirectHost) != std::string::npos) return;
  std::vector<std::string> list = storedURLStrings();
  std::erase(list, url.absoluteString());
  list.insert(list.begin(), url.absoluteString());
  if (list.size() > settings->maxStoredURLs) list.resize(settings->maxStoredURLs);
  store_->setStoredURLs(std::move(list));
}

void VLURLsParser::setStore(std::shared_ptr<VLURLStore> store) {
  store_ = store ? std::move(store) : std::make_shared<MemoryURLStore>();
}

}  // namespace model
