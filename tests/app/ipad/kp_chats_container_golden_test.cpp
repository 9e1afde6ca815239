// The paged chats container as a person sees it (UI_UPDATE_REFERENCE
// rewrites the references): two pages with their headers and the shared
// bar's dots in portrait and in landscape, the placeholder half-way through
// a swipe, and the overlay while the status message is edited.
#include <gtest/gtest.h>

#include "chat/kp_ipad_chat_header_view_controller.h"
#include "chat/kp_page_control.h"
#include "ipad/kp_chats_container_view_controller.h"
#include "model/vl_contact.h"
#include "model/vl_identity_contact.h"
#include "model/vl_identity_im_networks.h"
#include "source_tree.h"
#include "ui/device.h"
#include "ui/label.h"
#include "support/page_stand_in.h"
#include "ui_fixture.h"

namespace ipad {
namespace {

// A page as a person sees it: the chat header and a message-coloured body.
class HeaderedPage : public testing::PageStandIn {
 public:
  HeaderedPage(model::VLChatPtr chat, model::VLContactPtr contact)
      : PageStandIn(std::move(chat)), contact_(std::move(contact)) {}
  // The page is built at 703 wide and gets its final frame from build(); the header's answers are
  // fixed here so that the pictures do not depend on live contacts or availability.
  void loadView() override {
    auto page = ui::View::create({0, 0, 703, 600});
    page->setBackgroundColor(ui::Color::rgb(0.93, 0.95, 0.98));
    page->setAutoresizesSubviews(true);
    chat::KPChatHeaderSeams seams;
    seams.statusMessageForContact = [](const model::VLContactPtr&) {
      return model::VLStatusMessage::initWithText("Around today");
    };
    seams.availabilityIcon = [](const model::VLIdentityPtr&) { return std::string("availability_indicator_available.png"); };
    seams.isIdentityInBuddyList = [](const model::VLIdentityPtr&) { return true; };
    seams.supportsInteraction = [](const model::VLIdentityPtr&, int) { return true; };
    header_ = chat::KPiPadChatHeaderViewController::create(seams);
    header_->view()->setFrame({0, 0, 703, 80});
    header_->setContact(contact_);
    header_->setNetwork(0);
    page->addSubview(header_->view());
    auto bubble = ui::Label::create({20, 110, 300, 36});
    bubble->setText("  Hi there! Good to see you online.");
    bubble->setBackgroundColor(ui::Color::whiteColor());
    page->addSubview(bubble);
    setView(page);
  }

 private:
  model::VLContactPtr contact_;
  // Held here because the page takes in only the header's view, not its controller.
  std::shared_ptr<chat::KPiPadChatHeaderViewController> header_;
};

class ContainerPictures : public ui::testing::UiFixture {
 protected:
  // The device profile is shared by the whole process, so the destructor puts the phone back for
  // the tests that follow.
  ContainerPictures() { ui::Device::current().setProfile(ui::DeviceProfile::tablet()); }
  ~ContainerPictures() override { ui::Device::current().setProfile(ui::DeviceProfile::phone()); }

  // Sets up three conversations but only two pages with a screen, in a window of the size of
  // screen with the container at pane. The container reads chats through its seam, so the list is
  // filled before the container is made and laid out.
  void build(ui::Rect screen, ui::Rect pane) {
    window->setFrame(screen);
    for (const char* name : {"Bob Lee", "Carol"}) {
      auto contact = model::VLContact::initWithIdentity(model::VLIdentityContact::init());
      contact->setIdentities({model::VLIdentityKIM::identityWithIdentifier(name[0] == 'B' ? "bob" : "carol")});
      fnd::Dict details = contact->details();
      details.set("vlci_displayName", fnd::Value(std::string(name)));
      contact->setDetails(std::move(details));
      contacts.push_back(contact);
      chats.push_back(model::VLChat::chatAsIdentityToRemoteIdentity(me, contact));
    }
    // The third conversation is there for its page alone, so it reuses bob's contact and gets no
    // screen.
    chats.push_back(model::VLChat::chatAsIdentityToRemoteIdentity(me, contacts.front()));
    KPChatsContainerSeams seams;
    seams.allChats = [this] { return chats; };
    seams.availabilityBarMode = [this](const fnd::Notification&) { return mode; };
    container = std::make_shared<KPChatsContainerViewController>(seams);
    container->view()->setFrame(pane);
    window->addSubview(container->view());
    const double w = container->pageWidth();
    auto& slots = container->orderedChatViews();
    for (size_t i = 0; i < 2; ++i) {
      auto page = std::make_shared<HeaderedPage>(chats[i], contacts[i]);
      // Each page sits in a slot of pageWidth() with 15 to spare on both sides: in a slot of 798,
      // page 1 starts at 798 + 15 = 813 and is 768 wide.
      page->view()->setFrame({static_cast<double>(i) * w + 15, 0, w - 30, container->scrollViewHeight()});
      // Writes into the container's own list without resizing it, so the container must already
      // have slots for both pages.
      slots[i] = page;
      pages.push_back(page);
    }
    container->chatInputBar()->setNumberOfPages(3);
    container->setCurrentChatViewController(pages[0]);
    container->reArrangeChatViews();
    driver->advance(1.0);
  }
  bool matches(const std::string& name) {
    driver->runUntilIdle();
    return driver->snapshotMatches(ui::testing::outputPath(name),
                                   testsupport::sourcePath("tests/app/ipad/golden/" + name));
  }

  model::VLIdentityPtr me = model::VLIdentityKIM::identityWithIdentifier("me");
  std::vector<model::VLContactPtr> contacts;
  std::vector<model::VLChatPtr> chats;
  std::shared_ptr<KPChatsContainerViewController> container;
  std::vector<std::shared_ptr<HeaderedPage>> pages;
  int mode = 0;
};

TEST_F(ContainerPictures, PortraitWithHeaderAndDots) {
  build({0, 0, 768, 1024}, {0, 0, 768, 1024});
  EXPECT_TRUE(matches("container_portrait.png"));
}

TEST_F(ContainerPictures, LandscapeWithHeaderAndDots) {
  build({0, 0, 1024, 768}, {321, 0, 703, 768});
  EXPECT_TRUE(matches("container_landscape.png"));
}

TEST_F(ContainerPictures, ThePlaceholderHalfWayThroughASwipe) {
  build({0, 0, 768, 1024}, {0, 0, 768, 1024});
  auto& scroll = *container->chatScrollView();
  // From bob's page past carol's towards the third page, which has no screen.
  container->scrollToRectAnimated(container->adjustedViewFrameForChatViewFrame(pages[1]->viewFrame()), false);
  // The scroll position, the current page and the lit dot are set separately here, as no drag has
  // done it; page numbers start at 0, so 1 is carol.
  container->setCurrentChatViewController(pages[1]);
  container->chatInputBar()->setPageNumber(1);
  driver->advance(1.0);
  scroll.beginDrag();
  // Four steps of 100 move the content by 400, about half of a page's 798.
  for (int i = 0; i < 4; ++i) scroll.dragBy({-100, 0});
  ASSERT_TRUE(container->placeholder());
  EXPECT_TRUE(matches("container_placeholder_mid_swipe.png"));
  // The picture is taken with the finger down; the drag ends only afterwards, and the settling
  // runs out before the fixture goes.
  scroll.endDrag({0, 0});
  driver->advance(1.0);
}

TEST_F(ContainerPictures, TheOverlayWhileTheStatusIsEdited) {
  build({0, 0, 768, 1024}, {0, 0, 768, 1024});
  // The container's view went straight into the window, with no navigation controller to announce
  // its appearance, so the test does it.
  container->viewWillAppear(false);
  // Set before the post, because the container asks for the mode through its seam.
  mode = 6;
  fnd::NotificationCenter::defaultCenter().post("VLAvailabilityBarModeChanged", nullptr);
  EXPECT_TRUE(matches("container_status_overlay.png"));
}

}  // namespace
}  // namespace ipad
