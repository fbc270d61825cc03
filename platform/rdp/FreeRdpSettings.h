#pragma once
// The one translation of a console connection into the remote-desktop library's settings.
// Internal to the session and its tests: the console windows never see these types.
#include "platform/rdp/RdpConnectionSettings.h"

#include <freerdp/settings.h>

namespace platform::rdp {

// False when the library refused a value.
bool applyConnectionSettings(const RdpConnectionSettings &connection, rdpSettings *settings);

} // namespace platform::rdp
