// The availability bar with its real surroundings: the chat controller, the
// messenger connector and backend signed in to the messenger double over
// loopback. The double records the status the bar's editor sends.
#include <gtest/gtest.h>

#include "base/app_preferences.h"
#include "base/server_hosts.h"
#include "base/user_name_source.h"
#include "widgets/vl_availability_bar_controller.h"
#include "fnd/bundle.h"
#include "fnd/user_defaults.h"
#include "messaging/config.h"
#include "messaging/vl_backend_im_korvi.h"
#include "messaging/vl_chat_controller.h"
#include "messaging/vl_chat_wiring.h"
#include "messaging/vl_connector_im_korvi.h"
#include "messaging/vl_credential_manager_korvi.h"
#include "messenger_double/messenger_double.h"
#include "model/vl_connector_controller.h"
#include "ui/navigation_controller.h"
#include "ui_fixture.h"

namespace contacts {
namespace {

// Ten seconds bound each wait on the run loop, both in waitFor and in the fixture's destructor, so
// a condition that never comes true ends the wait instead of hanging the run.
constexpr fnd::Ms kLimit{10000};

// Stands in for a list screen: it owns the bar and passes its own load and appear events to the
// bar's controller. The controller is held weakly, so once it is gone both events are skipped.
class Host : public ui::ViewController {
 public:
  explicit Host(const std::shared_ptr<widgets::VLAvailabilityBarController>& c) : controller_(c) {}
  // shared_from_this needs a host already owned by a shared_ptr, which is why the fixture builds
  // it with make_shared. The bar passed here was made in viewDidLoad.
  void viewWillAppear(bool) override {
    if (auto c = controller_.lock()) c->hostViewWillAppear(shared_from_this(), bar);
  }
  std::weak_ptr<widgets::VLAvailabilityBarController> controller_;
  std::shared_ptr<widgets::VLAvailabilityBar> bar;

 protected:
  // The bar has to exist and sit in the view before the controller is told of it.
  void viewDidLoad() override {
    bar = widgets::VLAvailabilityBar::create(ui::Rect(0, 0, view()->bounds().width(), widgets::VLAvailabilityBar::normalHeight()));
    view()->addSubview(bar);
    if (auto c = controller_.lock()) c->hostViewDidLoad(bar);
  }
};

// Builds the whole signed-out messenger for each test and takes it apart again. Nearly everything
// it touches is process-wide state, so the constructor first clears what an earlier test may have
// left and the destructor clears it once more.
class BarAgainstDouble : public ui::testing::UiFixture {
 protected:
  BarAgainstDouble() {
    messaging::VLConnectorIMKorvi::resetForTesting();
    model::VLConnectorController::resetForTesting();
    fnd::Bundle::resetOverrides();
    messaging::setConfig(messaging::Config());
    fnd::UserDefaults::standard().resetPersistentDomain();
    base::VLAppPreferences::dispose();
    base::setUserNameSource([] { return std::optional<std::string>("ann"); });
    double_ = std::make_unique<messenger_double::MessengerDouble>();
    // Sends the messenger server lookup to the double. This must follow resetOverrides above,
    // which would drop it, and needs the double to exist for its host.
    fnd::Bundle::setLocalized("URLs", base::hosts::kMessengerServer, double_->host());
    fnd::Dict cookies;
    cookies.set("K", "kv");
    cookies.set("T", "tv");
    auto& prefs = *base::VLAppPreferences::sharedPreferences();
    prefs.setKtCookies(cookies);
    // An expiry 20 days ahead, 20 * 86,400 = 1,728,000 seconds from now, keeps the cookies current
    // for the whole test.
    prefs.setKtCookiesExpirationDate(fnd::Date{fnd::Clock::secondsSince2001() + 20 * 86'400.0});
    prefs.setMpopResourceId(11);

    // Wired as the running messenger wires them.
    messaging::registerMessengerConnectors();
    messaging::VLChatController::setSharedSeams(messaging::chatControllerSeamsWithBackend(), nullptr);
    // One seams object collects the connector's half and the chat controller's half before the
    // backend receives it.
    messaging::VLBackendSeams seams;
    messaging::connectBackendSeamsToConnector(seams);
    messaging::connectBackendSeamsToChatController(seams);
    messaging::VLBackendIMKorvi::sharedBackend()->setSeams(seams);
    widgets::VLAvailabilityBar::setSources(widgets::VLAvailabilityBarSources::defaults());

    controller = widgets::VLAvailabilityBarController::create(widgets::VLAvailabilityBarControllerSeams::defaultSeams());
    host = std::make_shared<Host>(controller);
    // Showing the host loads its view, which creates the bar and attaches it to the controller.
    window->setRootViewController(ui::NavigationController::create(host));
    driver->runUntilIdle();
  }
  // Screen and controller go first, then the backend, and the double only after the backend has
  // gone, so the backend never outlives the server it talks to.
  ~BarAgainstDouble() override {
    window->setRootViewController(nullptr);
    host.reset();
    controller.reset();
    widgets::VLAvailabilityBar::setSources(widgets::VLAvailabilityBarSources::defaults());
    auto backend = messaging::VLBackendIMKorvi::sharedBackend();
    messaging::VLBackendIMKorvi::dispose();
    // The weak pointer shows when the last owner lets go. The local strong reference has to be
    // reset before the wait, or expired() could not become true.
    std::weak_ptr<messaging::VLBackendIMKorvi> gone = backend;
    backend.reset();
    fnd::RunLoop::main().runUntil([&] { return gone.expired(); }, kLimit);
    double_.reset();
    messaging::VLChatController::setSharedSeams(messaging::VLChatController::defaultSeams(), nullptr);
    messaging::VLCredentialManagerKorvi::dispose();
    base::VLAppPreferences::dispose();
    base::setUserNameSource({});
    fnd::UserDefaults::standard().resetPersistentDomain();
    messaging::VLConnectorIMKorvi::resetForTesting();
    model::VLConnectorController::resetForTesting();
    fnd::Bundle::resetOverrides();
  }

  bool waitFor(const std::function<bool()>& done) { return fnd::RunLoop::main().runUntil(done, kLimit); }
  void signIn() {
    messaging::VLCredentialManagerKorvi::defaultManager()->setUserName("ann");
    messaging::VLConnectorIMKorvi::sharedKorviIMController()->startLoading();
  }
  void done() {
    auto item = host->navigationItem()->rightBarButtonItem();
    ASSERT_NE(item, nullptr);
    auto button = std::dynamic_pointer_cast<ui::Button>(item->customView());
    ASSERT_NE(button, nullptr);
    button->sendActionsForControlEvents(ui::kTouchUpInside);
  }
  // A missing or non-string message reads as empty, so a cleared status matches whether the key is
  // gone or holds "".
  std::string presenceMessage() const {
    const auto presence = double_->ownPresence();
    return presence.contains("presenceMessage") && presence["presenceMessage"].is_string()
               ? presence["presenceMessage"].get<std::string>()
               : std::string();
  }

  std::unique_ptr<messenger_double::MessengerDouble> double_;
  std::shared_ptr<widgets::VLAvailabilityBarController> controller;
  std::shared_ptr<Host> host;
};

TEST_F(BarAgainstDouble, ASignInConnectsTheBarAndDoneSendsTheStatusToTheService) {
  std::vector<int> modes;
  auto& center = fnd::NotificationCenter::defaultCenter();
  fnd::ObserverHandle watch(center, center.addObserver(widgets::kVLAvailabilityBarModeChanged, nullptr,
                                                       [&](const fnd::Notification&) { modes.push_back(controller->mode()); }));
  signIn();
  ASSERT_TRUE(waitFor([&] { return controller->mode() == 2; }));
  // Guards the index below: with two entries, 1 then 2, size() - 2 is 0 and picks the 1.
  ASSERT_GE(modes.size(), 2u);
  EXPECT_EQ(modes[modes.size() - 2], 1) << "connecting while the backend logged in";
  EXPECT_EQ(host->bar->label()->text(), widgets::VLAvailabilityBar::titleForAvailability(
                                            messaging::VLChatController::sharedController()->selfAvailabilityState()));
  driver->advance(1.8);
  ASSERT_EQ(controller->mode(), 3);
  driver->advance(0.2);  // the bar takes touches again once its transition is over

  driver->tap(*host->bar);
  ASSERT_EQ(controller->mode(), 6);
  driver->type("At the lake");
  done();
  ASSERT_TRUE(waitFor([&] { return presenceMessage() == "At the lake"; })) << double_->ownPresence().dump();
  EXPECT_EQ(controller->mode(), 4);
  EXPECT_EQ(host->bar->label()->text(), "At the lake");

  // A link alone goes out once.
  driver->advance(0.2);
  driver->tap(*host->bar);
  ASSERT_EQ(controller->mode(), 6);
  // Emptied so that the link is the only thing Done has to send.
  controller->availabilityBar()->input()->setText("");
  ASSERT_TRUE(controller->urlInput()->becomeFirstResponder());
  driver->type("lake.example.com/photos");
  EXPECT_EQ(controller->urlInput()->text(), "http://lake.example.com/photos");
  done();
  ASSERT_TRUE(waitFor([&] { return presenceMessage() == "http://lake.example.com/photos"; }))
      << double_->ownPresence().dump();
  // The arrow belongs to the label only; the message the double received ends at "photos".
  EXPECT_EQ(host->bar->label()->text(), "http://lake.example.com/photos \u27B2");

  // An empty Done clears it.
  driver->advance(0.2);
  driver->tap(*host->bar);
  ASSERT_EQ(controller->mode(), 6);
  controller->availabilityBar()->input()->setText("");
  controller->urlInput()->setText("");
  done();
  // The double still held the link after the previous wait, so this passes only once a newer
  // presence has replaced it.
  ASSERT_TRUE(waitFor([&] { return presenceMessage().empty(); })) << double_->ownPresence().dump();
  EXPECT_EQ(controller->mode(), 3);
}

}  // namespace
}  // namespace contacts
