#pragma once
// The property bag in which callers hand values to write to the workers: WMI property names in
// order, each with its TVariantObj value, and the two routines that build array values.
//
// A bag is a value: a blocking operation gives its worker a copy, so the caller may free its own
// bag as soon as the operation has returned, also when the worker goes on after a time-out.
#include "engine/core/EngineTypes.h"

#include <QList>
#include <QString>
#include <QVariant>

#include <utility>
#include <vector>

class TPropertyBag {
public:
    int Count() const { return int(m_items.size()); }
    // EStringListError outside the bag.
    QString Strings(int Index) const;
    const TVariantObj &Objects(int Index) const;
    // Appends the name with its value; answers its index.
    int AddObject(const QString &S, const TVariantObj &AObject);
    int Add(const QString &S, const QVariant &AValue) { return AddObject(S, TVariantObj(AValue)); }
    // The first entry of that name (case-insensitive, as a string list finds it), or -1.
    int IndexOf(const QString &S) const;
    // EStringListError outside the bag.
    void Delete(int Index);

private:
    std::vector<std::pair<QString, TVariantObj>> m_items;
};

// One-dimensional arrays, lower bound 0, whose elements are variants: the integers each as a
// 32-bit signed integer, or the given variants copied. An empty input gives an array without
// elements.
QVariant IntArrayToVarArray(const QList<qint32> &AValues);
QVariant VariantArrayToVarArray(const QVariantList &AValues);
