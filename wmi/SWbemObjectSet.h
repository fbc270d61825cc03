#pragma once
// The answer of a query, in the host's order. When the host failed part-way, going past the
// last object it delivered raises that failure, and so does Count().
#include "wmi/SWbemObject.h"

#include <cstddef>
#include <iterator>
#include <memory>

namespace wmi {

struct QueryResult;

class SWbemObjectSet {
public:
    SWbemObjectSet() = default;   // empty

    int Count() const;
    SWbemObject ItemIndex(int index) const;   // "Not found" past the end

    class iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = SWbemObject;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = SWbemObject;

        SWbemObject operator*() const;
        iterator &operator++();
        iterator operator++(int) { iterator old = *this; ++*this; return old; }
        bool operator==(const iterator &other) const { return m_index == other.m_index; }

    private:
        friend class SWbemObjectSet;
        iterator(std::shared_ptr<const QueryResult> result, std::shared_ptr<detail::ServicesCore> services, size_t index)
            : m_result(std::move(result)), m_services(std::move(services)), m_index(index) {}
        // Shares the answer, so an iterator outlives a temporary set.
        std::shared_ptr<const QueryResult> m_result;
        std::shared_ptr<detail::ServicesCore> m_services;
        size_t m_index = 0;
    };
    iterator begin() const;
    iterator end() const;

private:
    friend class SWbemServices;
    SWbemObjectSet(std::shared_ptr<const QueryResult> result, std::shared_ptr<detail::ServicesCore> services)
        : m_result(std::move(result)), m_services(std::move(services)) {}

    std::shared_ptr<const QueryResult> m_result;
    std::shared_ptr<detail::ServicesCore> m_services;
};

} // namespace wmi
