#include "platform/StackTrace.h"

#include <gtest/gtest.h>

namespace {

[[gnu::noinline]] void raiseTraced()
{
    throw platform::TracedError(std::string("disk not found"));
}

} // namespace

TEST(StackTrace, ATracedErrorCarriesTheStackOfItsRaiser)
{
    try {
        raiseTraced();
        FAIL() << "no exception";
    } catch (const std::exception &e) {
        EXPECT_STREQ(e.what(), "disk not found");
        const QString trace = platform::stackTraceOf(e);
        EXPECT_FALSE(trace.isEmpty());
        EXPECT_GE(trace.count(QLatin1Char('\n')), 1) << "one line per frame";
    }
}

TEST(StackTrace, OtherExceptionsCarryNone)
{
    std::runtime_error plain("plain");
    EXPECT_TRUE(platform::stackTraceOf(plain).isEmpty());
}
