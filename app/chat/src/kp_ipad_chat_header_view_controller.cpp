/*
 * Shows the partner of a chat above the conversation on the iPad: picture, availability dot, name,
 * status and a row of six action buttons. setContact fills all of it once the view is loaded, and
 * a contact set earlier waits until viewDidLoad. After that, notifications refresh just the parts
 * they concern, once their identity or contact has been matched with the header's or the
 * conversation's. Button presses go to the delegate, with Message and SMS also acting as a pair of
 * which one is selected. Contact data is read through the seams, and an unset seam gives an empty
 * or default display.
 */
#include "chat/kp_ipad_chat_header_view_controller.h"

#include <chrono>

#include "fnd/bundle.h"
#include "fnd/run_loop.h"
#include "messaging/vl_backend_display_images.h"
#include "model/vl_contact_controller.h"
#include "model/vl_group_smart_kmsgr.h"
#include "ui/application.h"

namespace chat {

namespace {

// The header's view hands touches on itself to the header.
class ChatHeaderView : public ui::View {
 public:
  using ui::View::View;
  std::string className() const override { return "KPiPadChatHeaderView"; }
  void touchesBegan(const std::vector<ui::Touch*>& touches, const ui::Event& event) override {
    // The base class handles the touch first; then only the first touch is passed on, in this
    // view's own coordinates, which touchedAt expects.
    ui::View::touchesBegan(touches, event);
    auto header = header_.lock();
    if (header && !touches.empty()) header->touchedAt(touches.front()->locationInView(this));
  }
  // Weak because the header owns this view; a strong pointer would make a cycle.
  std::weak_ptr<KPiPadChatHeaderViewController> header_;
};

model::VLContactControllerPtr headerContacts() { return model::VLContactController::sharedController(); }

// Two null contacts do not match, so a header without a contact ignores a notification whose
// identity has no contact either. Different objects for the same contact match through isEqual.
bool sameContact(const model::VLContactPtr& a, const model::VLContactPtr& b) {
  return a && b && (a == b || a->isEqual(*b));
}

}  // namespace

// Each function asks for the shared contact controller when called and copes with there being
// none: null, an empty string, no data or false comes back, which the header shows as its defaults
// or as disabled buttons.
KPChatHeaderSeams KPChatHeaderSeams::defaults() {
  KPChatHeaderSeams s;
  s.statusMessageForContact = [](const model::VLContactPtr& c) {
    auto cc = headerContacts();
    return cc ? cc->statusMessageForContact(c) : nullptr;
  };
  s.statusMessageForIdentity = [](const model::VLIdentityPtr& i) {
    auto cc = headerContacts();
    return cc ? cc->statusMessageForIdentity(i) : nullptr;
  };
  s.availabilityIcon = [](const model::VLIdentityPtr& i) {
    auto cc = headerContacts();
    return cc ? cc->availabilityIconForIdentity(i) : std::string();
  };
  s.iconForContact = [](const model::VLContactPtr& c) -> std::optional<fnd::Data> {
    auto cc = headerContacts();
    return cc ? cc->iconForContact(c) : std::nullopt;
  };
  s.isIdentityInBuddyList = [](const model::VLIdentityPtr& i) {
    auto cc = headerContacts();
    return cc && cc->isIdentityInBuddyList(i);
  };
  s.supportsInteraction = [](const model::VLIdentityPtr& i, int interaction) {
    auto cc = headerContacts();
    return cc && cc->identitySupportsInteraction(i, interaction);
  };
  s.contactWithIdentity = [](const model::VLIdentityPtr& i) {
    auto cc = headerContacts();
    return cc ? cc->contactWithIdentity(i) : nullptr;
  };
  s.coalescedContact = [](const model::VLIdentityPtr& i) {
    auto cc = headerContacts();
    return cc ? cc->coalescedContactWithIdentity(i) : nullptr;
  };
  s.openURL = [](const std::string& url) { ui::Application::shared().openURL(url); };
  return s;
}

// Observing needs shared_from_this, which works only after make_shared has finished, so it cannot
// move into the constructor.
std::shared_ptr<KPiPadChatHeaderViewController> KPiPadChatHeaderViewController::create(KPChatHeaderSeams seams) {
  auto header = std::make_shared<KPiPadChatHeaderViewController>(std::move(seams));
  header->observe();
  return header;
}

KPiPadChatHeaderViewController::KPiPadChatHeaderViewController(KPChatHeaderSeams seams) : seams_(std::move(seams)) {}

KPiPadChatHeaderViewController::~KPiPadChatHeaderViewController() = default;

void KPiPadChatHeaderViewController::observe() {
  auto& center = fnd::NotificationCenter::defaultCenter();
  std::weak_ptr<KPiPadChatHeaderViewController> weak =
      std::static_pointer_cast<KPiPadChatHeaderViewController>(shared_from_this());
  // Registers one handler without an object filter, so notifications about other people arrive too
  // and the handlers must sort them out. The weak pointer lets the header go while it is still
  // registered.
  auto on = [&](const char* name, void (KPiPadChatHeaderViewController::*handler)(const fnd::Notification&)) {
    observers_.emplace_back(center, center.addObserver(name, nullptr, [weak, handler](const fnd::Notification& n) {
      if (auto self = weak.lock()) ((*self).*handler)(n);
    }));
  };
  // Both picture notifications lead to the same handler, which just needs the identity in the
  // object.
  on(messaging::kVLDisplayImageDidChangeNotification, &KPiPadChatHeaderViewController::displayImageChanged);
  on(messaging::kVLBackendIMKorviDisplayImageUpdateNotification, &KPiPadChatHeaderViewController::displayImageChanged);
  on(model::kVLContactPresenceValuesChangedNotification, &KPiPadChatHeaderViewController::presenceValuesChanged);
  on(model::kVLIdentityAvailabilityDidChange, &KPiPadChatHeaderViewController::identityAvailabilityUpdated);
  on(model::kVLContactDidChangeNotification, &KPiPadChatHeaderViewController::contactDidChange);
  on(model::kVLContactWasDeletedNotification, &KPiPadChatHeaderViewController::contactWasDeleted);
}

// ---- the view ----

void KPiPadChatHeaderViewController::loadView() {
  // The 768 is only a starting width; the flexible width lets the view and the name field follow
  // their parents.
  auto view = std::make_shared<ChatHeaderView>(ui::Rect{0, 0, 768, kHeight});
  view->header_ = std::static_pointer_cast<KPiPadChatHeaderViewController>(shared_from_this());
  view->setAutoresizingMask(ui::kFlexibleWidth);
  displayImageView_ = ui::ImageView::create(ui::Rect{12, 12, 56, 56});
  view->addSubview(displayImageView_);
  opiImageView_ = ui::ImageView::create(ui::Rect{80, 16, 16, 16});
  view->addSubview(opiImageView_);
  nameStatusView_ = KPNameStatusView::create({102, 14, 400, 22});
  nameStatusView_->setAutoresizingMask(ui::kFlexibleWidth);
  view->addSubview(nameStatusView_);
  std::weak_ptr<KPiPadChatHeaderViewController> weak =
      std::static_pointer_cast<KPiPadChatHeaderViewController>(shared_from_this());
  // Ties each button's member to its label and its press handler. The order of the table is the
  // order on screen, and the member must be filled here because the update methods use the buttons
  // without a null check.
  struct ButtonSpec {
    std::shared_ptr<ui::Button>* button;
    const char* label;
    void (KPiPadChatHeaderViewController::*action)(ui::Button*);
  };
  const ButtonSpec specs[] = {
      {&messageButton_, "Message", &KPiPadChatHeaderViewController::messageButtonPressed},
      {&smsButton_, "SMS", &KPiPadChatHeaderViewController::smsButtonPressed},
      {&voiceButton_, "Call", &KPiPadChatHeaderViewController::voiceButtonPressed},
      {&videoButton_, "Video", &KPiPadChatHeaderViewController::videoButtonPressed},
      {&pictureButton_, "Picture", &KPiPadChatHeaderViewController::pictureButtonPressed},
      {&detailsButton_, "Details", &KPiPadChatHeaderViewController::detailsButtonPressed},
  };
  // Buttons 74 wide in steps of 80 leave gaps of 6: the first starts at 80 and the sixth at 480,
  // ending at 554.
  double x = 80;
  for (const ButtonSpec& spec : specs) {
    auto button = ui::Button::buttonWithType(ui::ButtonType::RoundedRect);
    button->setFrame({x, 44, 74, 28});
    button->setTitleFont(ui::Font::boldSystem(13));
    button->setTitle(fnd::Bundle::localized(spec.label));
    button->setAccessibilityLabel(fnd::Bundle::localized(spec.label));
    // Copied out of the table because the handler outlives this function and the local array.
    auto action = spec.action;
    button->addTarget(std::weak_ptr<void>(weak.lock()), [weak, action](ui::Control& sender, const ui::Event*) {
      // The cast holds because this handler is only ever added to the button made in this pass of
      // the loop.
      if (auto self = weak.lock()) ((*self).*action)(static_cast<ui::Button*>(&sender));
    }, ui::kTouchUpInside);
    view->addSubview(button);
    *spec.button = button;
    x += 80;
  }
  setView(view);
}

void KPiPadChatHeaderViewController::viewDidLoad() {
  displayImageView_->layer().borderWidth = 2;
  displayImageView_->layer().borderColor = ui::Color::whiteColor();
  view()->setBackgroundPattern(ui::Image::named(kBackgroundTile));
  // The contact is moved out so that contact_ is null when setContact runs; otherwise setContact
  // would see the same contact on a loaded view and return without filling anything.
  if (contact_) {
    // A contact set before the view existed.
    auto contact = std::move(contact_);
    setContact(contact);
  }
}

// ---- the contact ----

void KPiPadChatHeaderViewController::setContact(const model::VLContactPtr& contact) {
  // Compares pointers, not contents, so another object for the same contact still refreshes the
  // display. Before the view is loaded the contact is only stored, as the labels and buttons do
  // not exist yet.
  if (contact == contact_ && isViewLoaded()) return;
  contact_ = contact;
  if (!isViewLoaded()) return;
  updateDisplayImage();
  updateOpiImage();
  // A null status empties the status text, so nothing is left over from the previous contact.
  updateStatus(contact_ && seams_.statusMessageForContact ? seams_.statusMessageForContact(contact_) : nullptr);
  nameStatusView_->setContactName(contact_ ? contact_->displayName() : std::string());
  enableOrDisableSMSButton();
  enableOrDisableIMButton();
  updateButtonsBasedOnCapabilities();
}

// The first account stands for the contact when the dot and the capability buttons are worked out;
// null means no contact or no account.
model::VLIdentityPtr KPiPadChatHeaderViewController::firstMessengerIdentity() const {
  if (!contact_) return nullptr;
  const auto accounts = contact_->IMAccounts();
  return accounts.empty() ? nullptr : accounts.front();
}

// Looked up from the chat's remote identity on each call, so it can differ from contact_, which is
// whatever setContact was last given. Null when the chat has gone or has no remote identity.
model::VLContactPtr KPiPadChatHeaderViewController::conversationContact() const {
  auto chat = chat_.lock();
  auto remote = chat ? chat->remoteIdentity() : nullptr;
  return remote && seams_.coalescedContact ? seams_.coalescedContact(remote) : nullptr;
}

bool KPiPadChatHeaderViewController::isHeadersContact(const model::VLContactPtr& contact) const {
  return sameContact(contact, contact_);
}

void KPiPadChatHeaderViewController::updateDisplayImage() {
  ui::Image image;
  if (contact_ && seams_.iconForContact) {
    // Missing bytes and bytes that do not decode both leave the image empty, and the default
    // picture is shown below.
    if (auto bytes = seams_.iconForContact(contact_)) image = ui::Image::decode(*bytes);
  }
  displayImageView_->setImage(image ? image : ui::Image::named(kDefaultDisplayImage));
}

void KPiPadChatHeaderViewController::updateOpiImage() {
  auto identity = firstMessengerIdentity();
  const std::string icon = identity && seams_.availabilityIcon ? seams_.availabilityIcon(identity) : std::string();
  // An empty name is not looked up. Both that and a name without an image end in the unknown
  // availability dot.
  ui::Image image = icon.empty() ? ui::Image() : ui::Image::named(icon);
  opiImageView_->setImage(image ? image : ui::Image::named(kUnknownAvailabilityImage));
}

void KPiPadChatHeaderViewController::updateStatus(const model::VLStatusMessagePtr& status) {
  nameStatusView_->setContactStatus(status ? status->text() : std::string());
}

void KPiPadChatHeaderViewController::enableOrDisableSMSButton() {
  bool enabled = false;
  if (contact_) {
    // One account in the buddy list is enough; a contact without accounts leaves the button
    // disabled.
    for (const auto& identity : contact_->IMAccounts())
      if (seams_.isIdentityInBuddyList && seams_.isIdentityInBuddyList(identity)) enabled = true;
  }
  smsButton_->setEnabled(enabled);
}

void KPiPadChatHeaderViewController::enableOrDisableIMButton() {
  messageButton_->setEnabled(contact_ && !contact_->IMAccounts().empty());
}

// Only the first account is asked, so a capability that just a second account has does not enable
// its button. Without an account all three are disabled.
void KPiPadChatHeaderViewController::updateButtonsBasedOnCapabilities() {
  auto identity = firstMessengerIdentity();
  auto supports = [&](int interaction) {
    return identity && seams_.supportsInteraction && seams_.supportsInteraction(identity, interaction);
  };
  pictureButton_->setEnabled(supports(model::kVLInteractionFileTransfer));
  voiceButton_->setEnabled(supports(model::kVLInteractionVoice));
  videoButton_->setEnabled(supports(model::kVLInteractionVideo));
}

// ---- the network buttons ----

void KPiPadChatHeaderViewController::setNetwork(int network) {
  // Asking for the view loads it, since the buttons used below are made in loadView.
  if (!isViewLoaded()) view();
  // Zero selects Message and any other value selects SMS. The delegate is not told, unlike after a
  // press.
  const bool sms = network != 0;
  const std::shared_ptr<ui::Button>& on = sms ? smsButton_ : messageButton_;
  const std::shared_ptr<ui::Button>& off = sms ? messageButton_ : smsButton_;
  off->setSelected(false);
  off->setHighlighted(false);
  on->setSelected(true);
  // Selected records the choice, while highlighted gives the lit look; the two are kept in step so
  // that just one button of the pair is lit.
  on->setHighlighted(true);
}

void KPiPadChatHeaderViewController::pressNetworkButton(ui::Button* sender, const std::shared_ptr<ui::Button>& pressed,
                                                        const std::shared_ptr<ui::Button>& other, bool sms) {
  // A press on the button already selected changes nothing and is not reported; it only lights the
  // button again below. The selection is switched before the delegate is called, so the delegate
  // finds the new state.
  if (!pressed->isSelected()) {
    other->setSelected(false);
    other->setHighlighted(false);
    pressed->setSelected(true);
    if (delegate_) {
      if (sms) delegate_->chatHeaderSmsButtonPressed(sender);
      else delegate_->chatHeaderMessageButtonPressed(sender);
    }
  }
  // The selected network's button stays lit after the touch ends.
  std::weak_ptr<ui::Button> weak = pressed;
  // A delay of zero queues this until the current touch handling has returned; set directly, the
  // highlight would be lost when the touch ends. The weak pointer covers a button that is gone by
  // then.
  fnd::RunLoop::main().performAfter(std::chrono::milliseconds(0), [weak] {
    if (auto button = weak.lock()) button->setHighlighted(true);
  });
}

void KPiPadChatHeaderViewController::messageButtonPressed(ui::Button* sender) {
  // The sender goes through to the delegate unchanged, while the two members decide which button
  // is switched on and which off.
  pressNetworkButton(sender, messageButton_, smsButton_, false);
}

void KPiPadChatHeaderViewController::smsButtonPressed(ui::Button* sender) {
  pressNetworkButton(sender, smsButton_, messageButton_, true);
}

void KPiPadChatHeaderViewController::videoButtonPressed(ui::Button* sender) {
  if (delegate_) delegate_->chatHeaderVideoButtonPressed(sender);
}

void KPiPadChatHeaderViewController::voiceButtonPressed(ui::Button* sender) {
  if (delegate_) delegate_->chatHeaderVocieButtonPressed(sender);
}

void KPiPadChatHeaderViewController::pictureButtonPressed(ui::Button* sender) {
  if (delegate_) delegate_->chatHeaderPictureButtonPressed(sender);
}

void KPiPadChatHeaderViewController::detailsButtonPressed(ui::Button* sender) {
  if (delegate_) delegate_->chatHeaderContactDetailsButtonPressed(sender);
}

void KPiPadChatHeaderViewController::touchedAt(ui::Point point) {
  if (!isViewLoaded()) return;
  // The text box is in the name view's coordinates and the point in the header's, so the box is
  // converted before the two are compared. Touches outside it are ignored.
  const ui::Rect box = view()->convertRectFrom(nameStatusView_->textBox(), nameStatusView_.get());
  if (!box.contains(point) || !contact_ || !seams_.statusMessageForContact) return;
  auto status = seams_.statusMessageForContact(contact_);
  // The status is read afresh at the touch, so the link opened belongs to the current status; a
  // status without a link does nothing.
  if (status && status->url() && seams_.openURL) seams_.openURL(status->url()->absoluteString());
}

// ---- notifications ----

void KPiPadChatHeaderViewController::displayImageChanged(const fnd::Notification& n) {
  // An object of another type, or none, casts to null and is ignored.
  auto identity = std::dynamic_pointer_cast<model::VLIdentity>(n.object);
  if (!identity || !isViewLoaded() || !seams_.contactWithIdentity) return;
  // The identity is turned into its contact first, so a new picture on any of the contact's
  // accounts counts, not just on the first.
  if (isHeadersContact(seams_.contactWithIdentity(identity))) updateDisplayImage();
}

void KPiPadChatHeaderViewController::presenceValuesChanged(const fnd::Notification& n) {
  if (!contact_ || !isViewLoaded()) return;
  if (n.userInfo.empty()) {
    // The whole buddy list loaded or written: the picture and the dot are
    // read again, as the lists read every row again. A page made before
    // (opened as the program starts) had neither the pictures nor the
    // presence to show, and its partner's may never be announced alone.
    updateDisplayImage();
    updateOpiImage();
    return;
  }
  if (!seams_.contactWithIdentity) return;
  const auto accounts = contact_->IMAccounts();
  // The user info is keyed by identity identifier. The first of the contact's accounts found among
  // the keys triggers one update and ends the search, since a second match would only redraw the
  // same dot.
  for (const auto& entry : n.userInfo) {
    for (const auto& identity : accounts) {
      if (identity->identifier() != entry.first || !isHeadersContact(seams_.contactWithIdentity(identity))) continue;
      updateOpiImage();
      // Here the status comes from the account that changed, whereas setContact asks for the
      // status of the contact as a whole.
      updateStatus(seams_.statusMessageForIdentity ? seams_.statusMessageForIdentity(identity) : nullptr);
      return;
    }
  }
}

void KPiPadChatHeaderViewController::identityAvailabilityUpdated(const fnd::Notification& n) {
  auto identity = std::dynamic_pointer_cast<model::VLIdentity>(n.object);
  if (!identity || !isViewLoaded() || !seams_.contactWithIdentity) return;
  // Checked before anything is drawn, because this notification also arrives for people other than
  // the partner.
  if (!isHeadersContact(seams_.contactWithIdentity(identity))) return;
  updateOpiImage();
  updateStatus(seams_.statusMessageForIdentity ? seams_.statusMessageForIdentity(identity) : nullptr);
  // What an account supports is asked again along with its availability, so Picture, Call and
  // Video follow the change.
  updateButtonsBasedOnCapabilities();
}

void KPiPadChatHeaderViewController::contactDidChange(const fnd::Notification& n) {
  auto changed = std::dynamic_pointer_cast<model::VLContact>(n.object);
  // Matched against the conversation's contact rather than contact_, so the header reacts even
  // when it holds another object or none. sameContact is false for null, which is why changed can
  // be used below without a check.
  if (!isViewLoaded() || !sameContact(changed, conversationContact())) return;
  nameStatusView_->setContactName(changed->displayName());
  smsButton_->setEnabled(true);
}

void KPiPadChatHeaderViewController::contactWasDeleted(const fnd::Notification& n) {
  auto deleted = std::dynamic_pointer_cast<model::VLContact>(n.object);
  if (sameContact(deleted, conversationContact())) setContact(deleted);
}

}  // namespace chat
