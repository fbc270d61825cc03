/*
 * Draws the pictures of the inventory tree at 16 by 16 pixels and checks that each can be seen and
 * that no two are alike, since the user tells states apart by them. The table of indices and roles
 * drives that check, and its role names appear only in failure texts. A further case covers the
 * transparent picture and the indices outside the list. A disabled case draws the whole list into
 * one sheet for viewing and compares nothing.
 */
#include "orsk/tree/ImageList.h"
#include "orsk/tree/ImageListPictures.h"

#include <QImage>
#include <QPainter>
#include <QPixmap>

#include <gtest/gtest.h>

#include <map>

namespace {

// The indices the tree draws, with the role each stands for.
const std::map<int, const char *> kTreeImages = {
    {0, "paused"},           {1, "running"},         {3, "saved"},          {4, "failed"},
    {6, "other state"},      {7, "pending"},         {12, "connected"},     {13, "host"},
    {16, "not connected"},   {17, "unknown"},        {18, "no Hyper-V"},    {20, "connecting"},
    {21, "state 7 or 8"},    {32, "state 10 or 11"}, {40, "clustered"},     {41, "cluster"},
    {42, "online"},          {43, "offline"},        {44, "other resource state"},
};

// One fixed pixel format makes the images comparable and gives qAlpha a real alpha value to read.
QImage image16(int index)
{
    return orsk::imageListIcon(index).pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
}

// A pixel counts as soon as it isn't fully transparent; its colour doesn't matter.
bool anyPixelShows(const QImage &image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) != 0)
                return true;
    return false;
}

}

TEST(ImageList, EveryPictureOfTheTreeIsDrawnAt16PixelsAndTellsItsRoleApart)
{
    std::map<int, QImage> drawn;
    for (const auto &[index, role] : kTreeImages) {
        const QIcon icon = orsk::imageListIcon(index);
        // Fatal, because a missing icon would give an empty image and make the comparisons below
        // meaningless.
        ASSERT_FALSE(icon.isNull()) << index << " " << role;
        const QImage image = image16(index);
        EXPECT_EQ(image.size(), QSize(16, 16)) << index << " " << role;
        EXPECT_TRUE(anyPixelShows(image)) << index << " " << role;
        drawn[index] = image;
    }
    // Starting b just after a takes each pair once and never an image with itself: 19 pictures
    // make 171 pairs.
    for (auto a = drawn.begin(); a != drawn.end(); ++a)
        for (auto b = std::next(a); b != drawn.end(); ++b)
            EXPECT_NE(a->second, b->second) << kTreeImages.at(a->first) << " and " << kTreeImages.at(b->first);
}

TEST(ImageList, TheEmptyStateImageIsTransparentAndOutsideTheListIsNothing)
{
    // Picture 39 is a real icon with nothing visible on it, unlike an index outside the list,
    // which gives a null icon.
    const QIcon emptyState = orsk::imageListIcon(39);
    ASSERT_FALSE(emptyState.isNull());
    const QImage image = image16(39);
    EXPECT_EQ(image.size(), QSize(16, 16));
    EXPECT_FALSE(anyPixelShows(image));

    // One below the list, the first index past its end, and one far beyond.
    for (int index : {-1, orsk::ImageListCount, 1000})
        EXPECT_TRUE(orsk::imageListIcon(index).isNull()) << index;
}

// Not a check: writes every picture of the list enlarged into one sheet, to look at them
// (--gtest_also_run_disabled_tests; VANTRIX_IMAGELIST_SHEET names the file).
TEST(ImageList, DISABLED_Sheet)
{
    const int cell = 80, big = 64, columns = 9;
    // Rounds up, so a last row that is only partly filled still gets its place: 10 pictures would
    // need (10 + 8) / 9 = 2 rows.
    const int rows = (orsk::ImageListCount + columns - 1) / columns;
    QImage sheet(columns * cell, rows * cell, QImage::Format_ARGB32);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    for (int index = 0; index < orsk::ImageListCount; ++index) {
        // Index 10, for example, falls in column 1 of row 1, at (80, 80).
        const QPoint at((index % columns) * cell, (index / columns) * cell);
        painter.setPen(QColor(0xdd, 0xdd, 0xdd));
        painter.drawRect(QRect(at, QSize(cell - 1, cell - 1)));
        painter.setPen(Qt::black);
        painter.drawText(at + QPoint(3, 12), QString::number(index));
        // An index without a picture keeps its frame and number, so gaps in the list show up on
        // the sheet.
        for (const orsk::ImageListPicture &picture : orsk::imageListPictures())
            if (picture.index == index) {
                painter.drawPixmap(at + QPoint(12, 14), orsk::drawPicture(picture.paint, big));
                painter.drawPixmap(at + QPoint(cell - 18, 2), orsk::imageListIcon(index).pixmap(16, 16));
            }
    }
    // The painter has to be finished before the image under it is saved.
    painter.end();
    const QByteArray path = qgetenv("VANTRIX_IMAGELIST_SHEET");
    ASSERT_TRUE(sheet.save(path.isEmpty() ? QStringLiteral("/tmp/imagelist.png") : QString::fromLocal8Bit(path)));
}
