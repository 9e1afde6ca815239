// The user's own state as the bar and its controller see it, kept in memory:
// availability, stored status text, connection, picture and identity. Setting
// a status stores its full text and announces a change as the chat
// controller does; every status set is recorded.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "widgets/vl_availability_bar.h"
#include "widgets/vl_availability_bar_controller.h"
#include "fnd/notification.h"
#include "messaging/vl_chat_controller.h"
#include "model/vl_identity_im_networks.h"
#include "ui/graphics_context.h"

namespace contacts::testing {

struct OwnStatus {
  int32_t availability = 1;
  std::optional<std::string> stored;  // the stored full text
  bool connected = true;
  bool networkAvailable = true;
  ui::Image picture;
  model::VLIdentityPtr identity = model::VLIdentityKIM::identityWithIdentifier("ann");
  std::vector<std::string> links = {"http://news.example.com/today", "http://www.example.org/",
                                    "https://Newsroom.example.net/a", "http://photos.example.com/"};
  std::vector<model::VLStatusMessagePtr> sent;
  // The my-status screen the picture opens (none: nothing opens).
  std::shared_ptr<ui::ViewController> myStatusScreen;
  int myStatusAsked = 0;

  int32_t selfAvailabilityState() const { return connected ? availability : 5; }
  model::VLStatusMessagePtr selfStatusMessage() const {
    if (!connected || availability == 6 || !stored) return nullptr;
    return model::VLStatusMessage::initWithText(*stored);
  }
  void setSelfStatusMessage(const model::VLStatusMessagePtr& message) {
    sent.push_back(message);
    const std::string text = message ? message->fullText().value_or("") : std::string();
    if (stored && *stored == text) return;
    stored = text;
    fnd::NotificationCenter::defaultCenter().post(messaging::kSelfStatusDidChangeNotification);
  }
  // Changed on the service: stored and announced.
  void changeTo(int32_t newAvailability, std::optional<std::string> text) {
    availability = newAvailability;
    stored = std::move(text);
    fnd::NotificationCenter::defaultCenter().post(messaging::kSelfStatusDidChangeNotification);
  }

  widgets::VLAvailabilityBarSources barSources() {
    widgets::VLAvailabilityBarSources s;
    s.selfAvailabilityState = [this] { return selfAvailabilityState(); };
    s.selfStatusMessage = [this] { return selfStatusMessage(); };
    s.ownPicture = [this] { return picture; };
    s.ownIdentity = [this] { return identity; };
    return s;
  }
  widgets::VLAvailabilityBarControllerSeams controllerSeams() {
    widgets::VLAvailabilityBarControllerSeams s;
    s.isConnected = [this] { return connected; };
    s.selfAvailabilityState = [this] { return selfAvailabilityState(); };
    s.selfStatusMessage = [this] { return selfStatusMessage(); };
    s.setSelfStatusMessage = [this](const model::VLStatusMessagePtr& m) { setSelfStatusMessage(m); };
    s.isNetworkAvailable = [this] { return networkAvailable; };
    s.storedURLStrings = [this] { return links; };
    s.myStatusScreen = [this] {
      ++myStatusAsked;
      return myStatusScreen;
    };
    return s;
  }
};

// A picture of one colour.
inline ui::Image solidPicture(ui::Color color, ui::Size size = {20, 20}) {
  ui::ImageContext ic(size);
  ic.context().setFillColor(color);
  ic.context().fillRect(ui::Rect(0, 0, size.width, size.height));
  return ic.makeImage();
}

// Records the bar's taps.
class RecordingBarDelegate : public widgets::VLAvailabilityBarDelegate {
 public:
  void availabilityBarTapped() override { ++taps; }
  void displayImageTapped(ui::Button&) override { ++pictureTaps; }
  void setStatusMessage() override { ++returns; }
  int taps = 0, pictureTaps = 0, returns = 0;
};

}  // namespace contacts::testing
