// Address recognition in text, and the recent-links list.
#include "model/vl_urls_parser.h"

#include <algorithm>

#include "base/app_preferences.h"
#include "base/preference_keys.h"
#include "fnd/bundle.h"
#include "fnd/run_loop.h"
#include "fnd/text.h"
#include "ui/application.h"
#include "model/config.h"
#include "utf8_text.h"

namespace model {

namespace {

// The recent links with the defaults when none are stored.
std::vector<std::string> listIn(VLURLStore& store) {
  // A stored but empty list counts as stored; the defaults appear only when there is no list at
  // all.
  if (auto stored = store.storedURLs()) return *stored;
  std::vector<std::string> defaults;
  for (const std::string& url : config()->defaultURLs) defaults.push_back(fnd::Bundle::localized(url, "URLs"));
  return defaults;
}

void storeInto(VLURLStore& store, const Url& url) {
  auto settings = config();
  // The emptiness test matters: an empty string is found in every host, so without it no link
  // would ever be kept. The match is by substring, so subdomains of the redirect host are left out
  // as well.
  if (!settings->redirectHost.empty() && url.host().find(settings->redirectHost) != std::string::npos) return;
  std::vector<std::string> list = listIn(store);
  // Removing the old entry before inserting at the front keeps the list newest first without
  // repeats: storing B into A, B, C gives B, A, C.
  std::erase(list, url.absoluteString());
  list.insert(list.begin(), url.absoluteString());
  // Cutting at the end drops the oldest links. With a limit of 3, adding D to A, B, C leaves D, A,
  // B.
  if (list.size() > settings->maxStoredURLs) list.resize(settings->maxStoredURLs);
  store.setStoredURLs(std::move(list));
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

VLURLsParser::VLURLsParser() : store_(std::make_shared<VLPreferencesURLStore>()) {}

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
    // The unit count already stands past the word, so its length is taken off again to get the
    // start.
    if (url) ranges.push_back({units - wordUnits, wordUnits, std::move(*url)});
  }
  return ranges;
}

// Unlike rangesOfURLsInText, this may change the recent list. Links are stored in text order, so
// the last one ends up in front.
std::vector<VLURLInfoRange> VLURLsParser::urlInfoRangesForText(std::string_view text) {
  std::vector<VLURLInfoRange> ranges = rangesOfURLsInText(text);
  if (automaticallyStoresURLs_) {
    for (const VLURLInfoRange& range : ranges) storeURL(range.url);
  }
  return ranges;
}

std::vector<std::string> VLURLsParser::storedURLStrings() const { return listIn(*store_); }

void VLURLsParser::storeURL(const Url& url) {
  // Storing reads, edits and writes back the whole list, so it is kept to the main thread. From
  // another thread it happens later, and the list read right after the call may not show the link
  // yet.
  if (fnd::RunLoop::isMainThread()) {
    storeInto(*store_, url);
    return;
  }
  // The store (not the parser) goes along, so the write needs nothing else alive.
  fnd::RunLoop::main().perform([store = store_, url] { storeInto(*store, url); });
}

void VLURLsParser::setStore(std::shared_ptr<VLURLStore> store) {
  // A null store brings back the preferences one, so the other methods can use store_ without a
  // check. Writes already queued still go to the old store.
  store_ = store ? std::move(store) : std::make_shared<VLPreferencesURLStore>();
}

std::optional<std::vector<std::string>> VLPreferencesURLStore::storedURLs() {
  fnd::Value stored = base::VLAppPreferences::sharedPreferences()->arrayForUserKey(base::prefs::kStoredURLs);
  const fnd::Array* array = stored.asArray();
  // A missing value or one of another type means "nothing stored" and leads to the defaults.
  // Entries that are not strings are skipped below.
  if (!array) return std::nullopt;
  std::vector<std::string> urls;
  for (const fnd::Value& entry : *array) {
    if (const std::string* text = entry.asString()) urls.push_back(*text);
  }
  return urls;
}

void VLPreferencesURLStore::setStoredURLs(std::vector<std::string> urls) {
  fnd::Array array;
  for (std::string& url : urls) array.emplace_back(std::move(url));
  base::VLAppPreferences::sharedPreferences()->setObjectForUserKey(fnd::Value(std::move(array)),
                                                                   base::prefs::kStoredURLs);
}


void VLURLsParser::interrogateReplaceRangesAndProvideActionsForRanges(const VLInstantMessage& message,
                                                                      std::vector<fnd::Dict>* replaceRanges,
                                                                      std::vector<fnd::Dict>* actions) {
  std::vector<fnd::Dict> ranges;
  // This is the storing variant, so interrogating a message can add its links to the recent list.
  for (const VLURLInfoRange& link : urlInfoRangesForText(message.text())) {
    fnd::Dict range;
    range.set(VLIMAttributeSourceLocation, static_cast<int64_t>(link.location));
    range.set(VLIMAttributeSourceLength, static_cast<int64_t>(link.length));
    range.set(VLURLParserRange, fnd::Array{static_cast<int64_t>(link.location), static_cast<int64_t>(link.length)});
    range.set(VLIMAttributeURL, link.url.absoluteString());
    ranges.push_back(std::move(range));
  }
  // Either output may be null. The copy must come before the move, which empties the local list.
  if (actions) *actions = ranges;
  if (replaceRanges) *replaceRanges = std::move(ranges);
}

void VLURLsParser::performActionForRequestedRangeOfMessage(size_t location, size_t length,
                                                           const VLInstantMessage& message) {
  // Location and length are UTF-16 units, as handed out with the ranges. The word is recognised
  // afresh, so the message must still have the same text; a word that is no link does nothing.
  const std::string word = fnd::substringUtf16(message.text(), location, length);
  if (auto url = identifyURL(word)) ui::Application::shared().openURL(url->absoluteString());
}

std::string VLURLsParser::parseAsHTMLString(std::string_view text) const {
  std::string out;
  size_t copied = 0;
  // The plain search is used so that converting text leaves the recent list alone.
  for (const VLURLInfoRange& link : rangesOfURLsInText(text)) {
    const fnd::ByteRange bytes = fnd::utf8RangeForUtf16Range(text, link.location, link.length);
    out.append(text.substr(copied, bytes.offset - copied));
    const std::string_view word = text.substr(bytes.offset, bytes.length);
    out += "<a href=\"" + link.url.absoluteString() + "\">" + std::string(word) + "</a>";
    copied = bytes.offset + bytes.length;
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace model
