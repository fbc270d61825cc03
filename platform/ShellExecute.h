#pragma once
// Starting programs of the local computer the way the Windows shell does ("open" verb, or a
// hidden command line). The Windows tools named by the programs do not exist here: such a start
// fails, which the callers do not report.
#include <QString>

namespace platform {

// Opens File with Parameters (blank-separated); false when nothing was started.
bool shellOpen(const QString &file, const QString &parameters = {});
// Starts a command line hidden, without waiting; false when nothing was started.
bool runHidden(const QString &commandLine);

} // namespace platform
