// Laying form controls into a rich-text view.
#include "fnd/bundle.h"
#include "toolkit/form_controls.h"
#include "toolkit/form_pages.h"

namespace toolkit {

namespace {

// Theme colours are optional; an unset one yields the fallback instead of being dereferenced.
ui::Color colorOr(const ColorRef& color, ui::Color fallback) { return color ? *color : fallback; }

}  // namespace

std::shared_ptr<InputDrawable> RichTextView::addInputWithText(const std::string& text, const std::string& placeHolder,
                                                              const std::string& label, ui::KeyboardType keyboard,
                                                              bool isSecret, std::shared_ptr<FormModel> model,
                                                              const std::string& modelRef) {
  // The flush ends the line in progress so that the control starts on one of its own, and the
  // flush after append() closes that line again. The first one may leave no line box, hence the
  // test before it is used.
  flushLineBox();
  if (!lineBox_) lineBox_ = std::make_unique<LineBox>();
  auto input = std::make_shared<InputDrawable>();
  input->setX(getCurrentLayout().leftPadding);
  input->setWidth(getAvailableWidth());
  input->label = label;
  // shared_from_this() needs the view to be owned by a shared_ptr already, so controls can't be
  // added from its constructor. The drawable keeps only a weak reference, so the two don't keep
  // each other alive.
  input->view = std::static_pointer_cast<RichTextView>(shared_from_this());
  input->model = std::move(model);
  input->modelRef = modelRef;
  auto field = ui::TextField::create();
  field->setText(text);
  // As the delegate, the drawable is told when editing begins and ends, and that is how the typed
  // text gets into the model.
  field->setDelegate(input);
  field->setFont(ui::Font::named(theme_->fontDefault, 15).value_or(ui::Font::system(15)));
  field->setTextColor(colorOr(theme_->fontColorLinkInModules, ui::Color::rgb(0.2, 0.3, 0.6)));
  field->setPlaceholder(placeHolder);
  field->traits().keyboardType = keyboard;
  field->traits().returnKeyType = ui::ReturnKeyType::Done;
  // Correction and capitalisation are switched off so that the text reaches the model just as it
  // was typed.
  field->traits().autocorrection = ui::Autocorrection::No;
  field->traits().autocapitalization = ui::Autocapitalization::None;
  field->traits().secureTextEntry = isSecret;
  field->setClearsOnBeginEditing(false);
  input->input = field;
  // Ten units above and below one line of the field's font, matching the Y + 10 in
  // InputDrawable::draw(). The font has to be set before this; a line height of 18 gives 38.
  input->setHeight(field->font().lineHeight() + 20);
  addSubview(field);
  input->parentDiv = currentDiv_;
  lineBox_->append(input);
  flushLineBox();
  return input;
}

void RichTextView::setupTrigger(const std::shared_ptr<TriggerDrawable>& trigger, const std::string& title, int look,
                                ActionList actions, const std::string& hint, const std::string& help) {
  // Shared by addTrigger() and addSubmit(). The trigger goes straight into the current div and not
  // through the line box, so this method also has to position it and add its height to the div by
  // hand.
  flushLineBox();
  if (!lineBox_) lineBox_ = std::make_unique<LineBox>();
  // The pushed layout limits the bold style and the paddings to this button. The width and font
  // below are read while it is on the stack, and popLayout() at the end must match it, or later
  // text would inherit both.
  LayoutState& state = pushLayout();
  state.fontStyle = 1;
  state.leftPadding = state.rightPadding = 10;
  // Three units of space above the button; the other three are added with its height at the end.
  // If the div was 40 high, the trigger gets y 43 and the div ends at 43 + kHeight + 3.
  currentDiv_->setHeight(currentDiv_->height() + 3.0);

  auto button = ui::Button::create();
  trigger->setX(state.leftPadding + lineBox_->x);
  trigger->setY(currentDiv_->height());
  trigger->setWidth(getAvailableWidth());
  trigger->setHeight(TriggerDrawable::kHeight);
  button->setFrame({double(trigger->x()), double(trigger->y()), double(trigger->width()), TriggerDrawable::kHeight});
  trigger->actions = std::move(actions);
  trigger->hint = hint;
  trigger->help = help;
  trigger->triggerClass = uint8_t(look);
  trigger->view = std::static_pointer_cast<RichTextView>(shared_from_this());
  button->setTitle(title);
  button->setTitleFont(getCurrentFont());
  button->setContentEdgeInsets({0, 10, 0, 10});

  // The highlighted look is set first as a common base, so that a case in the switch below can
  // replace parts of it, as look 2 does with its own active image.
  button->setBackgroundImage(triggerActiveImage(), ui::kStateHighlighted);
  button->setTitleColor(ui::Color::whiteColor(), ui::kStateHighlighted);
  button->setTitleShadowColor(ui::Color::rgb(0, 0, 0, 0.5), ui::kStateHighlighted);
  const ui::Color darkTitle = ui::Color::rgb(0.29, 0.318, 0.475);
  const ui::Color halfBlack = ui::Color::rgb(0, 0, 0, 0.5);
  // Sets the normal state in one go. The trailing underscore keeps the lambda apart from the
  // `look` parameter, which it would otherwise clash with.
  auto look_ = [&](const ui::Image& background, ui::Color titleColor, ui::Color shadow, double shadowY, bool reverse) {
    button->setBackgroundImage(background);
    button->setTitleColor(titleColor);
    button->setTitleShadowColor(shadow);
    button->setTitleShadowOffset({0, shadowY});
    button->setReversesTitleShadowWhenHighlighted(reverse);
  };
  switch (look) {
    case 1:
      look_(triggerNormalImage(), darkTitle, ui::Color::whiteColor(), 1, true);
      break;
    case 2:
      look_(triggerWarningImage(), ui::Color::whiteColor(), halfBlack, 1, true);
      button->setBackgroundImage(triggerWarningActiveImage(), ui::kStateHighlighted);
      break;
    case 3:
      look_(triggerDefaultImage(), ui::Color::whiteColor(), halfBlack, 1, true);
      break;
    case 4:
      look_(triggerCancelImage(), darkTitle, ui::Color::whiteColor(), 1, true);
      break;
    // 127 is the look that addSubmit() passes. Its shadow falls upwards and does not flip when
    // highlighted, unlike the other four looks.
    case 127:
      look_(triggerSubmitImage(), ui::Color::whiteColor(), halfBlack, -1, false);
      break;
    // An unlisted number gives no error: the button keeps its default normal look and has just the
    // highlighted settings from above.
    default:
      break;
  }
  // The trigger owns the button and the button owns this handler, so capturing the trigger
  // strongly would form a cycle that is never freed.
  std::weak_ptr<TriggerDrawable> weak = trigger;
  button->addTarget(
      std::weak_ptr<void>(trigger),
      [weak](ui::Control&, const ui::Event*) {
        if (auto t = weak.lock()) t->triggerAction(nullptr);
      },
      ui::kTouchUpInside);
  trigger->button = button;
  addSubview(button);
  trigger->parentDiv = currentDiv_;
  currentDiv_->drawables.push_back(trigger);
  // Has to follow the placement above, which took the div's old height as the button's top.
  currentDiv_->setHeight(currentDiv_->height() + TriggerDrawable::kHeight + 3);
  popLayout();
}

// The caller may ignore the returned trigger, because the current div already holds a reference to
// it.
std::shared_ptr<TriggerDrawable> RichTextView::addTrigger(const std::string& title, int look, ActionList actions,
                                                          const std::string& hint, const std::string& help) {
  auto trigger = std::make_shared<TriggerDrawable>();
  setupTrigger(trigger, title, look, std::move(actions), hint, help);
  return trigger;
}

std::shared_ptr<SubmitDrawable> RichTextView::addSubmit(const std::string& title, const std::string& hint,
                                                        const std::string& help, std::shared_ptr<FormModel> model) {
  auto submit = std::make_shared<SubmitDrawable>();
  // No actions are passed because SubmitDrawable overrides triggerAction() and sends the model
  // instead of running a list.
  setupTrigger(submit, title, 127, nullptr, hint, help);
  submit->model = std::move(model);
  return submit;
}

std::shared_ptr<TextAreaDrawable> RichTextView::addTextArea(const std::string& label, const std::string& placeHolder,
                                                            std::shared_ptr<FormModel> model,
                                                            const std::string& modelRef) {
  flushLineBox();
  if (!lineBox_) lineBox_ = std::make_unique<LineBox>();
  auto area = std::make_shared<TextAreaDrawable>();
  auto self = std::static_pointer_cast<RichTextView>(shared_from_this());
  // The same name goes into popupName and into addNewPageController() below; a tap later pushes
  // the page by that name alone.
  area->popupName = nextFormPageName();
  area->view = self;
  // The model is copied, not moved, because the page created further down needs it as well.
  area->model = model;
  area->modelRef = modelRef;
  area->label = label;
  area->placeHolder = placeHolder;
  area->setX(getCurrentLayout().leftPadding + lineBox_->x);
  area->setWidth(getAvailableWidth());
  // This is the text box only; totalHeight() adds the padding and the label line.
  area->setHeight(110);
  area->parentDiv = currentDiv_;
  lineBox_->append(area);
  flushLineBox();
  // The editing page is built now, at layout time, and shares the model and modelRef with the
  // area. What is entered there shows here because draw() reads the model again.
  auto page = std::make_shared<TextAreaViewController>(model, modelRef, label, self);
  page->setTitle(label.empty() ? fnd::Bundle::localized("Text Entry") : label);
  // If the host is gone the page is not registered, yet the area is still laid out and returned.
  if (auto host = appDelegate.lock()) host->addNewPageController(page, area->popupName);
  return area;
}

std::shared_ptr<SelectDrawable> RichTextView::addSelectWithItems(std::vector<std::shared_ptr<SelectItem>> items,
                                                                 std::shared_ptr<FormModel> model,
                                                                 const std::string& ref, const std::string& label,
                                                                 uint8_t style) {
  flushLineBox();
  if (!lineBox_) lineBox_ = std::make_unique<LineBox>();
  auto list = std::make_shared<SelectDrawable>();
  list->model = std::move(model);
  list->modelRef = ref;
  list->label = label;
  list->items = std::move(items);
  list->view = std::static_pointer_cast<RichTextView>(shared_from_this());
  list->style = style;
  // Only style 2 gets real switches; other styles draw checkmarks and take their touches through
  // triggerAction().
  if (style == 2) {
    // The list owns the items and they own their switches, so a strong capture in the handler
    // would keep the list alive for good.
    std::weak_ptr<SelectDrawable> weak = list;
    for (auto& item : list->items) {
      auto toggle = ui::Switch::create();
      // Stays hidden until SelectDrawable::draw() has given it a frame; otherwise it could show up
      // at its initial position.
      toggle->setHidden(true);
      toggle->addTarget(
          std::weak_ptr<void>(list),
          [weak](ui::Control&, const ui::Event*) {
            if (auto l = weak.lock()) l->switchMoved();
          },
          ui::kValueChanged);
      addSubview(toggle);
      // setToggle() copies the item's state into the switch, so items that start on are shown as
      // on. From here on the switch holds the state.
      item->setToggle(toggle);
    }
  }
  list->setX(getCurrentLayout().leftPadding);
  list->setWidth(getAvailableWidth());
  list->parentDiv = currentDiv_;
  lineBox_->append(list);
  flushLineBox();
  return list;
}

// The row is made of two labels that are subviews of the view and are given their frames at each
// draw. The choice itself is made on a separate page registered under popupName, with selectItem()
// there to bring the result back to the row and the model.
std::shared_ptr<SelectOneDrawable> RichTextView::addSelectOneWithItems(std::vector<std::shared_ptr<SelectItem>> items,
                                                                       size_t selected,
                                                                       std::shared_ptr<FormModel> model,
                                                                       const std::string& ref,
                                                                       const std::string& label) {
  flushLineBox();
  if (!lineBox_) lineBox_ = std::make_unique<LineBox>();
  auto self = std::static_pointer_cast<RichTextView>(shared_from_this());
  auto choice = std::make_shared<SelectOneDrawable>();
  choice->popupName = nextFormPageName();
  choice->model = std::move(model);
  choice->modelRef = ref;
  choice->items = std::move(items);
  choice->view = self;
  auto name = ui::Label::create();
  name->setBackgroundColor(ui::Color::clear());
  name->setTextColor(colorOr(theme_->defaultColorInModules, ui::Color::black()));
  name->setFont(ui::Font::named(theme_->fontBold, 16).value_or(ui::Font::boldSystem(16)));
  name->setText(label);
  auto value = ui::Label::create();
  value->setBackgroundColor(ui::Color::clear());
  value->setTextColor(colorOr(theme_->fontColorLinkInModules, ui::Color::rgb(0.2, 0.3, 0.6)));
  value->setFont(ui::Font::named(theme_->fontDefault, 15).value_or(ui::Font::system(15)));
  // The value's frame can be wider than a later, shorter text until the next draw, and right
  // alignment keeps that text next to the arrow.
  value->setTextAlignment(ui::TextAlign::Right);
  // An index past the end is accepted and leaves the value empty, which lets a caller start with
  // nothing chosen.
  if (selected < choice->items.size()) value->setText(choice->items[selected]->name);
  choice->nameLabel = name;
  choice->valueLabel = value;
  addSubview(name);
  addSubview(value);
  choice->setX(getCurrentLayout().leftPadding);
  choice->setWidth(getAvailableWidth());
  choice->parentDiv = currentDiv_;
  lineBox_->append(choice);
  flushLineBox();
  // Uses choice->items because the `items` parameter was moved from above and can no longer be
  // relied on. The items themselves are shared, not duplicated.
  auto page = std::make_shared<SelectOneViewController>(choice, choice->items, label, self);
  if (auto host = appDelegate.lock()) host->addNewPageController(page, choice->popupName);
  return choice;
}

std::shared_ptr<LocationDrawable> RichTextView::addLocationDrawable(const std::string& label, ui::Size size,
                                                                    bool picker) {
  // Unlike the other controls this one sits inside the running line, so there is no flush at the
  // start. The line box must exist before its x is read in the overflow test.
  if (!lineBox_) lineBox_ = std::make_unique<LineBox>();
  const ui::Font font = getCurrentFont();
  const double T = font.lineHeight();
  const double A = getAvailableWidth();
  // The field wraps when it doesn't fit behind the text already on the line: with 300 available
  // and x at 200, a width of 150 reaches 350 and goes to a new line.
  const bool overflows = maxLines_ > 0 && size.width + lineBox_->x > A;
  // A picker is refused on a view without lines left before any flush; a
  // display flushes first and is refused when that used the last line.
  if (picker && maxLines_ == 0) return nullptr;
  if (overflows) flushLineBox();
  if (!picker && maxLines_ == 0) return nullptr;
  if (!lineBox_) lineBox_ = std::make_unique<LineBox>();
  auto location = std::make_shared<LocationDrawable>();
  location->picker = picker;
  location->view = std::static_pointer_cast<RichTextView>(shared_from_this());
  location->setHeight(T + 6);
  // Read after the possible flush, so that a wrapped field takes its x from the new line and not
  // from the old one.
  location->setX(getCurrentLayout().leftPadding + lineBox_->x);
  // A field wider than the view is cut to the available width, even on a line of its own.
  location->setWidth(size.width <= A ? size.width : A);
  // The field gets a div of its own; the pending line waits outside it.
  auto outerLine = std::move(lineBox_);
  // This layout and the div opened next are closed below in reverse order. Leaving out either call
  // would put the text that follows into the field's own div.
  pushLayout().align = 3;
  pushDiv();
  // The drawable is pushed straight into the div without a line box, so the div's height has to be
  // set by hand to match it.
  currentDiv_->setHeight(T + 6);
  auto labelView = ui::Label::create();
  labelView->setTextColor(ui::Color::black());
  labelView->setFont(font);
  labelView->setBackgroundColor(ui::Color::clear());
  labelView->setText(label);
  location->labelView = labelView;
  addSubview(labelView);
  location->parentDiv = currentDiv_;
  currentDiv_->drawables.push_back(location);
  popDiv();
  popLayout();
  // Puts the waiting line back so that the following text continues on it.
  lineBox_ = std::move(outerLine);
  // Moves the line on past the field, so the next text starts behind it: x 20 and a field of 150
  // give 170.
  lineBox_->x += float(location->width());
  return location;
}

// Shows a fixed location without a model. Callers must check for null, which means that the view
// had no lines left.
std::shared_ptr<LocationDrawable> RichTextView::addLocation(const std::string& label, ui::Size size,
                                                            const std::string& location) {
  auto drawable = addLocationDrawable(label, size, false);
  if (!drawable) return nullptr;
  auto text = ui::Label::create();
  text->setTextColor(ui::Color::rgb(1, 0, 0));
  text->setFont(getCurrentFont());
  text->setBackgroundColor(ui::Color::clear());
  text->setText(location);
  // Setting just this label makes it a display: locationField and changeButton are left unset, and
  // draw() skips what is null.
  drawable->locationLabel = text;
  addSubview(text);
  return drawable;
}

std::shared_ptr<LocationDrawable> RichTextView::addLocationPicker(const std::string& label, ui::Size size,
                                                                  const std::string& placeHolder,
                                                                  std::shared_ptr<FormModel> model,
                                                                  const std::string& modelRef) {
  // The shared part may refuse, so the model and the subviews are attached only once a drawable
  // exists.
  auto drawable = addLocationDrawable(label, size, true);
  if (!drawable) return nullptr;
  drawable->model = std::move(model);
  drawable->modelRef = modelRef;
  auto field = ui::TextField::create();
  field->setBorderStyle(ui::TextBorderStyle::Bezel);
  field->setTextColor(ui::Color::black());
  field->setFont(getCurrentFont());
  // Through the delegate the drawable stores the text under modelRef when editing ends.
  field->setDelegate(drawable);
  field->setPlaceholder(placeHolder);
  field->setBackgroundColor(ui::Color::whiteColor());
  field->traits().keyboardType = ui::KeyboardType::ASCIICapable;
  field->traits().returnKeyType = ui::ReturnKeyType::Done;
  field->traits().autocorrection = ui::Autocorrection::No;
  field->traits().secureTextEntry = false;
  field->setClearsOnBeginEditing(false);
  auto change = ui::Button::buttonWithType(ui::ButtonType::RoundedRect);
  change->setTitle("  ");
  // The drawable owns the button, so its handler holds the drawable weakly to avoid a reference
  // cycle.
  std::weak_ptr<LocationDrawable> weak = drawable;
  change->addTarget(
      std::weak_ptr<void>(drawable),
      [weak](ui::Control&, const ui::Event*) {
        // The page pushed here is named by modelRef, so that one string both addresses the value
        // in the model and selects the list page.
        if (auto d = weak.lock()) d->showLocationList();
      },
      ui::kTouchUpInside);
  drawable->locationField = field;
  drawable->changeButton = change;
  addSubview(field);
  addSubview(change);
  return drawable;
}

}  // namespace toolkit
