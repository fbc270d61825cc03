#include "platform/WakeEpoch.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <ctime>

namespace platform {

static_assert(sizeof(std::atomic<int>) == sizeof(int) && std::atomic<int>::is_always_lock_free);

void WakeEpoch::sleepFor(std::chrono::nanoseconds timeout, const std::atomic<bool> &cancelled)
{
    // The epoch is read before the flag: a wakeAll() after the flag was set moves the epoch, and
    // the futex then refuses to sleep on the old value.
    const int epoch = m_epoch.load();
    if (cancelled.load() || timeout.count() <= 0)
        return;
    const timespec relative{time_t(timeout.count() / 1000000000), long(timeout.count() % 1000000000)};
    syscall(SYS_futex, reinterpret_cast<int *>(&m_epoch), FUTEX_WAIT_PRIVATE, epoch, &relative, nullptr, 0);
}

void WakeEpoch::wakeAll()
{
    m_epoch.fetch_add(1);
    syscall(SYS_futex, reinterpret_cast<int *>(&m_epoch), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

} // namespace platform
