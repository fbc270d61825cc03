// The property bag and the array values the workers write.
#include "engine/core/PropertyBag.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

TEST(PropertyBag, KeepsNamesAndValuesInOrderAndCopiesAsAValue)
{
    TPropertyBag bag;
    EXPECT_EQ(bag.Add(QStringLiteral("ElementName"), QStringLiteral("WEB")), 0);
    EXPECT_EQ(bag.AddObject(QStringLiteral("BootOrder"), TVariantObj(VariantArrayToVarArray({2, 1, 0, 3}))), 1);
    EXPECT_EQ(bag.Count(), 2);
    EXPECT_EQ(bag.Strings(1), "BootOrder");
    EXPECT_EQ(bag.Objects(0).Value, QVariant(QStringLiteral("WEB")));
    EXPECT_THROW(bag.Strings(2), EStringListError);
    EXPECT_THROW(bag.Objects(-1), std::out_of_range);

    TPropertyBag copy = bag;
    bag.Add(QStringLiteral("Notes"), QStringLiteral("later"));
    EXPECT_EQ(copy.Count(), 2);
    EXPECT_EQ(copy.Objects(1).Value.toList().size(), 4);
}

TEST(PropertyBag, ArrayRoutinesMakeZeroBasedVariantArrays)
{
    const QVariantList ints = IntArrayToVarArray({4, 100}).toList();
    ASSERT_EQ(ints.size(), 2);
    EXPECT_EQ(ints[0], QVariant(4));
    EXPECT_EQ(ints[1], QVariant(100));
    EXPECT_EQ(ints[0].metaType(), QMetaType::fromType<qint32>());
    EXPECT_EQ(IntArrayToVarArray({-2147483647 - 1}).toList()[0].toInt(), -2147483647 - 1);

    const QVariant empty = IntArrayToVarArray({});
    EXPECT_EQ(empty.metaType(), QMetaType::fromType<QVariantList>());
    EXPECT_TRUE(empty.toList().isEmpty());
    EXPECT_TRUE(VariantArrayToVarArray({}).toList().isEmpty());

    const QVariantList mixed = VariantArrayToVarArray({QStringLiteral("<INSTANCE/>"), true, 7}).toList();
    EXPECT_EQ(mixed, (QVariantList{QStringLiteral("<INSTANCE/>"), true, 7}));
}

} // namespace
