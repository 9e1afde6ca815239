// Voice Settings' pixels with and without the phone-calls feature: the
// balance, two voicemail addresses (the second checked), a forwarding number
// and the "Add New..." rows, the forwarding one a text field. With UI_UPDATE_REFERENCE set the references are
// written first.
#include <gtest/gtest.h>

#include "source_tree.h"
#include "support/voice_settings_fixture.h"
#include "ui_fixture.h"

namespace {

class VoiceSettingsGolden : public calls_test::VoiceSettingsFixture {
 protected:
  void SetUp() override {
    VoiceSettingsFixture::SetUp();
    account->handleAccountInformationUpdateWithData(
        "<billing><account>Active</account><callvane><bal><currency>$</currency><amount>12.50</amount></bal>"
        "</callvane></billing>");
    fnd::Array voicemail;
    voicemail.push_back(fnd::Dict{{"email", "ann@example.com"}, {"selected", false}});
    voicemail.push_back(fnd::Dict{{"email", "ann.work@example.com"}, {"selected", true}});
    account->setVoicemailInfo(voicemail);
    account->setCallForwardingInfo(fnd::Dict{{"forwardIncomingCalls", true}, {"callForwardingNumber", "+14085551212"}});
  }
  bool matches(const std::string& name) {
    driver->runUntilIdle();
    driver->advance(0.6);
    return driver->snapshotMatches(ui::testing::outputPath(name),
                                   testsupport::sourcePath("tests/app/calls/golden/" + name));
  }
};

TEST_F(VoiceSettingsGolden, WithPhoneCalls) {
  open(calls::kVoicePhoneCallsFeature);
  EXPECT_TRUE(matches("voice_settings.png")) << "see " << ui::testing::outputPath("voice_settings.png");
}

TEST_F(VoiceSettingsGolden, WithPhoneCallsScrolledToTheForwardingField) {
  open(calls::kVoicePhoneCallsFeature);
  screen->tableView()->scrollToRow({2, 2}, ui::ScrollPosition::Bottom, false);
  EXPECT_TRUE(matches("voice_settings_forwarding.png")) << "see " << ui::testing::outputPath("voice_settings_forwarding.png");
}

TEST_F(VoiceSettingsGolden, WithoutPhoneCalls) {
  open(0);
  EXPECT_TRUE(matches("voice_settings_voicemail_only.png"))
      << "see " << ui::testing::outputPath("voice_settings_voicemail_only.png");
}

}  // namespace
