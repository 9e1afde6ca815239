/*
 * Shows the form for reporting a user, sends the report over HTTP and offers the list from which
 * its category is chosen. Typing is copied at once into plain members, and reportRequest builds
 * the POST from those, not from the views, so rows may be rebuilt freely. The category list knows
 * nothing of the form: it posts a notification, which the form observes from create() on. Network,
 * account and contact lookups go through replaceable functions in the seams. Closing the form is
 * left to its delegate.
 */
#include "chat/vl_report_abuse_view_controller.h"

#include <ctime>

#include "base/app_preferences.h"
#include "base/application_delegate.h"
#include "base/foundation_additions.h"
#include "fnd/bundle.h"
#include "messaging/vl_connector_im_korvi.h"
#include "messaging/vl_credential_manager_korvi.h"
#include "model/log.h"
#include "model/vl_contact_controller.h"
#include "toolkit/request_additions.h"
#include "toolkit/url_manager.h"
#include "ui/navigation_controller.h"
#include "ui/text_input.h"
#include "widgets/colors.h"

namespace chat {

namespace {

constexpr const char* kNotProvided = "(not provided)";
constexpr size_t kTranscriptMessages = 10;
constexpr double kFieldNameMinimumFontSize = 12;
// The messenger service's mail domain for reporters whose ID is no address.
constexpr const char* kDefaultMailDomain = "korvi.com";

// Keeps a report field from going out empty.
std::string orNotProvided(const std::string& value) { return value.empty() ? kNotProvided : value; }

// The platform's default date description: "2026-12-13 02:30:00 +0000".
std::string abuseDateDescription(double secondsSince2001) {
  // Dates count from 2001, time_t from 1970, and 978307200 seconds lie between them: 0 becomes
  // "2001-01-01 00:00:00 +0000". Fractions of a second are cut off.
  const std::time_t t = static_cast<std::time_t>(secondsSince2001 + 978307200.0);
  std::tm tm{};
  // UTC, which is what makes the fixed +0000 in the format true.
  gmtime_r(&t, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S +0000", &tm);
  return buf;
}

// Logs what became of a sent report; the form does not wait for it.
class AbuseReportOutcome : public toolkit::URLManagerLoadDelegate {
 public:
  void managerDidLoadData(const std::optional<std::string>&, const std::string&) override {
    model::log(model::kLogLevelState, "VLReportAbuseViewController", "abuse report delivered");
  }
  void managerDidFailWithError(const fnd::ErrorPtr& error) override {
    model::log(4, "VLReportAbuseViewController",
               std::string("abuse report failed: ") + (error ? error->localizedDescription() : "unknown"));
  }
};

}  // namespace

// Each function looks up its shared object when called, not here, so a form sees the state of that
// moment. Code elsewhere in this file accepts an empty function in a seam and falls back to a
// neutral value.
VLReportAbuseSeams VLReportAbuseSeams::defaultSeams() {
  VLReportAbuseSeams seams;
  seams.isNetworkAvailable = [] {
    auto delegate = base::applicationDelegate();
    // Without an application delegate the network counts as available.
    return !delegate || delegate->isNetworkAvailable();
  };
  seams.messengerServerAddress = [] { return base::VLAppPreferences::sharedPreferences()->messengerServerAddress(); };
  seams.crumb = [] { return messaging::VLCredentialManagerKorvi::defaultManager()->crumb(); };
  seams.cookies = [] { return messaging::VLCredentialManagerKorvi::defaultManager()->cookies(); };
  seams.displayName = [](const model::VLIdentityPtr& identity) {
    auto contact = identity ? model::VLContactController::sharedController()->contactWithIdentity(identity) : nullptr;
    // Falls back from the contact's name to the raw ID, and to an empty string when there is no
    // identity.
    return contact ? contact->displayName() : (identity ? identity->rawID() : std::string());
  };
  seams.isBuddy = [](const model::VLIdentityPtr& identity) {
    return identity && model::VLContactController::sharedController()->isIdentityInBuddyList(identity);
  };
  seams.me = []() -> model::VLIdentityPtr {
    auto connector = messaging::VLConnectorIMKorvi::sharedKorviIMController();
    return connector ? connector->me() : nullptr;
  };
  seams.myFullName = [] {
    auto connector = messaging::VLConnectorIMKorvi::sharedKorviIMController();
    auto self = connector ? connector->me() : nullptr;
    auto contact = self ? model::VLContactController::sharedController()->coalescedContactWithIdentity(self) : nullptr;
    // An empty name is possible here and is sent as the placeholder.
    return contact ? contact->fullName() : std::string();
  };
  seams.send = [](const fnd::HttpRequest& request) {
    // One stateless object serves all reports. Being static it outlives the form, which may close
    // before the answer arrives.
    static const auto outcome = std::make_shared<AbuseReportOutcome>();
    toolkit::URLManager::shared().loadRequest(request, outcome);
  };
  return seams;
}

// Maps a category number to "desc", the word sent to the server, and "locDesc", the text shown to
// the user: 1 gives "spam" and the localized "Spam". Numbers outside 0 to 7, and 5, which has no
// entry, give nullopt, so callers must test the result.
std::optional<fnd::Dict> VLReportAbuseViewController::infoForAbuseCategory(int category) {
  // Position is the category number, so the two tables must keep the same order and the same gap
  // at 5.
  static const char* const kDesc[] = {"unwanted_addreq", "spam", "harassment", "minors", "other", nullptr, "select", "booting"};
  static const char* const kTitle[] = {"Unwanted Add Request", "Spam", "Threats or Harassment", "Harm to children",
                                       "Other", nullptr, "Select", "Booting"};
  if (category < 0 || category > 7 || !kDesc[category]) return std::nullopt;
  return fnd::Dict{{"desc", std::string(kDesc[category])}, {"locDesc", fnd::localized(kTitle[category])}};
}

std::shared_ptr<VLReportAbuseViewController> VLReportAbuseViewController::create(VLReportAbuseSeams seams) {
  auto form = std::make_shared<VLReportAbuseViewController>(std::move(seams));
  // The wiring is done here rather than in the constructor, as it needs a pointer to an owned
  // form. The form holds its bar buttons, so their handlers hold the form weakly.
  std::weak_ptr<VLReportAbuseViewController> weak = form;
  auto send = ui::BarButtonItem::withTitle(fnd::localized("Send"), ui::BarButtonItemStyle::Done);
  send->setTarget(std::weak_ptr<void>(form), [weak](ui::BarButtonItem&) {
    if (auto f = weak.lock()) f->sendReport();
  });
  form->navigationItem()->setRightBarButtonItem(send);
  auto cancel = ui::BarButtonItem::withTitle(fnd::localized("Cancel"));
  cancel->setTarget(std::weak_ptr<void>(form), [weak](ui::BarButtonItem&) {
    if (auto f = weak.lock()) f->cancelReport();
  });
  form->navigationItem()->setLeftBarButtonItem(cancel);
  auto& center = fnd::NotificationCenter::defaultCenter();
  // Listens to any sender, since the category list is created anew at each visit. A notification
  // without an integer category is ignored. The handle is a member, so the observation is tied to
  // the form.
  form->categoryObserver_ = fnd::ObserverHandle(
      center, center.addObserver(kAbuseCategoryChangedNotification, nullptr, [weak](const fnd::Notification& n) {
        if (auto f = weak.lock()) {
          if (const fnd::Value* c = n.userInfo.find("category"); c && c->asInteger()) f->categoryDidChange(static_cast<int>(*c->asInteger()));
        }
      }));
  return form;
}

VLReportAbuseViewController::VLReportAbuseViewController(VLReportAbuseSeams seams)
    : ui::TableViewController(ui::TableViewStyle::Grouped), seams_(std::move(seams)) {
  setTitle(fnd::localized("Report Abuse"));
  // Name and address are starting values; the fields let the user change both.
  reporterName_ = seams_.myFullName ? seams_.myFullName() : "";
  const model::VLIdentityPtr me = seams_.me ? seams_.me() : nullptr;
  if (me) {
    const std::string raw = me->rawID();
    const std::string domain = fnd::Bundle::localized(kDefaultMailDomain, "Localizable", kDefaultMailDomain);
    // An ID with no "@" is a bare user name and gets the mail domain, so "someone" turns into
    // "someone@" plus the domain. The strings table can replace the default domain.
    reporterEmail_ = raw.find('@') != std::string::npos ? raw : raw + "@" + domain;
  }
}

VLReportAbuseViewController::~VLReportAbuseViewController() = default;

void VLReportAbuseViewController::viewDidLoad() {
  ui::TableViewController::viewDidLoad();
  tableView()->setBackgroundColor(widgets::Colors::windowBackgroundColor());
}

// Gives one line for each recent message, as date, sender ID and text, oldest first if the
// messages are stored that way.
std::vector<std::string> VLReportAbuseViewController::formattedChatTranscript() const {
  std::vector<std::string> lines;
  // Takes the last ten: of 14 messages it starts at index 4, of ten or fewer at 0. The test comes
  // first because the unsigned subtraction would wrap around.
  const size_t from = recentMessages_.size() > kTranscriptMessages ? recentMessages_.size() - kTranscriptMessages : 0;
  for (size_t i = from; i < recentMessages_.size(); ++i) {
    const auto& m = recentMessages_[i];
    // Null entries still count towards the ten, so fewer lines may come out.
    if (!m) continue;
    lines.push_back(abuseDateDescription(m->date().secondsSince2001) + " " + (m->sender() ? m->sender()->rawID() : "") +
                    ": " + m->text() + "\n");
  }
  return lines;
}

fnd::HttpRequest VLReportAbuseViewController::reportRequest() const {
  // The scheme comes from the "URLs" table, so the report can go over https.
  const std::string scheme = fnd::Bundle::localized("AbuseReportScheme", "URLs", "http");
  const std::string address = scheme + "://" + (seams_.messengerServerAddress ? seams_.messengerServerAddress() : "") +
                              "/app/abuse/1.0/report";
  const std::string crumb = seams_.crumb ? seams_.crumb().value_or("") : "";
  fnd::HttpRequest request;
  // The crumb goes into the query string, where characters such as "&" or "=" would otherwise
  // break the parameter.
  request.url = address + "?c=" + base::stringByURLEncodingAsStringParameter(crumb);
  std::vector<std::string> transcript = formattedChatTranscript();
  // An empty chat still sends the transcript field, with the placeholder as its one line.
  if (transcript.empty()) transcript.push_back(kNotProvided);
  // A category without an entry is sent as the placeholder.
  const auto info = infoForAbuseCategory(category_);
  toolkit::PostFields fields = {
      {"entity-type", std::string("person")},
      {"entity-id", orNotProvided(reportee_ ? reportee_->rawID() : "")},
      {"reporter-name", orNotProvided(reporterName_)},
      {"reporter-email", orNotProvided(reporterEmail_)},
      {"category", orNotProvided(info ? info->get("desc").toString() : "")},
      {"description", orNotProvided(description_)},
      {"transcript", transcript},
  };
  toolkit::setHTTPPOSTDictionary(request, fields, false);
  toolkit::setCommonHeaders(request);
  // The Cookie header is written by hand below, so the platform's own cookie handling is turned
  // off to keep it from interfering.
  request.handleCookies = false;
  std::optional<fnd::Dict> cookies = seams_.cookies ? seams_.cookies() : std::nullopt;
  auto cookie = [&cookies](const char* name) { return cookies ? cookies->get(name).toString() : std::string(); };
  // With no cookies at all the header still goes out, as "K=; T=".
  request.headers.emplace_back("Cookie", "K=" + cookie("K") + "; T=" + cookie("T"));
  return request;
}

// Checks the network and the category, hands over the report, then either closes the form or asks
// about ignoring the user. A failed check leaves the form open with its contents.
void VLReportAbuseViewController::sendReport() {
  if (seams_.isNetworkAvailable && !seams_.isNetworkAvailable()) return;
  // Numbers from the "select" placeholder upwards are not real choices.
  if (category_ >= kVLAbuseCategorySelect) {
    ui::AlertView::create(fnd::localized("Category Required"), fnd::localized("Please select a category"), {},
                          fnd::localized("OK"))
        ->show();
    return;
  }
  // Does not wait for an answer, so the alert below means the report was handed over, not that the
  // server accepted it.
  if (seams_.send) seams_.send(reportRequest());
  // Someone on the buddy list is not offered for ignoring; the form just closes.
  if (seams_.isBuddy && seams_.isBuddy(reportee_)) {
    cancelReport();
    return;
  }
  // The form is the alert's delegate, so the answer arrives in clickedButtonAtIndex.
  ui::AlertView::create(fnd::localized("Abuse Report Sent"), fnd::localized("Add this person to your Ignore List?"),
                        std::static_pointer_cast<VLReportAbuseViewController>(shared_from_this()), fnd::localized("No"),
                        {fnd::localized("Ignore")})
      ->show();
}

void VLReportAbuseViewController::cancelReport() {
  if (auto d = delegate_.lock()) d->reportAbuseViewControllerCancelAnimated(*this, true);
}

void VLReportAbuseViewController::clickedButtonAtIndex(ui::AlertView&, int index) {
  auto d = delegate_.lock();
  if (!d) return;
  // 1 is "Ignore", the one button besides "No". Every other index closes the form.
  if (index == 1) {
    d->reportAbuseViewControllerIgnoreUser(*this);
  } else {
    d->reportAbuseViewControllerCancelAnimated(*this, true);
  }
}

void VLReportAbuseViewController::categoryDidChange(int category) {
  category_ = category;
  // Section 1, row 0 is the category row. Before the view is loaded there is nothing to refresh,
  // and cellForRow will read the new value anyway.
  if (isViewLoaded()) tableView()->reloadRows({{1, 0}});
}

void VLReportAbuseViewController::descriptionDidChange() {
  // Keeps the typed text outside the view, for the request and for refilling the row.
  if (descriptionView_) description_ = descriptionView_->text();
}

// The sections are the reported user, the category, the description, and the reporter's name and
// address. Headers, heights, cells and selection all use these numbers, so a new section has to be
// added in each.
int VLReportAbuseViewController::numberOfRows(ui::TableView&, int section) {
  if (section >= 0 && section <= 2) return 1;
  return section == 3 ? 2 : 0;
}

std::optional<std::string> VLReportAbuseViewController::titleForHeader(ui::TableView&, int section) {
  if (section == 2) return fnd::localized("Tell us about the issue");
  if (section == 3) return fnd::localized("How can we contact you?");
  return std::nullopt;
}

std::optional<double> VLReportAbuseViewController::heightForRow(ui::TableView&, ui::IndexPath ip) {
  // The text view starts at 6 and is 90 high, which leaves 11 points below it in the 107.
  return ip.section == 2 ? 107 : 44;
}

// Cells are made afresh on each call, while the text view and the two fields are made once, kept
// in members and moved into the new cell.
std::shared_ptr<ui::TableViewCell> VLReportAbuseViewController::cellForRow(ui::TableView& tv, ui::IndexPath ip) {
  const ui::Font labelFont = ui::Font::system(17);
  if (ip.section <= 1) {
    auto cell = ui::TableViewCell::create(ui::CellStyle::Value1, "staticTextField");
    if (ip.section == 0) {
      cell->textLabel()->setText(fnd::localized("Reporting"));
      cell->detailTextLabel()->setText(seams_.displayName ? seams_.displayName(reportee_) : "");
      cell->setSelectionStyle(ui::CellSelectionStyle::None);
    } else {
      cell->textLabel()->setText(fnd::localized("Category"));
      const auto info = infoForAbuseCategory(category_);
      cell->detailTextLabel()->setText(info ? info->get("locDesc").toString() : "");
      cell->setAccessoryType(ui::CellAccessory::DisclosureIndicator);
    }
    return cell;
  }
  auto cell = ui::TableViewCell::create(ui::CellStyle::Default, ip.section == 2 ? "textView" : "textField");
  cell->setSelectionStyle(ui::CellSelectionStyle::None);
  // The text view and the fields keep inside the row's card.
  const double card = tv.bounds().width() - 2 * ui::TableView::kGroupedInset;
  if (ip.section == 2) {
    if (!descriptionView_) {
      // 12 points of margin on both sides: a card 300 wide gives a text view 276 wide.
      descriptionView_ = ui::TextView::create({12, 6, card - 24, 90});
      descriptionView_->setFont(labelFont);
      descriptionView_->setTextColor(widgets::Colors::appleDetailTextColor());
      auto& center = fnd::NotificationCenter::defaultCenter();
      std::weak_ptr<VLReportAbuseViewController> weak =
          std::static_pointer_cast<VLReportAbuseViewController>(shared_from_this());
      // Bound to this one text view, so typing elsewhere does not reach the handler.
      descriptionObserver_ = fnd::ObserverHandle(
          center, center.addObserver(ui::kTextViewTextDidChangeNotification, descriptionView_.get(),
                                     [weak](const fnd::Notification&) {
                                       if (auto f = weak.lock()) f->descriptionDidChange();
                                     }));
    }
    // Set again on each pass because the table's width may have changed since the view was made.
    descriptionView_->setFrame({12, 6, card - 24, 90});
    descriptionView_->setText(description_);
    // Taken out of the earlier cell before it joins the new one.
    descriptionView_->removeFromSuperview();
    cell->addSubview(descriptionView_);
    return cell;
  }
  // A reference to the member, so the field created below is kept for the next call.
  auto& field = ip.row == 0 ? nameField_ : emailField_;
  if (!field) {
    field = ui::TextField::create({20, 10, card - 30, 25});
    field->setFont(labelFont);
    field->setTextColor(widgets::Colors::appleDetailTextColor());
    // Wider than its name, so the name keeps apart from what is typed.
    auto label = ui::Label::create({0, 0, 110, 25});
    label->setFont(ui::Font::boldSystem(17));
    // The field's name shrinks to keep whole beside the field before it is cut.
    label->setAdjustsFontSizeToFitWidth(true);
    label->setMinimumFontSize(kFieldNameMinimumFontSize);
    label->setText(fnd::localized(ip.row == 0 ? "Your Name" : "Your Email"));
    field->setLeftView(label);
    field->setLeftViewMode(ui::TextFieldViewMode::Always);
    field->traits().autocorrection = ui::Autocorrection::No;
    field->traits().autocapitalization = ip.row == 0 ? ui::Autocapitalization::Words : ui::Autocapitalization::None;
    field->traits().keyboardType = ip.row == 0 ? ui::KeyboardType::NamePhonePad : ui::KeyboardType::EmailAddress;
    // These keys match textFieldShouldReturn: Next moves on to the address, Done puts the keyboard
    // away.
    field->traits().returnKeyType = ip.row == 0 ? ui::ReturnKeyType::Next : ui::ReturnKeyType::Done;
    field->setDelegate(std::static_pointer_cast<ui::TextFieldDelegate>(
        std::static_pointer_cast<VLReportAbuseViewController>(shared_from_this())));
    std::weak_ptr<VLReportAbuseViewController> weak =
        std::static_pointer_cast<VLReportAbuseViewController>(shared_from_this());
    // Copied for the handler, which runs long after the index path is gone.
    const bool name = ip.row == 0;
    field->addTarget(
        std::weak_ptr<void>(shared_from_this()),
        [weak, name](ui::Control& c, const ui::Event*) {
          auto f = weak.lock();
          auto* tf = dynamic_cast<ui::TextField*>(&c);
          if (!f || !tf) return;
          // Each edit is stored, so a report sent while the field still has the focus contains the
          // latest text.
          if (name) f->reporterName_ = tf->text();
          else f->reporterEmail_ = tf->text();
        },
        ui::kEditingChanged);
  }
  // Starts at 20 and ends 10 points short of the card's right edge.
  field->setFrame({20, 10, card - 30, 25});
  field->setText(ip.row == 0 ? reporterName_ : reporterEmail_);
  field->removeFromSuperview();
  cell->addSubview(field);
  return cell;
}

void VLReportAbuseViewController::didSelectRow(ui::TableView& tv, ui::IndexPath ip) {
  if (ip.section == 1) {
    // The list starts with the present category checked. The choice comes back by notification, so
    // the form keeps no pointer to the list.
    auto list = std::make_shared<VLAbuseCategoriesViewController>();
    list->setCategory(category_);
    if (auto navigation = navigationController()) navigation->pushViewController(list, true);
  }
  tv.deselectRow(ip, true);
}

bool VLReportAbuseViewController::textFieldShouldReturn(ui::TextField& tf) {
  // The address field does not exist until its row has been built; until then Next just puts the
  // keyboard away.
  if (&tf == nameField_.get() && emailField_) {
    emailField_->becomeFirstResponder();
  } else {
    tf.resignFirstResponder();
  }
  // The key has been dealt with here, so the field is told to do nothing more.
  return false;
}

// ---------------------------------------------------------------- categories

VLAbuseCategoriesViewController::VLAbuseCategoriesViewController() : ui::TableViewController(ui::TableViewStyle::Grouped) {
  setTitle(fnd::localized("Type of Abuse"));
}

// Categories 0 to 4, the ones a user can choose. The row number is the category number, so these
// must stay the first entries of infoForAbuseCategory.
int VLAbuseCategoriesViewController::numberOfRows(ui::TableView&, int) { return 5; }

std::shared_ptr<ui::TableViewCell> VLAbuseCategoriesViewController::cellForRow(ui::TableView& tv, ui::IndexPath ip) {
  auto cell = tv.dequeueReusableCell("VLAbuseCategoriesViewController");
  if (!cell) cell = ui::TableViewCell::create(ui::CellStyle::Default, "VLAbuseCategoriesViewController");
  const auto info = VLReportAbuseViewController::infoForAbuseCategory(ip.row);
  cell->textLabel()->setText(info ? info->get("locDesc").toString() : "");
  // A category outside 0 to 4, such as the "select" placeholder, leaves all rows unchecked.
  const bool checked = ip.row == category_;
  // Colour and check mark are set in both cases, since a reused cell may come from the checked
  // row.
  cell->textLabel()->setTextColor(checked ? widgets::Colors::appleDetailTextColor() : ui::Color::black());
  cell->setAccessoryType(checked ? ui::CellAccessory::Checkmark : ui::CellAccessory::None);
  return cell;
}

void VLAbuseCategoriesViewController::didSelectRow(ui::TableView& tv, ui::IndexPath ip) {
  // Tapping the checked row again changes nothing and posts nothing.
  if (ip.row != category_) {
    // Set before the reload, which reads it to place the check mark.
    category_ = ip.row;
    tv.reloadData();
    // The number goes out as int64_t, and the form reads it back with asInteger under the same
    // key.
    fnd::NotificationCenter::defaultCenter().post(kAbuseCategoryChangedNotification, this,
                                                  fnd::Dict{{"category", int64_t{category_}}});
  }
  tv.deselectRow(ip, true);
}

}  // namespace chat
