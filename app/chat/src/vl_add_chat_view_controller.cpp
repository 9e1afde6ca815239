/*
 * Runs the screen for starting a new chat: a text field on top and a table of matches below it. A
 * text change rebuilds searchResults_, a mixed list of contacts followed by identities made from
 * the typed text, and the table's row count, cells and selection all read from that list. Choosing
 * a row or pressing return picks an identity, puts away the keyboard and any popover, and tells
 * the weakly held delegate on a later run loop pass. The screen must be owned by a shared_ptr,
 * because loadView and notifyDelegate call shared_from_this.
 */
#include "chat/vl_add_chat_view_controller.h"

#include <algorithm>

#include <cctype>

#include "fnd/bundle.h"
#include "fnd/run_loop.h"
#include "model/vl_connector_controller.h"
#include "model/vl_contact_controller.h"
#include "model/vl_identity_im_networks.h"
#include "model/vl_identity_telephone.h"
#include "ui/navigation_item.h"
#include "ui/text_measurer.h"
#include "widgets/colors.h"
#include "widgets/device_additions.h"
#include "widgets/shared_views.h"

namespace chat {

namespace {

bool isPhoneCharacter(char c) {
  return model::VLIdentityTelephone::validPhoneNumberCharacters().find(c) != std::string_view::npos;
}

// The typed text made into a mobile number: upper-cased, labelled "mobile".
model::VLIdentityPtr mobileIdentityForText(const std::string& text) {
  std::string upper = text;
  // The cast to unsigned char matters: std::toupper is undefined for negative values, which a
  // plain char can hold for bytes outside ASCII.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto phone = model::VLIdentityTelephone::identityWithIdentifier(upper);
  // A null phone is passed on to the callers, and both of them test for it before using the
  // result.
  if (phone) phone->setLabel(model::kVLIdentityLabelMobile);
  return phone;
}

// The field's strip and divider above the results.
class AddChatBackgroundView : public ui::View {
 public:
  using ui::View::View;
  // The strip covers y 0 to 40 and the divider y 40 to 41, and loadView starts the table at 41.
  // Change these numbers together, or the table will cover the divider or leave a gap.
  void draw(ui::GraphicsContext& g, const ui::Rect& dirty) override {
    ui::View::draw(g, dirty);
    g.save();
    g.setFillColor(ui::Color::whiteColor());
    g.fillRect({0, 0, bounds().width(), 40});
    g.restore();
    g.save();
    g.setFillColor(ui::Color::white(0.5, 1));
    g.fillRect({0, 40, bounds().width(), 1});
    g.restore();
  }
};

}  // namespace

// Both functions fetch the shared controller when they are called, not when the seams are built. A
// caller of create can pass other functions, or leave one empty: the code that uses them tests for
// that and then finds no contacts or no connectors.
VLAddChatSeams VLAddChatSeams::defaultSeams() {
  VLAddChatSeams seams;
  seams.contactsForSearchString = [](const std::string& text, int limit) {
    return model::VLContactController::sharedController()->chatContactsForSearchStringLimit(text, limit);
  };
  seams.hasConnectorWithTitle = [](const std::string& title) {
    return model::VLConnectorController::sharedController()->connectorWithTitle(title) != nullptr;
  };
  return seams;
}

// ---------------------------------------------------------------- cell

VLAddChatTableCell::VLAddChatTableCell(const std::string& reuseIdentifier)
    : ui::TableViewCell(ui::CellStyle::Default, reuseIdentifier) {
  nameLabel_ = ui::Label::create({10, 3, 200, 20});
  nameLabel_->setFont(ui::Font::boldSystem(16));
  addSubview(nameLabel_);
  networkImageView_ = ui::ImageView::create(ui::Image());
  networkImageView_->setFrame({13, 28, 13, 13});
  networkImageView_->setContentMode(ui::ContentMode::Center);
  addSubview(networkImageView_);
  identityLabel_ = ui::Label::create({40, 25, 150, 16});
  identityLabel_->setFont(ui::Font::system(13));
  identityLabel_->setTextColor(widgets::Colors::attentionBlueTextColor());
  addSubview(identityLabel_);
}

// Both labels turn white while highlighted. The blue used otherwise must match the one set in the
// constructor, or the identity text would change colour after the first touch.
void VLAddChatTableCell::setHighlighted(bool highlighted, bool animated) {
  ui::TableViewCell::setHighlighted(highlighted, animated);
  nameLabel_->setTextColor(highlighted ? ui::Color::whiteColor() : ui::Color::black());
  identityLabel_->setTextColor(highlighted ? ui::Color::whiteColor() : widgets::Colors::attentionBlueTextColor());
}

// ---------------------------------------------------------------- screen

std::shared_ptr<VLAddChatViewController> VLAddChatViewController::create(VLAddChatSeams seams) {
  auto screen = std::make_shared<VLAddChatViewController>(std::move(seams));
  if (!widgets::isPad()) {
    auto cancel = ui::BarButtonItem::withTitle(fnd::localized("Cancel"));
    // The button belongs to the screen's navigation item, so a shared_ptr captured in its action
    // would form a cycle and keep the screen alive for good. This is done here and not in the
    // constructor because a weak_ptr needs an existing shared owner.
    std::weak_ptr<VLAddChatViewController> weak = screen;
    cancel->setTarget(std::weak_ptr<void>(screen), [weak](ui::BarButtonItem&) {
      if (auto self = weak.lock()) self->dismiss();
    });
    screen->navigationItem()->setRightBarButtonItem(cancel);
  }
  return screen;
}

VLAddChatViewController::VLAddChatViewController(VLAddChatSeams seams) : seams_(std::move(seams)) {
  setTitle(fnd::localized("New Message"));
}

// The field and table may outlive the screen if something else still holds them, so the observer
// and the delegate links are cut here. The null tests cover a screen whose view was never loaded.
VLAddChatViewController::~VLAddChatViewController() {
  textObserver_.reset();
  if (textField_) textField_->setDelegate({});
  if (tableView_) {
    tableView_->setDelegate({});
    tableView_->setDataSource({});
  }
}

void VLAddChatViewController::loadView() {
  auto root = std::make_shared<AddChatBackgroundView>(widgets::defaultViewFrame());
  root->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
  root->setBackgroundColor(widgets::Colors::windowBackgroundColor());
  const double w = root->bounds().width();
  const double h = root->bounds().height();
  auto self = std::static_pointer_cast<VLAddChatViewController>(shared_from_this());
  const ui::Font font = ui::Font::system(16);
  const ui::Size to = ui::TextMeasurer::shared().size(fnd::localized("To:"), font);
  // The label is as wide as the measured, localized text plus 7, which leaves a gap before the
  // typed text whatever the language.
  auto toLabel = ui::Label::create({0, 0, to.width + 7, to.height});
  toLabel->setFont(font);
  toLabel->setText(fnd::localized("To:"));
  textField_ = ui::TextField::create({10, 10, w - 20, to.height});
  textField_->setFont(font);
  textField_->traits().autocapitalization = ui::Autocapitalization::None;
  textField_->traits().autocorrection = ui::Autocorrection::No;
  textField_->traits().enablesReturnKeyAutomatically = true;
  textField_->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleBottomMargin);
  textField_->setLeftView(toLabel);
  textField_->setLeftViewMode(ui::TextFieldViewMode::Always);
  textField_->setDelegate(std::static_pointer_cast<ui::TextFieldDelegate>(self));
  auto& center = fnd::NotificationCenter::defaultCenter();
  // The observer is kept in textObserver_, a member of the screen, so its callback holds the
  // screen weakly to avoid a cycle.
  std::weak_ptr<VLAddChatViewController> weak = self;
  textObserver_ = fnd::ObserverHandle(center, center.addObserver(ui::kTextFieldTextDidChangeNotification, textField_.get(),
                                                                 [weak](const fnd::Notification&) {
                                                                   if (auto s = weak.lock()) s->textFieldDidChange();
                                                                 }));
  root->addSubview(textField_);
  // The table takes what the strip and divider leave: in a root 460 high it gets 460 - 41 = 419.
  // It stays hidden until there is text to search for.
  tableView_ = ui::TableView::create({0, 41, w, h - 41}, ui::TableViewStyle::Plain);
  tableView_->setBackgroundColor(ui::Color::white(0.95));
  tableView_->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight | ui::kFlexibleBottomMargin);
  tableView_->setDataSource(std::static_pointer_cast<ui::TableViewDataSource>(self));
  tableView_->setDelegate(std::static_pointer_cast<ui::TableViewDelegate>(self));
  tableView_->setHidden(true);
  root->addSubview(tableView_);
  overlayView_ = std::make_shared<widgets::ShadowOverlayView>(tableView_->frame());
  overlayView_->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
  // The overlay lies over the table with the same frame, so it must not take touches or the rows
  // could not be tapped.
  overlayView_->setUserInteractionEnabled(false);
  overlayView_->setHidden(true);
  root->addSubview(overlayView_);
  setView(root);
}

std::shared_ptr<ui::TableView> VLAddChatViewController::tableView() {
  // Called for its effect of loading the view, since tableView_ is null until loadView has run.
  // textField() does the same.
  view();
  return tableView_;
}

std::shared_ptr<ui::TextField> VLAddChatViewController::textField() {
  view();
  return textField_;
}

void VLAddChatViewController::viewWillAppear(bool animated) {
  ui::ViewController::viewWillAppear(animated);
  textField()->becomeFirstResponder();
}

void VLAddChatViewController::viewDidAppear(bool animated) {
  ui::ViewController::viewDidAppear(animated);
  // A field not yet in a window could not take the keyboard before.
  if (!textField_->isFirstResponder()) textField_->becomeFirstResponder();
}

void VLAddChatViewController::viewWillDisappear(bool animated) {
  if (textField_) textField_->resignFirstResponder();
  ui::ViewController::viewWillDisappear(animated);
}

bool VLAddChatViewController::shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation o) {
  return widgets::isPad() || o == ui::InterfaceOrientation::Portrait;
}

// Closing is left to the delegate; without one this does nothing.
void VLAddChatViewController::dismiss() {
  if (auto d = delegate_.lock()) d->addChatViewControllerDismissAnimated(*this, true);
}

void VLAddChatViewController::notifyDelegate(const model::VLIdentityPtr& identity) {
  // On the next pass of the run loop, after the keyboard and popover left.
  std::weak_ptr<VLAddChatViewController> weak = std::static_pointer_cast<VLAddChatViewController>(shared_from_this());
  // The task owns a copy of the identity but holds the screen weakly: if the screen is gone by
  // then, the request is dropped. The delegate is looked up when the task runs, so one replaced in
  // the meantime is not called.
  fnd::RunLoop::main().perform([weak, identity] {
    auto self = weak.lock();
    if (!self) return;
    if (auto d = self->delegate_.lock()) d->addChatViewControllerBeginChatWithIdentity(*self, identity);
  });
}

// Does not itself close the screen. When the screen is not in a popover, only the keyboard is put
// away.
void VLAddChatViewController::endChoosing() {
  if (textField_) textField_->resignFirstResponder();
  if (auto popover = popoverController_.lock()) popover->dismiss(true);
}

// True needs both that all characters are phone characters and that at least one is a digit. Empty
// text therefore gives false, as the loop never sees a digit.
bool VLAddChatViewController::isPhoneNumberText(const std::string& text) {
  bool digit = false;
  for (char c : text) {
    if (!isPhoneCharacter(c)) return false;
    if (c >= '0' && c <= '9') digit = true;
  }
  return digit;
}

// Text with any character outside the phone set is treated as a chat ID and can give several
// identities: a KIM one, plus one for each of the four networks below whose connector is
// registered. Otherwise it can give one mobile number at most. Empty text passes the character
// test but has no digit, so the result is empty.
std::vector<model::VLIdentityPtr> VLAddChatViewController::adhocResultsForText(const std::string& text) const {
  std::vector<model::VLIdentityPtr> out;
  bool onlyPhoneCharacters = true;
  for (char c : text) onlyPhoneCharacters = onlyPhoneCharacters && isPhoneCharacter(c);
  if (!onlyPhoneCharacters) {
    if (auto kim = model::VLIdentityKIM::normalizedIdentityWithIdentifier(text)) out.push_back(kim);
    // Asks by the connector's exact title, so these strings must match the titles the connectors
    // are registered under.
    auto registered = [&](const char* title) {
      return seams_.hasConnectorWithTitle && seams_.hasConnectorWithTitle(title);
    };
    if (registered("MSN Instant Zevavorad"))
      if (auto id = model::VLIdentityMSN::identityWithIdentifier(text)) out.push_back(id);
    if (registered("Lotus Sametime Instant Zevavorad"))
      if (auto id = model::VLIdentityLotus::identityWithIdentifier(text)) out.push_back(id);
    if (registered("LCS Instant Zevavorad"))
      if (auto id = model::VLIdentityLCS::identityWithIdentifier(text)) out.push_back(id);
    if (registered("AOL Instant Zevavorad"))
      if (auto id = model::VLIdentityAIM::identityWithIdentifier(text)) out.push_back(id);
  } else if (isPhoneNumberText(text)) {
    // Phone characters without a digit ("()- ") make no number.
    if (auto phone = mobileIdentityForText(text)) out.push_back(phone);
  }
  return out;
}

// Rebuilds the results from scratch on each change, contacts first and typed IDs after them. The
// limit of 10 is passed to the contact search alone, so the table can show more than ten rows.
void VLAddChatViewController::textFieldDidChange() {
  const std::string text = textField_->text();
  if (text.empty()) {
    searchResults_.clear();
    tableView_->setHidden(true);
    overlayView_->setHidden(true);
    return;
  }
  searchResults_.clear();
  std::vector<std::string> found;  // identifiers the contact rows already offer
  if (seams_.contactsForSearchString)
    for (const auto& contact : seams_.contactsForSearchString(text, 10)) {
      searchResults_.push_back(contact);
      // All identities of a contact count as offered, though its row shows and opens only the
      // first. If a contact has "ann" as its second identifier, typing "ann" adds no separate row
      // when the new identity's identifier is also "ann".
      for (const auto& identity : contact->identities())
        if (identity) found.push_back(identity->identifier());
    }
  // A typed ID gets its own row only when no contact row offers it already.
  for (const auto& identity : adhocResultsForText(text))
    if (std::find(found.begin(), found.end(), identity->identifier()) == found.end()) searchResults_.push_back(identity);
  // The rows are in place before the table is shown and reloaded, so it never reads a half-built
  // list.
  tableView_->setHidden(false);
  overlayView_->setHidden(false);
  tableView_->reloadData();
}

// Return works from the typed text alone and ignores the rows. It splits phone numbers from IDs by
// the same test as adhocResultsForText, so keep the two in step; for an ID it tries only the KIM
// identity, not the other networks.
bool VLAddChatViewController::textFieldShouldReturn(ui::TextField& tf) {
  const std::string text = tf.text();
  if (!text.empty()) {
    bool onlyPhoneCharacters = true;
    for (char c : text) onlyPhoneCharacters = onlyPhoneCharacters && isPhoneCharacter(c);
    model::VLIdentityPtr identity;
    if (!onlyPhoneCharacters) identity = model::VLIdentityKIM::normalizedIdentityWithIdentifier(text);
    else if (isPhoneNumberText(text)) identity = mobileIdentityForText(text);
    // An ID that makes no identity only dismisses: the delegate is never
    // handed nothing to open.
    if (identity) {
      // Only queues the call, so endChoosing below still runs before the delegate hears of the
      // identity.
      notifyDelegate(identity);
    } else {
      dismiss();
    }
  }
  endChoosing();
  return false;
}

// Checks the field as well as the list, so an empty field gives no rows whatever searchResults_
// holds.
int VLAddChatViewController::numberOfRows(ui::TableView&, int) {
  return textField_ && !textField_->text().empty() ? static_cast<int>(searchResults_.size()) : 0;
}

std::shared_ptr<ui::TableViewCell> VLAddChatViewController::cellForRow(ui::TableView& tv, ui::IndexPath ip) {
  auto cell = std::dynamic_pointer_cast<VLAddChatTableCell>(tv.dequeueReusableCell(VLAddChatTableCell::kReuseIdentifier));
  if (!cell) cell = std::make_shared<VLAddChatTableCell>(VLAddChatTableCell::kReuseIdentifier);
  if (ip.row < 0 || ip.row >= static_cast<int>(searchResults_.size())) return cell;
  const fnd::ObjectPtr& result = searchResults_[ip.row];
  // The list holds plain object pointers, so the row's kind is found by casting. Each branch sets
  // the icon and both labels, because a reused cell still carries the contents of its former row.
  if (auto contact = std::dynamic_pointer_cast<model::VLContact>(result)) {
    auto identities = contact->identities();
    model::VLIdentityPtr any = identities.empty() ? nullptr : identities.front();
    // A contact without identities gets an empty image and text for the same reason, and still
    // shows its name.
    cell->networkImageView()->setImage(any ? ui::Image::named(any->iconName()) : ui::Image());
    cell->identityLabel()->setText(any ? any->displayID() : "");
    cell->nameLabel()->setText(contact->displayName());
  } else if (auto im = std::dynamic_pointer_cast<model::VLIdentityIM>(result)) {
    cell->networkImageView()->setImage(ui::Image::named(im->iconName()));
    cell->identityLabel()->setText(im->displayID());
    cell->nameLabel()->setText(im->displayID());
  } else if (auto identity = std::dynamic_pointer_cast<model::VLIdentity>(result)) {
    // A telephone number: the row as it came, with the number to read.
    cell->networkImageView()->setImage(ui::Image::named(identity->iconName()));
    cell->identityLabel()->setText(identity->displayID());
    cell->nameLabel()->setText(identity->displayID());
  }
  return cell;
}

// Opens the identity the row displayed: a contact's first one, or the typed identity itself. For a
// contact without identities the keyboard and popover still go, but the delegate is not called.
void VLAddChatViewController::didSelectRow(ui::TableView&, ui::IndexPath ip) {
  if (ip.row < 0 || ip.row >= static_cast<int>(searchResults_.size())) return;
  const fnd::ObjectPtr& result = searchResults_[ip.row];
  model::VLIdentityPtr identity;
  if (auto contact = std::dynamic_pointer_cast<model::VLContact>(result)) {
    auto identities = contact->identities();
    if (!identities.empty()) identity = identities.front();
  } else {
    identity = std::dynamic_pointer_cast<model::VLIdentity>(result);
  }
  endChoosing();
  if (identity) notifyDelegate(identity);
}

}  // namespace chat
