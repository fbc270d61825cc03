#pragma once
// A machine's link to its host or cluster: a plain pointer whose changes are counted as changes
// of the machines' links, so the lists that follow those links (TVMList) clean themselves
// only after something changed instead of on every call. Guarded by InventoryLock like the
// machine's other fields; only the count is atomic.
#include <atomic>
#include <cstdint>

inline std::atomic<uint64_t> gMachineLinkChanges{0};

inline uint64_t MachineLinkChanges()
{
    return gMachineLinkChanges.load(std::memory_order_relaxed);
}

inline void NoteMachineLinkChange()
{
    gMachineLinkChanges.fetch_add(1, std::memory_order_relaxed);
}

template <class T>
class TItemLink {
public:
    TItemLink() = default;
    TItemLink(const TItemLink &) = delete;
    TItemLink &operator=(const TItemLink &) = delete;

    // A link made where there was none only lets entries belong that a clean-up already dropped:
    // only a link changed or cleared counts.
    TItemLink &operator=(T *item)
    {
        if (m_item && m_item != item)
            NoteMachineLinkChange();
        m_item = item;
        return *this;
    }
    operator T *() const { return m_item; }
    T *operator->() const { return m_item; }

private:
    T *m_item = nullptr;
};
