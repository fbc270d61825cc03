/*
 * Runs the checks for host names and RDP ports over tables of input. Both checks answer with a
 * text that is empty when the input is accepted and otherwise holds the message for the user. The
 * name table also gives a word the message must contain, so a name refused for the wrong reason
 * fails too. The rows share no state and can be reordered or extended freely.
 */
#include "orsk/storage/HostNameCheck.h"

#include <gtest/gtest.h>

using namespace orsk;

TEST(HostNameCheck, NamesAndAddresses)
{
    struct Case {
        QString name;
        const char *refusal;   // nullptr: accepted; else a word of the message
    };
    // The control character row splits its literal because \x takes every hex digit that follows
    // and would swallow the 01 of the name.
    const std::vector<Case> cases = {
        {QStringLiteral("hv01"), nullptr},
        {QStringLiteral("hv01.lab.example.com"), nullptr},
        {QStringLiteral("HV-01_b"), nullptr},
        {QStringLiteral("."), nullptr},
        {QStringLiteral("localhost"), nullptr},
        {QStringLiteral("192.168.10.5"), nullptr},
        {QStringLiteral("fe80::1%12"), nullptr},
        {QStringLiteral("[2001:db8::7]"), nullptr},
        {QStringLiteral("сервер.пример"), nullptr},
        {QString(), "Enter"},
        {QStringLiteral("hv 01"), "blank"},
        {QStringLiteral(" hv01"), "blank"},
        {QStringLiteral("hv01\t"), "blank"},
        {QStringLiteral("hv\u00A001"), "blank"},
        {QStringLiteral("hv\"01"), "quote"},
        {QStringLiteral("hv'01"), "quote"},
        {QStringLiteral("hv\u201C01"), "quote"},
        {QStringLiteral("hv\x01" "01"), "control"},
        {QStringLiteral("hv\u200B01"), "control"},
        {QStringLiteral("hv01;rm"), "\";\""},
        {QStringLiteral("\\\\hv01"), "\"\\\""},
        {QStringLiteral("hv/01"), "\"/\""},
        {QStringLiteral("hv01,hv02"), "\",\""},
        {QStringLiteral("hv*"), "\"*\""},
    };
    for (const Case &c : cases) {
        // The second argument is the word for the thing being named, and each refusal has to
        // repeat it.
        const QString message = checkHostName(c.name, QStringLiteral("cluster"));
        if (!c.refusal) {
            EXPECT_TRUE(message.isEmpty()) << c.name.toStdString() << ": " << message.toStdString();
        } else {
            EXPECT_TRUE(message.contains(QString::fromUtf8(c.refusal))) << c.name.toStdString() << ": " << message.toStdString();
            EXPECT_TRUE(message.contains(QStringLiteral("cluster"))) << message.toStdString();
        }
    }
}

TEST(HostNameCheck, RdpPorts)
{
    // Only plain ASCII digits from 1 to 65535 pass. A sign, a trailing blank, a hex prefix or
    // digits of another script are refused, and 99999999999, too large for 32 bits, must not wrap
    // round into the range.
    const std::vector<std::pair<QString, bool>> cases = {
        {QStringLiteral("2179"), true}, {QStringLiteral("1"), true}, {QStringLiteral("65535"), true},
        {QStringLiteral("0"), false}, {QStringLiteral("65536"), false}, {QString(), false},
        {QStringLiteral("-1"), false}, {QStringLiteral("22 "), false}, {QStringLiteral("0x10"), false},
        {QStringLiteral("99999999999"), false}, {QStringLiteral("٣٣"), false},
    };
    for (const auto &[port, ok] : cases)
        EXPECT_EQ(checkRdpPort(port).isEmpty(), ok) << port.toStdString();
}
