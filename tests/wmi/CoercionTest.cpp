#include "wmi/ValueCoercion.h"
#include "wmi/WbemError.h"

#include <gtest/gtest.h>

#include <limits>

using namespace wmi;

namespace {

TEST(Coercion, ConvertsIntoThePropertysType)
{
    struct Case {
        const char *label;
        Value in;
        CimType type;
        bool isArray;
        Value expected;
    };
    const Case cases[] = {
        {"text to uint16", Value::string(QStringLiteral(" 42 ")), CimType::UInt16, false, Value::uint16(42)},
        {"text to sint32", Value::string(QStringLiteral("-7")), CimType::SInt32, false, Value::sint32(-7)},
        {"text to uint64 past 2^63", Value::string(QStringLiteral("18446744073709551615")), CimType::UInt64, false, Value::uint64(UINT64_MAX)},
        {"text real to integer rounds half even", Value::string(QStringLiteral("2.5")), CimType::UInt32, false, Value::uint32(2)},
        {"text to boolean", Value::string(QStringLiteral("TRUE")), CimType::Boolean, false, Value::boolean(true)},
        {"text number to boolean", Value::string(QStringLiteral("0")), CimType::Boolean, false, Value::boolean(false)},
        {"text to real", Value::string(QStringLiteral("12.5")), CimType::Real64, false, Value::real(CimType::Real64, 12.5)},
        {"text to datetime", Value::string(QStringLiteral("20260105090000.000000+000")), CimType::DateTime, false,
         Value::dateTime(QStringLiteral("20260105090000.000000+000"))},
        {"text to reference", Value::string(QStringLiteral("A.K=1")), CimType::Reference, false, Value::reference(QStringLiteral("A.K=1"))},
        {"integer to uint8", Value::sint(CimType::SInt64, 255), CimType::UInt8, false, Value::uint(CimType::UInt8, 255)},
        {"integer to string", Value::sint(CimType::SInt64, -3), CimType::String, false, Value::string(QStringLiteral("-3"))},
        {"integer to real32", Value::sint(CimType::SInt64, 3), CimType::Real32, false, Value::real(CimType::Real32, 3)},
        {"integer to boolean", Value::uint64(2), CimType::Boolean, false, Value::boolean(true)},
        {"boolean to uint16", Value::boolean(true), CimType::UInt16, false, Value::uint16(1)},
        {"boolean to string", Value::boolean(false), CimType::String, false, Value::string(QStringLiteral("False"))},
        {"real to sint32 rounds half even", Value::real(CimType::Real64, -3.5), CimType::SInt32, false, Value::sint32(-4)},
        {"real to string", Value::real(CimType::Real64, 0.5), CimType::String, false, Value::string(QStringLiteral("0.5"))},
        {"smallest sint64", Value::string(QStringLiteral("-9223372036854775808")), CimType::SInt64, false,
         Value::sint(CimType::SInt64, std::numeric_limits<int64_t>::min())},
        {"null keeps the property's type", Value(), CimType::UInt32, true, Value::null(CimType::UInt32, true)},
        {"text array to uint16 array", Value::array(CimType::String, {Value::string(QStringLiteral("5")), Value::string(QStringLiteral("6"))}),
         CimType::UInt16, true, Value::array(CimType::UInt16, {Value::uint16(5), Value::uint16(6)})},
        {"same type passes", Value::uint16(9), CimType::UInt16, false, Value::uint16(9)},
        {"untyped property takes the value", Value::uint16(9), CimType::Empty, false, Value::uint16(9)},
    };
    for (const Case &c : cases) {
        const Value out = coerceValue(c.in, c.type, c.isArray);
        EXPECT_TRUE(out == c.expected) << c.label;
    }
}

TEST(Coercion, RaisesTypeMismatchWithoutAConversion)
{
    struct Case {
        const char *label;
        Value in;
        CimType type;
        bool isArray;
    };
    const Case cases[] = {
        {"not a number", Value::string(QStringLiteral("12x")), CimType::UInt16, false},
        {"empty text to number", Value::string(QString()), CimType::SInt32, false},
        {"not a Boolean", Value::string(QStringLiteral("yes")), CimType::Boolean, false},
        {"uint8 overflow", Value::sint(CimType::SInt64, 256), CimType::UInt8, false},
        {"negative into unsigned", Value::sint(CimType::SInt64, -1), CimType::UInt32, false},
        {"sint32 overflow", Value::string(QStringLiteral("2147483648")), CimType::SInt32, false},
        {"uint64 into sint64", Value::uint64(UINT64_MAX), CimType::SInt64, false},
        {"NaN into integer", Value::real(CimType::Real64, std::numeric_limits<double>::quiet_NaN()), CimType::SInt32, false},
        {"real64 beyond real32", Value::real(CimType::Real64, 1e300), CimType::Real32, false},
        {"scalar into array", Value::uint16(1), CimType::UInt16, true},
        {"array into scalar", Value::array(CimType::UInt16, {Value::uint16(1)}), CimType::UInt16, false},
        {"number into reference", Value::uint32(1), CimType::Reference, false},
        {"text into object", Value::string(QStringLiteral("<INSTANCE/>")), CimType::Object, false},
        {"bad array element", Value::array(CimType::String, {Value::string(QStringLiteral("1")), Value::string(QStringLiteral("x"))}), CimType::UInt16, true},
    };
    for (const Case &c : cases) {
        try {
            coerceValue(c.in, c.type, c.isArray);
            ADD_FAILURE() << "converted: " << c.label;
        } catch (const WbemError &e) {
            EXPECT_EQ(e.code(), wbemErrTypeMismatch) << c.label;
        }
    }
}

} // namespace
