#pragma once
// Helpers shared by the WQL tests: the outcome of a query and a check for "Invalid query".
#include "lab/wql/Wql.h"
#include "wmi/WbemError.h"

#include <gtest/gtest.h>

#include <ostream>

namespace lab::wql::test {

// Runs f and tells whether it failed as a host refuses a query.
template<typename F>
::testing::AssertionResult refusedAsInvalidQuery(F &&f)
{
    try {
        f();
    } catch (const wmi::WbemError &e) {
        if (e.code() == wmi::wbemErrInvalidQuery && e.description() == QLatin1String("Invalid query"))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "raised " << e.what();
    }
    return ::testing::AssertionFailure() << "accepted";
}

} // namespace lab::wql::test

// Internal linkage, so another test folder's printer for QString cannot clash with this one.
QT_BEGIN_NAMESPACE
[[maybe_unused]] static void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE
