// The texts the screens shorten by their own choice, allowed for every
// picture test and walk of a test program that includes this (the UI and
// end-to-end fixtures do): TestDriver::cutTexts and snapshotMatches report
// any other text drawn cut. Each entry is the start of a text and says
// which screen shortens it and why; a title, button or label a person must
// read to act never belongs here. Below them, the pictures a screen looks
// up knowing the resources may lack them, drawing its own instead;
// snapshotMatches reports any other name looked up and missing.
#pragma once

#include <string>
#include <vector>

#include "ui/test_driver.h"

namespace ui::testing {

inline const bool kScreensOwnCutsAllowed = [] {
  ui::TestDriver::allowCuts({
      // The Messages list's rows preview the conversation's last message on
      // one line: a long message ends in "…" there, whole in its conversation.
      "Running late, sorry! Start without me and I will catch up.",
      "Hi there! Good to see you online.",
      // The add-request inbox previews the request's message the same way.
      "We met at the conference, add me please",
  });
  return true;
}();

inline const bool kScreensOwnPicturesAllowed = [] {
  ui::TestDriver::allowMissingImages({
      // The Calls tab draws these itself when the resources lack them (its
      // pictures module keeps the drawings beside the names).
      "toolbar_call.png", "calls-default.png", "logo-k!messenger.png", "bgd-dialpad-24x656.png",
      "button-phonebook-normal.png", "button-phonebook-press.png", "button-dialpad-call.png",
      "button-dialpad-gray.png", "icn_list_phone.png",
  });
  return true;
}();

}  // namespace ui::testing
