#pragma once
// What the host item's remote processes (CreateRemoteProcess, WaitForRemoteProcess) share with
// their callers.
#include <QString>

#include <cstdint>
#include <stdexcept>

// The process id CreateRemoteProcess answers when the host started no process: it names no process
// on any host (process ids are multiples of 4, and 0 is the idle process), so waiting for it ends
// after the first query.
constexpr qint32 NoRemoteProcess = -1;

// Win32_Process.Create answered a ReturnValue other than 0: the host did not start the command.
class ERemoteProcessError : public std::runtime_error {
public:
    explicit ERemoteProcessError(uint32_t returnValue);
    uint32_t ReturnValue() const { return m_returnValue; }

    // The documented meaning of a Create ReturnValue ("Access denied", "Path not found", ...).
    static QString ReturnValueText(uint32_t returnValue);

private:
    uint32_t m_returnValue;
};
