/*
 * Checks the conversions between values and text: any kind of value to its display text, text to
 * an integer with a fallback, and CIM datetime text to a clock time with an offset and back. The
 * functions are called directly, with no connection or provider. Most tests walk a table of inputs
 * and expected results, and stream the row's label or input text so that a failure names its row.
 */
#include "wmi/ObjectData.h"
#include "wmi/ValueText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

using namespace wmi;

namespace {

// One row: the value to write, the expected text as UTF-8, and a label that is printed when the
// two differ.
struct TextCase {
    const char *label;
    Value value;
    const char *text;
};

// Builds one class with one string property, small enough for its whole XML text to stand in the
// table. A change here must be matched in the "embedded object" row.
ObjectData smallInstance()
{
    ObjectData o;
    o.className = QStringLiteral("Msvm_Foo");
    o.properties.push_back({QStringLiteral("Name"), Value::string(QStringLiteral("a"))});
    return o;
}

// Null is written as NULL whatever the type, also for a null array and for a null element inside
// an array. An empty string and an empty array both give empty text, so the text alone can't tell
// those two apart. Array elements are written as single values would be and joined with "|".
TEST(VariantToText, WritesEveryKindOfValue)
{
    // Integer rows sit at the ends of their ranges, where a conversion through a narrower or
    // wrongly signed type would show. The smallest sint32 is written as -2147483647 - 1 because
    // 2147483648 doesn't fit an int before the minus applies. For reals, 0.0001 and
    // 123456789012345 stay fixed while 1.5e-7 and 1e20 take an exponent, without "+" or padding.
    // As a 32-bit real, 0.1 is slightly above 0.1, so writing it with the digits of a double would
    // give a longer text.
    const TextCase cases[] = {
        {"null string", Value::null(CimType::String), "NULL"},
        {"null uint16", Value::null(CimType::UInt16), "NULL"},
        {"null array", Value::null(CimType::String, true), "NULL"},
        {"true", Value::boolean(true), "True"},
        {"false", Value::boolean(false), "False"},
        {"sint8", Value::sint(CimType::SInt8, -128), "-128"},
        {"sint16", Value::sint(CimType::SInt16, -32768), "-32768"},
        {"sint32", Value::sint32(-2147483647 - 1), "-2147483648"},
        {"sint64", Value::sint(CimType::SInt64, std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
        {"uint8", Value::uint(CimType::UInt8, 255), "255"},
        {"uint16", Value::uint16(65535), "65535"},
        {"uint32", Value::uint32(4294967295u), "4294967295"},
        {"uint64", Value::uint64(18446744073709551615ull), "18446744073709551615"},
        {"char16 is a number", Value::uint(CimType::Char16, 65), "65"},
        {"real 12.5", Value::real(CimType::Real64, 12.5), "12.5"},
        {"real 0.1", Value::real(CimType::Real64, 0.1), "0.1"},
        {"real 3", Value::real(CimType::Real64, 3), "3"},
        {"real -0.25", Value::real(CimType::Real64, -0.25), "-0.25"},
        {"real32 0.1 keeps its own digits", Value::real(CimType::Real32, 0.1), "0.1"},
        {"real 1e20", Value::real(CimType::Real64, 1e20), "1E20"},
        {"real 1.5e-7", Value::real(CimType::Real64, 1.5e-7), "1.5E-7"},
        {"real 0.0001 stays fixed", Value::real(CimType::Real64, 0.0001), "0.0001"},
        {"real 123456789012345 stays fixed", Value::real(CimType::Real64, 123456789012345.0), "123456789012345"},
        {"string", Value::string(QStringLiteral("Running")), "Running"},
        {"empty string", Value::string(QString()), ""},
        {"datetime", Value::dateTime(QStringLiteral("20260105090000.000000+060")), "20260105090000.000000+060"},
        {"reference", Value::reference(QStringLiteral("Msvm_Foo.Name=\"a\"")), "Msvm_Foo.Name=\"a\""},
        {"string array", Value::array(CimType::String, {Value::string(QStringLiteral("a")), Value::string(QStringLiteral("b"))}), "a|b"},
        {"uint16 array", Value::array(CimType::UInt16, {Value::uint16(2), Value::uint16(3)}), "2|3"},
        {"empty array", Value::array(CimType::UInt16, {}), ""},
        {"sint64 array at its ends", Value::array(CimType::SInt64, {Value::sint(CimType::SInt64, INT64_MIN), Value::sint(CimType::SInt64, -1),
                                                                    Value::sint(CimType::SInt64, INT64_MAX)}),
         "-9223372036854775808|-1|9223372036854775807"},
        {"uint64 array", Value::array(CimType::UInt64, {Value::uint64(UINT64_MAX), Value::uint64(0)}), "18446744073709551615|0"},
        {"boolean array", Value::array(CimType::Boolean, {Value::boolean(true), Value::boolean(false)}), "True|False"},
        {"real array", Value::array(CimType::Real64, {Value::real(CimType::Real64, 1.5), Value::real(CimType::Real64, 1e20)}), "1.5|1E20"},
        {"null integer element", Value::array(CimType::UInt16, {Value::null(CimType::UInt16), Value::uint16(7)}), "NULL|7"},
        {"null element", Value::array(CimType::String, {Value::string(QStringLiteral("a")), Value::null(CimType::String)}), "a|NULL"},
        {"embedded object", Value::object(smallInstance()),
         "<INSTANCE CLASSNAME=\"Msvm_Foo\"><PROPERTY NAME=\"Name\" TYPE=\"string\"><VALUE>a</VALUE></PROPERTY></INSTANCE>"},
    };
    // Expected texts are decoded as UTF-8 before the comparison, so a row with characters outside
    // ASCII would work too.
    for (const TextCase &c : cases)
        EXPECT_EQ(VariantToText(c.value), QString::fromUtf8(c.text)) << c.label;
}

TEST(VariantToText, RealsOutsideTheNumbers)
{
    // Values that have no digits get fixed words, with the sign kept for infinity.
    EXPECT_EQ(FloatToStr(std::numeric_limits<double>::quiet_NaN()), QStringLiteral("NAN"));
    EXPECT_EQ(FloatToStr(-std::numeric_limits<double>::infinity()), QStringLiteral("-INF"));
    EXPECT_EQ(FloatToStr(0.1 + 0.2), QStringLiteral("0.30000000000000004"));  // shortest text that reads back
    // Negative zero equals zero but carries a sign bit, which must not appear in the text.
    EXPECT_EQ(FloatToStr(-0.0), QStringLiteral("0"));
}

// Decimal text must fit a signed 32-bit int, while hexadecimal text after "$" or "0x" may fill all
// 32 bits and is taken as a bit pattern: $FFFFFFFF gives -1, and $100000000 needs a 33rd bit and
// falls back. Leading blanks are accepted and trailing ones are not.
TEST(TextToInt, ReadsAsStrToIntDef)
{
    struct Case {
        const char *text;
        int expected;
    };
    // The fallback -99 is not the expected result of any readable row, so a row that wrongly falls
    // back can't pass by chance.
    const Case cases[] = {
        {"0", 0},
        {"42", 42},
        {"+42", 42},
        {"-42", -42},
        {"  7", 7},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"$1F", 31},
        {"0x1f", 31},
        {"0X10", 16},
        {"-$10", -16},
        {"$FFFFFFFF", -1},
        // fallbacks
        {"", -99},
        {"NULL", -99},
        {"12x", -99},
        {"7 ", -99},
        {"1.5", -99},
        {"2147483648", -99},
        {"-2147483649", -99},
        {"$100000000", -99},
        {"$", -99},
        {"-", -99},
        {"True", -99},
    };
    // The quotes make an empty input or one with blanks visible in the failure message.
    for (const Case &c : cases)
        EXPECT_EQ(TextToInt(QString::fromUtf8(c.text), -99), c.expected) << '"' << c.text << '"';
}

// The clock time is the one written in the text, with the offset reported beside it and not
// applied: 09:30:15 with +060 stays 09:30:15 and gives 60, rather than becoming 08:30:15.
TEST(CimDateTime, ReadsClockTimeAndOffsetApart)
{
    struct Case {
        const char *text;
        bool valid;
        platform::TDateTime clock;
        int offset;
    };
    // A valid text has 25 characters: 14 digits for date and time, a point, 6 digits of fraction,
    // a sign and 3 digits of offset in minutes. The fraction is cut to milliseconds, not rounded:
    // .999999 gives 999, where rounding would carry 23:59:59 into the next year. 29 February is
    // accepted for 2024, a leap year, and refused for 2023.
    const Case cases[] = {
        {"20260105093015.123456+060", true, platform::encodeDateTime(2026, 1, 5, 9, 30, 15, 123), 60},
        {"20251231235959.999999-300", true, platform::encodeDateTime(2025, 12, 31, 23, 59, 59, 999), -300},
        {"20240229000000.000000+000", true, platform::encodeDateTime(2024, 2, 29, 0, 0, 0, 0), 0},
        {"20230229000000.000000+000", false, 0, 0},        // no such day
        {"20260105250000.000000+000", false, 0, 0},        // no such hour
        {"20260105093015.123456:000", false, 0, 0},        // an interval, not a date
        {"2026010509301.1234567+060", false, 0, 0},        // point misplaced
        {"20260105093015.123456+06", false, 0, 0},         // 24 characters
        {"20260105093015.123456+0600", false, 0, 0},       // 26 characters
        {"NULL", false, 0, 0},
        {"", false, 0, 0},
        {"2026O105093015.123456+060", false, 0, 0},        // letter O
        {"********093015.123456+060", false, 0, 0},
    };
    for (const Case &c : cases) {
        const QString text = QString::fromUtf8(c.text);
        const CimDateTime parsed = ParseCimDateTime(text);
        EXPECT_EQ(parsed.valid, c.valid) << c.text;
        // The shorter function returns the bare clock time and reports unreadable text as 0, so
        // its callers have no separate flag to look at.
        EXPECT_EQ(CimTextToDateTime(text), c.valid ? c.clock : 0) << c.text;
        // For unreadable text only the flag is checked; the test demands nothing of the other two
        // fields.
        if (c.valid) {
            EXPECT_EQ(parsed.clockTime, c.clock) << c.text;
            EXPECT_EQ(parsed.utcOffsetMinutes, c.offset) << c.text;
        }
    }
}

TEST(CimDateTime, WritesTextThatReadsBack)
{
    // Month, day, hour, minute, second and millisecond all need leading zeros here, so missing
    // padding would shift the digits after it.
    const platform::TDateTime clock = platform::encodeDateTime(2026, 3, 1, 7, 5, 9, 42);
    // 42 milliseconds become the six-digit fraction 042000. The offset is appended with its sign
    // and leaves the clock digits as they are, which is why this line and the next differ only in
    // their last four characters.
    EXPECT_EQ(DateTimeToCimText(clock, 120), QStringLiteral("20260301070509.042000+120"));
    EXPECT_EQ(DateTimeToCimText(clock, -480), QStringLiteral("20260301070509.042000-480"));
    const CimDateTime back = ParseCimDateTime(DateTimeToCimText(clock, -480));
    EXPECT_TRUE(back.valid);
    // Compares the clocks by their distance in milliseconds, the finest step that the written text
    // is built from here, instead of asking for exact equality.
    EXPECT_EQ(platform::milliSecondsBetween(back.clockTime, clock), 0);
    EXPECT_EQ(back.utcOffsetMinutes, -480);
}

} // namespace
