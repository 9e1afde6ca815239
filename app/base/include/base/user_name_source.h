// Where the shell learns the signed-in user's name: the credential manager,
// which lives in a higher layer, installs itself here at start.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace base {

// Answers the signed-in user's name, or nothing when no one is signed in.
using UserNameSource = std::function<std::optional<std::string>()>;

// Installs the source (main thread, normally once at start; tests install
// their own). An empty function means nobody is signed in.
void setUserNameSource(UserNameSource source);

// The current user's name from the installed source; nothing when none.
std::optional<std::string> currentUserName();

// The name as the per-user keys and file names spell it: the name itself, or
// "(null)" when no one is signed in, so values written then stay apart from
// every real user's.
std::string userNameText();

}  // namespace base
