// Status messages: splitting off the trailing link, and the three text forms.
#include "model/vl_status_message.h"

#include <cstdio>
#include <functional>

#include "fnd/clock.h"
#include "fnd/text.h"
#include "model/vl_urls_parser.h"
#include "utf8_text.h"

namespace model {

namespace {

constexpr size_t kDisplayUnits = 32;
constexpr const char* kLinkMark = "\xE2\x9E\xB2";  // U+27B2

fnd::Date now() { return fnd::Date{fnd::Clock::secondsSince2001()}; }

}  // namespace

VLStatusMessage::VLStatusMessage(std::string text, std::optional<Url> url, fnd::Date date)
    : text_(std::move(text)), url_(std::move(url)), date_(date) {}

std::shared_ptr<VLStatusMessage> VLStatusMessage::initWithTextURLAndDate(std::string text,
                                                                         std::optional<Url> url,
                                                                         fnd::Date date) {
  return std::make_shared<VLStatusMessage>(std::move(text), std::move(url), date);
}

std::shared_ptr<VLStatusMessage> VLStatusMessage::initWithTextAndURL(std::string text,
                                                                     std::optional<Url> url) {
  return initWithTextURLAndDate(std::move(text), std::move(url), now());
}

std::shared_ptr<VLStatusMessage> VLStatusMessage::initWithTextAndDate(std::string_view text, fnd::Date date) {
  // A link needs a scheme, so text without ":" is never searched.
  if (text.find(':') == std::string_view::npos)
    return initWithTextURLAndDate(std::string(text), std::nullopt, date);
  // Status messages are parsed on the contact threads too, and a buddy's link
  // is not one the user saw: find the links without touching the recent list.
  std::vector<VLURLInfoRange> ranges = VLURLsParser::rangesOfURLsInText(text);
  if (ranges.empty()) return initWithTextURLAndDate(std::string(text), std::nullopt, date);

  const VLURLInfoRange& last = ranges.back();
  std::string kept(text);
  if (last.location + last.length == fnd::utf16Length(text)) {
    // The character before the link is the blank that separated it.
    size_t keep = last.location > 1 ? last.location - 1 : last.location;
    kept = std::string(text::trimBlanksAndTabs(fnd::substringUtf16(text, 0, keep)));
  }
  return initWithTextURLAndDate(std::move(kept), last.url, date);
}

std::shared_ptr<VLStatusMessage> VLStatusMessage::initWithText(std::string_view text) {
  return initWithTextAndDate(text, now());
}

std::string VLStatusMessage::text() const {
  std::string shown;
  if (fnd::utf16Length(text_) > kDisplayUnits) shown = fnd::substringUtf16(text_, 0, kDisplayUnits) + "...";
  else shown = text_;
  if (text_.empty() && url_) shown = url_->absoluteString();
  if (url_) shown += std::string(" ") + kLinkMark;
  return shown;
}

std::optional<std::string> VLStatusMessage::uneditedText() const {
  if (!text_.empty()) return text_;
  if (url_) return url_->absoluteString();
  return std::nullopt;
}

std::optional<std::string> VLStatusMessage::fullText() const {
  if (url_) return text_.empty() ? url_->absoluteString() : text_ + " " + url_->absoluteString();
  if (!text_.empty()) return text_;
  return std::nullopt;
}

size_t VLStatusMessage::hash() const {
  std::optional<std::string> full = fullText();
  return full ? std::hash<std::string>()(*full) : 0;
}

std::string VLStatusMessage::description() const {
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
  std::string out = std::string("<VLStatusMessage: ") + address;
  if (url_) out += " URL:" + url_->absoluteString();
  return out + "> \"" + text_ + "\"";
}

}  // namespace model
