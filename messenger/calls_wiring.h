// The call layer's part of the program's composition. Main thread, at launch.
#pragma once

#include <functional>
#include <string>

namespace settings {
struct VLSettingsSeams;
}
namespace shell {
struct VLAppDelegateSeams;
}

namespace messenger {

// Points the SDK's servers at "host:port": the SIP domain, proxy and port,
// and the STUN, relay, bandwidth-test and pinhole hosts.
void pointCallServicesAt(const std::string& hostAndPort);
// The application state and the remote feature bits the call layer reads.
void installCallEnvironment();
// The environment, the call manager with a terminal stand-in for the call
// screens (`say` gets its lines), and the contact screens' call actions.
void installCallLayer(const std::function<void(const std::string&)>& say);
// Debug Logs sets the call layer's log level.
void installCallSettingsSeams(settings::VLSettingsSeams& options);
// The application delegate's call seams: the call in progress, resuming an
// incoming call, and releasing the call manager.
void installCallDelegateSeams(shell::VLAppDelegateSeams& seams);

}  // namespace messenger
