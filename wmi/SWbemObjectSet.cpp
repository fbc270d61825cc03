#include "wmi/SWbemObjectSet.h"

#include "wmi/WbemCore.h"
#include "wmi/WbemError.h"

namespace wmi {

namespace {
size_t sizeOf(const std::shared_ptr<const QueryResult> &result)
{
    return result ? result->objects.size() : 0;
}

void raiseFailure(const std::shared_ptr<const QueryResult> &result)
{
    if (result && result->failureCode)
        throw WbemError(*result->failureCode, result->failureText);
}

SWbemObject objectAt(const std::shared_ptr<const QueryResult> &result,
                     const std::shared_ptr<detail::ServicesCore> &services, int index)
{
    if (index < 0)
        throw WbemError::notFound();
    if (size_t(index) >= sizeOf(result)) {
        raiseFailure(result);
        throw WbemError::notFound();
    }
    // The object shares the answer's data (and keeps the answer) until it writes.
    std::shared_ptr<const ObjectData> data(result, &result->objects[size_t(index)]);
    return SWbemObject(std::move(data)).withServices(services);
}
} // namespace

int SWbemObjectSet::Count() const
{
    raiseFailure(m_result);
    return int(sizeOf(m_result));
}

SWbemObject SWbemObjectSet::ItemIndex(int index) const
{
    return objectAt(m_result, m_services, index);
}

SWbemObjectSet::iterator SWbemObjectSet::begin() const
{
    if (sizeOf(m_result) == 0)
        raiseFailure(m_result);
    return iterator(m_result, m_services, 0);
}

SWbemObjectSet::iterator SWbemObjectSet::end() const
{
    return iterator(m_result, m_services, sizeOf(m_result));
}

SWbemObject SWbemObjectSet::iterator::operator*() const
{
    return objectAt(m_result, m_services, int(m_index));
}

SWbemObjectSet::iterator &SWbemObjectSet::iterator::operator++()
{
    ++m_index;
    if (m_index >= sizeOf(m_result))
        raiseFailure(m_result);
    return *this;
}

} // namespace wmi
