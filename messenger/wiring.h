// The program's seams: every call one layer makes into another through a
// function slot is filled here with what it means in the running program,
// and the report of the slots still empty, for the composition test.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace shell {
class VLAppDelegate;
}

namespace messenger {

// Fills the seams of the chat controller, the backend (its file transfers
// too), the messenger and SMS connectors and the contact controller. `say`
// gets the terminal's lines for messages and sounds; the backend's
// registration for remote notifications calls `registerForPushes` (the
// device's push client). Main thread, before signing in.
void installProgramSeams(const std::function<void(const std::string&)>& say,
                         std::function<void()> registerForPushes);

// A seam that stays empty on purpose: what serves in its place (the layer
// that does the work, or the holder's own default).
struct WaitingSeam {
  const char* seam;
  const char* waitsFor;
};
// The short list of seams left empty on purpose.
const std::vector<WaitingSeam>& waitingSeams();

// "Owner.seam" for each seam that is empty now, of every seams struct an
// application header declares, as the program holds or makes it (the shared
// objects above, the call layer's, the screens', the URL handler's), and of
// the application delegate when one is given.
std::vector<std::string> emptySeams(const shell::VLAppDelegate* delegate);

}  // namespace messenger
