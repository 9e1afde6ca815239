// What a message view draws: the message cut into text and attribute parts,
// written into a rich-text view, and measured the same way. Attribute
// ranges count UTF-16 units of the message text.
#include <algorithm>
#include <utility>
#include <vector>

#include "chat/vl_instant_message_view.h"
#include "fnd/bundle.h"
#include "fnd/run_loop.h"
#include "fnd/text.h"
#include "messaging/vl_chat_controller.h"
#include "toolkit/rich_text_view.h"
#include "ui/font.h"
#include "ui/text_measurer.h"
#include "widgets/colors.h"

namespace chat {

namespace {

// Byte offset of every UTF-16 unit boundary of the text (one entry per unit
// plus the end); a unit inside a surrogate pair maps to the pair's start.
std::vector<size_t> unitOffsets(const std::string& text) {
  std::vector<size_t> offsets;
  offsets.reserve(text.size() + 1);
  for (size_t i = 0; i < text.size();) {
    const fnd::Utf8CodePoint cp = fnd::decodeUtf8At(text, i);
    for (size_t u = 0; u < cp.units; ++u) offsets.push_back(i);
    i += cp.bytes;
  }
  offsets.push_back(text.size());
  return offsets;
}

int64_t attributeInteger(const fnd::Dict& entry, const char* key) {
  const fnd::Value& value = entry.get(key);
  if (auto i = value.asInteger()) return *i;
  if (auto r = value.asReal(); r && *r == *r) {
    return *r <= 0 ? 0 : *r >= 1e15 ? int64_t{1000000000000000} : static_cast<int64_t>(*r);
  }
  return 0;
}

bool hasString(const fnd::Dict& entry, const char* key) { return entry.get(key).asString() != nullptr; }

bool drawsSomething(const fnd::Dict& entry) {
  if (hasString(entry, model::VLIMAttributeImageURL) || hasString(entry, model::VLIMAttributeURL)) return true;
  if (entry.contains(model::VLIMAttributeHighlight)) return true;
  const std::string* title = entry.get(model::VLIMAttributeTitle).asString();
  return title && *title == "<ding>";
}

// The file an image attribute names: the path of a file URL, or the text itself.
std::string imagePath(const std::string& url) {
  constexpr std::string_view kFileScheme = "file://";
  if (url.compare(0, kFileScheme.size(), kFileScheme) == 0) return url.substr(kFileScheme.size());
  return url;
}

ui::Size imageSize(const fnd::Dict& entry) {
  const fnd::Array* size = entry.get(model::VLIMAttributeImageSize).asArray();
  if (!size || size->size() < 2) return {0, 0};
  auto clampSide = [](double v) { return v == v ? std::clamp(v, 0.0, 1000.0) : 0.0; };
  return {clampSide((*size)[0].toReal()), clampSide((*size)[1].toReal())};
}

// Strong, attention blue, shadow 2 around the text; then back to the default.
void writeEmphasised(toolkit::RichTextView& view, const std::string& text, ui::Color color) {
  const auto& theme = *view.theme();
  view.setFontStyle(theme.fontStyleStrong, true);
  view.setColor(toolkit::makeColor(color));
  view.setShadowType(2);
  view.addText(text);
  view.setShadowType(0);
  view.setColor(theme.defaultColorInModules);
  view.setFontStyle(theme.fontStyleStrong, false);
}

VLInstantMessageView::Reparse& reparseSlot() {
  static VLInstantMessageView::Reparse slot = [](const model::VLInstantMessagePtr& message) {
    std::weak_ptr<model::VLInstantMessage> weak = message;
    fnd::RunLoop::main().perform([weak] {
      if (auto m = weak.lock()) messaging::VLChatController::sharedController()->interrogateInstantMessageForParsedContent(m);
    });
  };
  return slot;
}

}  // namespace

std::vector<VLMessagePart> VLInstantMessageView::splitIntoDrawablePartsFromIM(const model::VLInstantMessage& message) {
  const std::string& text = message.text();
  std::vector<VLMessagePart> parts;
  const std::vector<size_t> offsets = unitOffsets(text);
  const int64_t units = static_cast<int64_t>(offsets.size() - 1);
  auto byteAt = [&](int64_t unit) { return offsets[static_cast<size_t>(std::clamp<int64_t>(unit, 0, units))]; };
  int64_t cursor = 0;
  int64_t written = 0;  // text before this unit is in a part already
  size_t seen = 0;
  for (const fnd::Dict& entry : message.attributes()) {
    if (++seen > kMaxParts) break;
    const int64_t location = std::min(attributeInteger(entry, model::VLIMAttributeSourceLocation), units + 1);
    const int64_t length = std::min(attributeInteger(entry, model::VLIMAttributeSourceLength), units + 1);
    if (location > cursor) {
      const int64_t from = std::max(cursor, written);
      if (location > from) {
        parts.push_back({text.substr(byteAt(from), byteAt(location) - byteAt(from)), std::nullopt, false});
        written = location;
      }
    } else {
      cursor = location;
    }
    if (drawsSomething(entry)) {
      const int64_t from = std::max(location, written);
      const int64_t to = std::min(location + length, units);
      VLMessagePart part{{}, entry, location + length > units};
      if (to > from) {
        part.text = text.substr(byteAt(from), byteAt(to) - byteAt(from));
      }
      parts.push_back(std::move(part));
    }
    cursor = location + length;
    written = std::max(written, std::min(cursor, units));
  }
  if (parts.empty()) {
    parts.push_back({text, std::nullopt, false});
  } else if (std::max(cursor, written) < units) {
    const size_t from = byteAt(std::max(cursor, written));
    parts.push_back({text.substr(from), std::nullopt, false});
  }
  return parts;
}

void VLInstantMessageView::drawIMWithAttributesIntoRichTextView(const model::VLInstantMessagePtr& message,
                                                                bool withAttributes, toolkit::RichTextView& view) {
  if (!message) return;
  if (!withAttributes) {
    view.addText(message->text());
    return;
  }
  bool reparse = false;
  for (const VLMessagePart& part : splitIntoDrawablePartsFromIM(*message)) {
    if (!part.attributes) {
      view.addText(part.text);
      continue;
    }
    const fnd::Dict& entry = *part.attributes;
    if (const std::string* url = entry.get(model::VLIMAttributeImageURL).asString()) {
      const std::string* caption = entry.get(model::VLIMAttributeReplacementTitle).asString();
      view.addImageFromString(imagePath(*url), imageSize(entry),
                              caption ? std::optional<std::string>(*caption) : std::nullopt, nullptr, 2);
    } else if (const std::string* link = entry.get(model::VLIMAttributeURL).asString()) {
      writeEmphasised(view, *link, widgets::Colors::attentionBlueTextColor());
    } else if (entry.contains(model::VLIMAttributeHighlight)) {
      reparse = reparse || part.runsPastEnd;
      writeEmphasised(view, part.text, widgets::Colors::attentionBlueTextColor());
    } else {
      writeEmphasised(view, fnd::Bundle::localized("BUZZ!!!"), ui::Color::red());
    }
  }
  // Stale ranges (the item's text changed): parse again.
  if (reparse && reparseSlot()) reparseSlot()(message);
}

VLInstantMessageView::Reparse VLInstantMessageView::setReparse(Reparse reparse) {
  return std::exchange(reparseSlot(), std::move(reparse));
}

namespace {

// Stands for "no limit" in text measuring (the text layer counts in 1/1024
// points in an int).
constexpr double kUnlimitedHeight = 1'000'000;

// The rich-text steps shared by measuring and drawing.
void layOutMessage(toolkit::RichTextView& view, const model::VLInstantMessagePtr& message, float padding) {
  view.theme()->pageColorBackground = toolkit::makeColor(ui::Color::clear());
  view.theme()->fontSizeDefault = 14;
  view.pushLayoutUsingTheme(true);
  view.setLeftPadding(padding);
  view.setRightPadding(padding);
  view.startBlock(-1, false);
  view.addVerticalSpace(10);
  VLInstantMessageView::drawIMWithAttributesIntoRichTextView(message, true, view);
  view.addBreak();
  view.addVerticalSpace(10);
  view.endBlock(false, 0);
  view.popLayout();
}

}  // namespace

double VLInstantMessageView::drawingHeightForInstantMessageInRect(const model::VLInstantMessagePtr& message,
                                                                 const ui::Rect& rect) {
  if (!message) return 0;
  const bool document = std::dynamic_pointer_cast<model::VLInstantMessageDocument>(message) != nullptr;
  if (message->attributes().empty() && !document) {
    // No height limit: a long plain message is never cut off.
    const ui::Size size = ui::TextMeasurer::shared().size(
        message->text(), ui::Font::system(14),
        ui::Size{std::max(0.0, rect.width() - 20), kUnlimitedHeight}, ui::LineBreak::WordWrap);
    return size.height + 20;
  }
  const double width = std::max(0.0, document ? rect.width() - 25 : rect.width());
  auto view = toolkit::RichTextView::create({rect.x(), rect.y(), width, rect.height()});
  layOutMessage(*view, message, 12);
  return view->frame().height();
}

// Used by the view's draw; defined here beside the measuring steps.
void drawMessageThroughRichText(ui::GraphicsContext& ctx, const ui::Rect& bounds,
                                const model::VLInstantMessagePtr& message) {
  auto view = toolkit::RichTextView::create(bounds);
  layOutMessage(*view, message, 10);
  view->setFrame(bounds);
  view->draw(ctx, {0, 0, bounds.width(), bounds.height()});
}

}  // namespace chat
