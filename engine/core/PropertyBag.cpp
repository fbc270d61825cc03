#include "engine/core/PropertyBag.h"

QString TPropertyBag::Strings(int Index) const
{
    if (Index < 0 || Index >= Count())
        throw EStringListError(Index);
    return m_items[size_t(Index)].first;
}

const TVariantObj &TPropertyBag::Objects(int Index) const
{
    if (Index < 0 || Index >= Count())
        throw EStringListError(Index);
    return m_items[size_t(Index)].second;
}

int TPropertyBag::AddObject(const QString &S, const TVariantObj &AObject)
{
    m_items.emplace_back(S, AObject);
    return Count() - 1;
}

int TPropertyBag::IndexOf(const QString &S) const
{
    for (int i = 0; i < Count(); ++i)
        if (m_items[size_t(i)].first.compare(S, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

void TPropertyBag::Delete(int Index)
{
    if (Index < 0 || Index >= Count())
        throw EStringListError(Index);
    m_items.erase(m_items.begin() + Index);
}

QVariant IntArrayToVarArray(const QList<qint32> &AValues)
{
    QVariantList elements;
    elements.reserve(AValues.size());
    for (qint32 value : AValues)
        elements.append(QVariant::fromValue<qint32>(value));
    return QVariant(elements);
}

QVariant VariantArrayToVarArray(const QVariantList &AValues)
{
    return QVariant(AValues);
}
