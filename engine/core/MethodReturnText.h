#pragma once
// The meaning of a virtualization method's ReturnValue, as the hosts document it, for the windows
// that show a refusal.
#include <QString>

// "Invalid parameter (32773)"; a code the hosts do not document shows as its number.
QString MethodReturnText(qint64 AReturnValue);
