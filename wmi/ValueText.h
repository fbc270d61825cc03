#pragma once
// Values as the engine's records keep them (display texts) and the readings of those texts back
// into integers and date-times.
#include "platform/DateTime.h"
#include "wmi/CimValue.h"

#include <QString>

namespace wmi {

// NULL for a null value; array elements joined with "|"; True/False; integers in decimal; reals
// as FloatToStr writes them; strings, date-times and references as they are; an embedded object
// as its CIM-XML text.
QString VariantToText(const Value &value);

// A real in its shortest round-trip digits with "." as the separator, in scientific form
// (1E20, 1.5E-7) only where FloatToStr's general format switches to it.
QString FloatToStr(double value);
QString FloatToStr(float value);

// The text read as a 32-bit signed integer: optional blanks and sign, decimal or "$"/"0x"
// hexadecimal; anything else, or a value out of range, gives fallback.
int TextToInt(const QString &text, int fallback);

struct CimDateTime {
    platform::TDateTime clockTime = 0;   // as written in the text, no zone conversion
    int utcOffsetMinutes = 0;
    bool valid = false;
};

// "yyyymmddHHMMSS.mmmmmmsUUU" (25 characters); any other text is not valid.
CimDateTime ParseCimDateTime(const QString &text);
// The clock time of a CIM date-time text; 0 for any other length or a text that is no date.
platform::TDateTime CimTextToDateTime(const QString &text);
// The CIM date-time text of a clock time and its offset from UTC in minutes.
QString DateTimeToCimText(platform::TDateTime clock, int utcOffsetMinutes);

} // namespace wmi
