// A view fixture for the message area and its envelopes: bob and the user as
// senders with drawn pictures in a shared cache, and message makers.
#pragma once

#include <cmath>
#include <memory>
#include <string>

#include "chat/vl_instant_message_envelope_view.h"
#include "fnd/clock.h"
#include "model/vl_identity_im_networks.h"
#include "model/vl_identity_telephone.h"
#include "model/vl_instant_message.h"
#include "ui/graphics_context.h"
#include "ui/menu_controller.h"
#include "ui_fixture.h"

namespace chat::testing {

class MessageFixture : public ui::testing::UiFixture {
 protected:
  MessageFixture() {
    cache.icons[bob] = face(ui::Color::rgb255(70, 120, 190));
    cache.icons[bobSMS] = face(ui::Color::rgb255(60, 150, 80));
    cache.icons[me] = face(ui::Color::rgb255(190, 110, 60));
    ui::Pasteboard::general().clear();
    ui::MenuController::shared().resetForTesting();
  }
  static ui::Image face(ui::Color ground) { return ui::testing::drawnPortrait(ground); }
  // From bob (or to him when local), dated at `at` seconds.
  model::VLInstantMessagePtr message(const std::string& text, bool local = false, double at = 1000,
                                     model::VLIdentityPtr sender = nullptr) {
    auto m = model::VLInstantMessage::initWithTextFromSenderToRecipientIsLocal(
        text, sender ? sender : (local ? me : bob), local ? bob : me, local);
    m->setDate(fnd::Date{at});
    return m;
  }

  model::VLIdentityPtr bob = model::VLIdentityKIM::identityWithIdentifier("bob");
  model::VLIdentityPtr bobSMS = model::VLIdentityTelephone::identityWithIdentifier("+14155550100");
  model::VLIdentityPtr me = model::VLIdentityKIM::identityWithIdentifier("me");
  VLIdentityIconCache cache;
};

}  // namespace chat::testing
