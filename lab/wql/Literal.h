#pragma once
// The constants of a WHERE condition and the reading of number texts.
#include <QString>
#include <QStringView>

#include <optional>

namespace lab::wql {

// Wide enough for every sint64 and uint64 value, so integer comparisons never wrap.
using WideInt = __int128;

struct Number {
    bool isReal = false;
    WideInt integer = 0;   // when !isReal
    double real = 0.0;     // when isReal

    double toDouble() const { return isReal ? real : double(integer); }
};

// Decimal ("42", "-7"), hexadecimal ("0x1F", "-0x10") or real ("1.5", "2e3"); nullopt for
// anything else, including surrounding blanks.
std::optional<Number> parseNumber(QStringView text);

struct Literal {
    enum class Kind { String, Number, Boolean, Null };
    Kind kind = Kind::Null;
    QString text;        // String
    Number number;       // Number
    bool boolean = false;
};

} // namespace lab::wql
