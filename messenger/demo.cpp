#include "demo.h"

#include "contacts/vl_account_settings_view_controller.h"
#include "widgets/vl_availability_bar_controller.h"
#include "contacts/vl_contacts_table_view_controller.h"
#include "fnd/run_loop.h"
#include "model/vl_contact_controller.h"
#include "model/vl_contact_info.h"
#include "model/vl_identity_im_networks.h"
#include "ui/device.h"

namespace messenger {

namespace {

// How long each step may wait for what it needs, in seconds.
constexpr double kSettle = 2.5;       // the sign-in screen's controls moving in
constexpr double kSignInLimit = 30;   // the sign-in reaching the tabs
constexpr double kListLimit = 20;     // the list filling after the flip
constexpr double kCarolLimit = 180;   // carol's next presence change
constexpr double kRowLimit = 10;      // bob's row taking the merged contact's name
constexpr double kOfferLimit = 10;    // bob's photo offer reaching the conversation
constexpr double kPhotoLimit = 20;    // the photo fetched from the file relay
constexpr double kReplyLimit = 40;    // bob's answer to "hello"
constexpr double kThanksLimit = 10;   // erin's answer to being added
constexpr const char* kDemoBuddy = "carol";

// The Contacts tab is filled: every row has its picture, the buddies'
// presence has come (a row shows a status text: bob's), and the bar has
// settled on the user's own status.
bool listFilled() {
  auto list = contacts::VLContactsNavigationController::sharedController()->contactsTableViewController();
  if (!list || !list->isViewLoaded()) return false;
  const auto cells = list->tableView()->visibleCells();
  bool presence = false;
  for (const auto& cell : cells) {
    auto row = std::dynamic_pointer_cast<contacts::VLContactTableViewCell>(cell);
    if (!row || !row->displayImage()) return false;
    presence |= !row->statusMessage().empty();
  }
  const int mode = widgets::VLAvailabilityBarController::sharedController()->mode();
  return !cells.empty() && presence &&
         (mode == widgets::kVLAvailabilityBarModeNormal || mode == widgets::kVLAvailabilityBarModeStatus);
}

}  // namespace

Demo::Demo(const Launch& launch, fnd::ManualClock& clock, std::string password, std::filesystem::path folder, Say say)
    : launch_(launch),
      clock_(clock),
      password_(std::move(password)),
      folder_(std::move(folder)),
      say_(std::move(say)),
      driver_(launch.delegate()->window(), clock),
      paced_(clock),
      stageStartMs_(fnd::Clock::monotonicMs()) {
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  // The folder is said once; each picture by its name.
  say_("demo: pictures in " + std::filesystem::absolute(folder_, ec).string());
  // Presence reaches the contact controller on worker threads: only counted there.
  fnd::NotificationCenter& center = fnd::NotificationCenter::defaultCenter();
  presence_ = fnd::ObserverHandle(
      center, center.addObserver(model::kVLContactPresenceValuesChangedNotification, nullptr,
                                 [changes = carolChanges_](const fnd::Notification& note) {
                                   for (const auto& [identifier, value] : note.userInfo) {
                                     auto identity = model::VLIdentityIM::identityWithRawIdentifier(identifier);
                                     const bool listEntry = value.isDict() && value.asDict()->contains(model::vlci_labels);
                                     if (identity && identity->rawID() == kDemoBuddy && !listEntry) ++*changes;
                                   }
                                 }));
}

Demo::~Demo() { presence_.reset(); }

void Demo::pace() { paced_.pace(); }

bool Demo::waitedFor(double seconds) const {
  const std::chrono::duration<double> real = std::chrono::steady_clock::now() - stageStart_;
  return static_cast<double>(fnd::Clock::monotonicMs() - stageStartMs_) >= seconds * 1000 && real.count() >= seconds;
}

void Demo::next(Stage stage) {
  stage_ = stage;
  stageStartMs_ = fnd::Clock::monotonicMs();
  stageStart_ = std::chrono::steady_clock::now();
}

void Demo::picture(const std::string& name) {
  const std::filesystem::path file = folder_ / name;
  driver_.runUntilIdle();
  if (launch_.snapshot(file.string())) say_("demo: " + name);
  for (const auto& text : driver_.cutTexts()) say_("demo: text drawn cut on " + name + ": \"" + text + "\"");
}

bool Demo::step() {
  // The clock follows real time for the rest of the run too.
  pace();
  if (stage_ == Stage::Done) return false;
  auto signIn = std::dynamic_pointer_cast<contacts::VLAccountSettingsViewController>(
      launch_.delegate()->loginViewController());
  switch (stage_) {
    case Stage::SignInShown:
      if (!signIn && launch_.showingTabs()) {
        // A stored session opened the tabs: the walk starts at the list.
        say_("demo: the stored session opened the tabs; the walk starts at the list");
        next(Stage::TabsShown);
      } else if (!signIn) {
        say_("demo: neither the sign-in screen nor the tabs; nothing to show");
        next(Stage::Done);
      } else if (waitedFor(kSettle)) {
        picture("1-sign-in.png");
        next(Stage::PasswordTyped);
      }
      break;
    case Stage::PasswordTyped:
      if (!signIn) break;
      driver_.tap(*signIn->passwordField());
      driver_.type(password_);
      picture("2-password-typed.png");
      driver_.tap(*signIn->signInButton());
      // The spinner turns once the controls have settled.
      driver_.advance(0.35);
      picture("3-sign-in-tapped.png");
      next(Stage::TabsShown);
      break;
    case Stage::TabsShown:
      if (launch_.showingTabs()) {
        // The tablet is walked in landscape, the lists beside the detail pane.
        if (ui::Device::current().isPad()) ui::Device::current().setOrientation(ui::DeviceOrientation::LandscapeLeft);
        launch_.delegate()->selectTabIndex(0);
        next(Stage::ListFilled);
      } else if (waitedFor(kSignInLimit)) {
        say_("demo: the tabs did not come");
        next(Stage::Done);
      }
      break;
    case Stage::ListFilled:
      if (listFilled() || waitedFor(kListLimit)) {
        if (!listFilled()) say_("demo: the list did not fill; its picture shows what came");
        picture("4-contacts.png");
        carolChangesSeen_ = carolChanges_->load();
        next(ui::Device::current().isPad() ? Stage::TabletWelcome : Stage::CarolChanged);
      }
      break;
    case Stage::CarolChanged:
      if (carolChanges_->load() > carolChangesSeen_) {
        // Let the change reach the screen.
        driver_.advance(1);
        picture("5-carol-changed.png");
        next(Stage::ContactScreens);
      } else if (waitedFor(kCarolLimit)) {
        say_("demo: carol's presence did not change");
        next(Stage::ContactScreens);
      }
      break;
    case Stage::ContactScreens:
      next(walkContactScreens() ? Stage::RowRenamed : Stage::Done);
      break;
    case Stage::RowRenamed:
      if (bobsRowRenamed() || waitedFor(kRowLimit)) {
        if (!bobsRowRenamed()) say_("demo: bob's row did not take the merged name");
        picture("16-renamed-row.png");
        next(Stage::ConversationOpened);
      }
      break;
    case Stage::ConversationOpened:
      next(openConversation());
      break;
    case Stage::OfferAsked:
      if (driver_.alert() || waitedFor(kOfferLimit)) next(answerOffer());
      break;
    case Stage::PhotoReceived:
      if (photoArrived() || waitedFor(kPhotoLimit)) next(showPhoto());
      break;
    case Stage::ReplyShown:
      if (replyArrived() || waitedFor(kReplyLimit)) next(sendSMS());
      break;
    case Stage::Messages:
      next(walkMessages());
      break;
    case Stage::ErinThanked:
      if (erinThanked() || waitedFor(kThanksLimit)) {
        showErinThanked();
        next(walkNewMessageAndReport());
      }
      break;
    case Stage::Settings:
    case Stage::SignedOut:
    case Stage::SignedInAgain:
    case Stage::PhotoPicked:
    case Stage::PhotoChosen:
    case Stage::ResetDone:
      stepSettings();
      break;
    case Stage::TabletWelcome:
    case Stage::TabletBobsPage:
    case Stage::TabletBobsOffer:
    case Stage::TabletHello:
    case Stage::TabletCarolsPage:
    case Stage::TabletSwipedBack:
    case Stage::TabletTurned:
    case Stage::TabletDeleted:
      stepTablet();
      break;
    case Stage::Done:
      break;
  }
  if (stage_ == Stage::Done && !saidDone_) {
    saidDone_ = true;
    say_("demo: done");
  }
  return stage_ != Stage::Done;
}

}  // namespace messenger
