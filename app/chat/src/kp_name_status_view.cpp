/*
 * Shows a contact's name and status as one line of text in two fonts. The setters store a changed
 * value and hand over to updateText, which rebuilds the whole line and requests a redraw;
 * drawTextInRect later paints the stored line. Views should come from create, which builds the
 * first line.
 */
#include "chat/kp_name_status_view.h"

#include "fnd/bundle.h"
#include "ui/graphics_context.h"
#include "ui/text_measurer.h"

namespace chat {

std::shared_ptr<KPNameStatusView> KPNameStatusView::create(const ui::Rect& frame) {
  auto view = std::make_shared<KPNameStatusView>(frame);
  // Without this call a new view would hold no line: setContactName("") returns early, since name_
  // is already empty, and the placeholder would not show.
  view->updateText();
  return view;
}

KPNameStatusView::KPNameStatusView(const ui::Rect& frame) : ui::Label(frame) {
  setBackgroundColor(ui::Color::clear());
  setOpaque(false);
}

void KPNameStatusView::setContactName(const std::string& name) {
  if (name == name_) return;
  name_ = name;
  updateText();
}

void KPNameStatusView::setContactStatus(const std::string& status) {
  if (status == status_) return;
  status_ = status;
  updateText();
}

void KPNameStatusView::updateText() {
  const std::string name = name_.empty() ? fnd::Bundle::localized("<Unknown Name>") : name_;
  // The separator appears only with a status: "Ann" and "Away" give "Ann : Away" when the keys are
  // not translated, while an empty status gives just "Ann".
  const std::string separator = status_.empty() ? std::string() : fnd::Bundle::localized(" : ");
  ui::AttributedLine line;
  line.append(name, *ui::Font::named(kNameFont, kNameSize));
  line.append(separator + status_, *ui::Font::named(kStatusFont, kStatusSize));
  setAttributedText(std::move(line));
}

void KPNameStatusView::setAttributedText(ui::AttributedLine text) {
  attributedText_ = std::move(text);
  setNeedsDisplay();
}

ui::Rect KPNameStatusView::textBox() const {
  const ui::Size size = ui::TextMeasurer::shared().size(attributedText_.string(), *ui::Font::named(kNameFont, kNameSize),
                                                        bounds().width(), ui::LineBreak::TailTruncation);
  return {0, 0, size.width, size.height};
}

void KPNameStatusView::drawTextInRect(ui::GraphicsContext& ctx, const ui::Rect& r) {
  // A view made without create has no line until a setter changes something, so the plain label
  // drawing serves until then.
  if (attributedText_.empty()) {
    ui::Label::drawTextInRect(ctx, r);
    return;
  }
  ctx.save();
  ctx.setFillColor(textColor());
  attributedText_.draw(ctx, {0, 0}, bounds().width());
  ctx.restore();
}

}  // namespace chat
