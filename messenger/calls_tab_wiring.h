// The Calls tab in the program: the seams it is made with (the feature
// manager's bits, the call manager's entry points, the shell's landscape
// switch and tab bar) and its place in the launch's tab slot 2. Main
// thread, at launch.
#pragma once

#include <functional>
#include <memory>

#include "shell/app_delegate.h"

namespace messenger {

// The Calls tab's seams over the program's shared objects; the application
// delegate's selected tab presents the person picker.
void installCallsTabSeams();
// Tab slot 2 answers the shared Calls tab; the other slots stay as they were.
void putCallsTabIntoSlot(shell::VLAppDelegateSeams& seams);
// The end of the launch: the Calls tab's screens and its call history go with
// it, so none of them follows the next launch's notifications or reads its
// stores. The media controller stays: it holds the process's one SDK
// session, whose stop ends on a thread of its own.
void endCallsTab();

}  // namespace messenger
