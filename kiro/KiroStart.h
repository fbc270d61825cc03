#pragma once
// How Orsk hands Kiro what must not stand in a command line that every user of the computer can
// read: the password in the environment of the started process, which only its user can read.
#include <QByteArray>

namespace kiro {

inline constexpr char kPasswordVariable[] = "VANTRIX_KIRO_PASSWORD";
// The lab file Kiro simulates its hosts from; not set: the demo lab.
inline constexpr char kLabFileVariable[] = "VANTRIX_LAB_FILE";
// The local socket of a served lab whose hosts Kiro (or Orsk) uses instead of a lab of its own.
inline constexpr char kLabSocketVariable[] = "VANTRIX_LAB_SOCKET";

} // namespace kiro
