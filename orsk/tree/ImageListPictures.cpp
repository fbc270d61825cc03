/*
 * Draws the pictures of the shared list as vector shapes, one function per picture. The caller
 * hands in a painter already scaled from the 16 x 16 canvas to the wanted pixel size, so the
 * coordinates here hold for every size. The painter is the only shared state: the helpers set the
 * pen and brush they need and leave them set, so a step that follows a helper must choose its own.
 * Later shapes cover earlier ones, which makes the order of drawing part of each picture.
 */
#include "orsk/tree/ImageListPictures.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QtMath>

// Every picture draws on a 16 x 16 canvas; pixel centres lie at .5, so 1-unit lines sit on them.
namespace orsk::pictures {

namespace {

// Each Edge colour is the darker outline that goes with the fill of the same name.
const QColor kBlue(0x2f, 0x6f, 0xd0);
const QColor kBlueEdge(0x1a, 0x48, 0x94);
const QColor kRed(0xd9, 0x30, 0x30);
const QColor kRedEdge(0x8f, 0x18, 0x18);
const QColor kGreen(0x2e, 0xa0, 0x43);
const QColor kGreenEdge(0x1b, 0x6b, 0x2a);
const QColor kGrey(0x8a, 0x8f, 0x96);
const QColor kDark(0x3a, 0x3f, 0x45);

// A vertical gradient from a lighter tone at the top of r to the base colour at its bottom; 140
// means 1.4 times as bright. Beyond r the end colours simply continue, so r should span the shape,
// or the whole canvas when several shapes are to share one light.
QLinearGradient shade(const QRectF &r, const QColor &base, int lighter = 140)
{
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, base.lighter(lighter));
    g.setColorAt(1, base);
    return g;
}

// The round badge under many of the signs. The ellipse runs from 0.75 to 15.25 and its pen adds
// half a unit on each side, so the edge ends at 0.25 and 15.75, inside the canvas.
void disc(QPainter &p, const QColor &fill, const QColor &edge)
{
    const QRectF r(0.75, 0.75, 14.5, 14.5);
    p.setPen(QPen(edge, 1));
    p.setBrush(shade(r, fill));
    p.drawEllipse(r);
}

// The pen straddles the path, so the shape grows by half of width on every side. With pen and fill
// in the same colour this is a way to round the corners of a sign.
void outlined(QPainter &p, const QPainterPath &path, const QBrush &fill, const QColor &edge, qreal width = 1)
{
    p.setPen(QPen(edge, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(fill);
    p.drawPath(path);
}

// A stroke with a darker rim, for signs that stand on their own.
void rimmedStroke(QPainter &p, const QPainterPath &path, const QColor &color, const QColor &rim, qreal width)
{
    // Without this an open path, such as a check mark, would be filled with whatever brush was set
    // before.
    p.setBrush(Qt::NoBrush);
    // The wider rim goes first and the colour covers its middle, which leaves 0.7 units of rim on
    // each side.
    p.setPen(QPen(rim, width + 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(path);
    p.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(path);
}

// Angles run counter-clockwise from three o'clock, as in QPainterPath's arcs. y is subtracted
// because it grows downwards: radius 4 at 90 degrees around (8, 8) gives (8, 4), the top.
QPointF onCircle(QPointF centre, qreal radius, qreal degrees)
{
    const qreal a = qDegreesToRadians(degrees);
    return {centre.x() + radius * qCos(a), centre.y() - radius * qSin(a)};
}

// An arc from `from` to `to` degrees (counter-clockwise when to > from) ending in an arrow head.
void arcArrow(QPainter &p, QPointF centre, qreal radius, qreal from, qreal to, const QColor &color, qreal width)
{
    const QRectF box(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    QPainterPath arc;
    // Starts the path on the arc itself; arcTo() alone would first draw a line from the origin.
    arc.arcMoveTo(box, from);
    arc.arcTo(box, from, to - from);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(color, width, Qt::SolidLine, Qt::FlatCap));
    p.drawPath(arc);

    const qreal a = qDegreesToRadians(to);
    const qreal sense = to > from ? 1 : -1;
    // The direction of travel at the end of the arc, in canvas coordinates. Counter-clockwise at
    // 90 degrees gives (-1, 0), to the left; sense turns it round for a clockwise arc.
    const QPointF tangent(-qSin(a) * sense, -qCos(a) * sense);
    const QPointF radial(qCos(a), -qSin(a));
    const QPointF end = onCircle(centre, radius, to);
    const qreal half = width * 1.35;
    QPolygonF head;
    // The base of the head lies across the end of the arc and the tip goes 1.5 widths beyond it,
    // so the arrow reaches further than `to`. Callers must leave a gap for it: at width 2.1 the
    // head is 3.15 long.
    head << end + radial * half << end + tangent * (width * 1.5) << end - radial * half;
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPolygon(head);
}

void whiteBar(QPainter &p, const QRectF &r)
{
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(r, 0.6, 0.6);
}

// Slots and lamp sit at fixed distances from the top and bottom edges, so a box may have any
// height that keeps them apart. For a box at (0.5, 3.5) of 5 x 11.5 the slots lie at y 6 and 8,
// from x 2 to 4, and the lamp at (3, 13).
void serverBox(QPainter &p, const QRectF &r, const QColor &body)
{
    p.setPen(QPen(QColor(0x45, 0x4a, 0x52), 1));
    p.setBrush(shade(r, body, 125));
    p.drawRoundedRect(r, 1, 1);
    p.setPen(QPen(QColor(0x45, 0x4a, 0x52), 1));
    const qreal left = r.left() + 1.5;
    const qreal right = r.right() - 1.5;
    for (qreal y : {r.top() + 2.5, r.top() + 4.5})
        p.drawLine(QPointF(left, y), QPointF(right, y));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x3c, 0xd0, 0x4e));
    p.drawEllipse(QPointF(r.center().x(), r.bottom() - 2), 0.9, 0.9);
}

void plug(QPainter &p, const QColor &body, const QColor &edge, qreal gap)
{
    // The cable ends, the plug with its pins on the left, the socket on the right.
    const qreal shift = gap / 2;
    p.setPen(QPen(kDark, 1.6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(0.8, 8), QPointF(3 - shift, 8));
    p.drawLine(QPointF(13 + shift, 8), QPointF(15.2, 8));
    p.setPen(QPen(edge, 1));
    p.setBrush(body);
    p.drawRoundedRect(QRectF(2.5 - shift, 4.5, 4.5, 7), 1.2, 1.2);
    p.setBrush(edge);
    p.setPen(Qt::NoPen);
    p.drawRect(QRectF(7 - shift, 5.8, 2.2, 1.2));
    p.drawRect(QRectF(7 - shift, 9, 2.2, 1.2));
    // The socket is drawn after the pins so that it covers their tips when the plug is joined.
    p.setPen(QPen(edge, 1));
    p.setBrush(body);
    p.drawRoundedRect(QRectF(8.5 + shift, 4, 5, 8), 1.2, 1.2);
}

// The hand without its cuff, thumb pointing up; the quadratic curves round the thumb tip and the
// fist. It starts at x 5 because thumb() puts the cuff from 1 to 4.2.
QPainterPath thumbPath()
{
    QPainterPath hand;
    hand.moveTo(5, 7.4);
    hand.lineTo(6.6, 5.2);
    hand.lineTo(7.2, 2.2);
    hand.quadTo(7.4, 1, 8.6, 1.3);
    hand.quadTo(9.8, 1.8, 9.4, 3.8);
    hand.lineTo(8.9, 6.2);
    hand.lineTo(13.2, 6.2);
    hand.quadTo(14.6, 6.3, 14.4, 7.8);
    hand.lineTo(13.8, 13.6);
    hand.quadTo(13.6, 14.7, 12.4, 14.7);
    hand.lineTo(5, 14.7);
    hand.closeSubpath();
    return hand;
}

void thumb(QPainter &p, const QColor &fill, const QColor &edge)
{
    p.setPen(QPen(edge, 1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(shade(QRectF(0, 1, 16, 14), fill, 135));
    p.drawRoundedRect(QRectF(1, 7, 3.2, 8), 0.8, 0.8);   // the cuff
    p.drawPath(thumbPath());
    // Three short creases divide the fist into fingers; they use the outline's pen, which is still
    // set.
    for (qreal y : {8.8, 10.8, 12.8})
        p.drawLine(QPointF(10.8, y), QPointF(13.9, y));
}

}

// The bars lie 0.9 units to either side of x 8, so a change to one needs the mirrored change to
// the other.
void pause(QPainter &p)
{
    disc(p, kBlue, kBlueEdge);
    whiteBar(p, QRectF(4.9, 4.3, 2.2, 7.4));
    whiteBar(p, QRectF(8.9, 4.3, 2.2, 7.4));
}

// The triangle stands right of the middle on purpose of balance: the mean of its corners is x 7.9,
// close to the disc's centre, while its bounding box is centred on 8.9. The white pen adds 0.4 all
// round.
void play(QPainter &p)
{
    disc(p, kBlue, kBlueEdge);
    QPainterPath triangle;
    triangle.moveTo(6, 4.2);
    triangle.lineTo(11.8, 8);
    triangle.lineTo(6, 11.8);
    triangle.closeSubpath();
    outlined(p, triangle, Qt::white, Qt::white, 0.8);
}

// The tip at 6.6 grows by half the 0.8 pen to 6.2, just where the bar ends, so the two meet
// without overlapping.
void reset(QPainter &p)
{
    disc(p, kBlue, kBlueEdge);
    whiteBar(p, QRectF(4.3, 4.5, 1.9, 7));
    QPainterPath triangle;
    triangle.moveTo(11.6, 4.5);
    triangle.lineTo(11.6, 11.5);
    triangle.lineTo(6.6, 8);
    triangle.closeSubpath();
    outlined(p, triangle, Qt::white, Qt::white, 0.8);
}

// The body has three rounded corners and a cut one at the top right. The parts after it are
// painted on top, from the shutter to the label.
void floppy(QPainter &p)
{
    QPainterPath body;
    body.moveTo(1.5, 2.5);
    body.quadTo(1.5, 1.5, 2.5, 1.5);
    body.lineTo(12.5, 1.5);
    body.lineTo(14.5, 3.5);
    body.lineTo(14.5, 13.5);
    body.quadTo(14.5, 14.5, 13.5, 14.5);
    body.lineTo(2.5, 14.5);
    body.quadTo(1.5, 14.5, 1.5, 13.5);
    body.closeSubpath();
    outlined(p, body, shade(QRectF(1.5, 1.5, 13, 13), QColor(0x3b, 0x5f, 0xa8), 130), QColor(0x1d, 0x34, 0x66));
    // The metal shutter with its window, the white label with two lines.
    p.setPen(QPen(QColor(0x6b, 0x71, 0x78), 0.8));
    p.setBrush(QColor(0xd0, 0xd4, 0xda));
    p.drawRect(QRectF(4.5, 1.5, 6.5, 4.5));
    p.setPen(Qt::NoPen);
    // The body's own base colour makes this rectangle look like a hole through the shutter.
    p.setBrush(QColor(0x3b, 0x5f, 0xa8));
    p.drawRect(QRectF(8.3, 2.4, 1.6, 2.7));
    p.setPen(QPen(QColor(0x1d, 0x34, 0x66), 0.8));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(3.5, 8.5, 9, 6));
    p.setPen(QPen(QColor(0x9a, 0x9e, 0xa5), 0.8));
    p.drawLine(QPointF(4.8, 10.5), QPointF(11.2, 10.5));
    p.drawLine(QPointF(4.8, 12.5), QPointF(11.2, 12.5));
}

void error(QPainter &p)
{
    disc(p, kRed, kRedEdge);
    p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(5.2, 5.2), QPointF(10.8, 10.8));
    p.drawLine(QPointF(10.8, 5.2), QPointF(5.2, 10.8));
}

void powerOff(QPainter &p)
{
    disc(p, kRed, kRedEdge);
    const QRectF ring(4.1, 4.6, 7.8, 7.8);
    QPainterPath arc;
    arc.arcMoveTo(ring, 60);
    arc.arcTo(ring, 60, 300);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(arc);
    p.drawLine(QPointF(8, 3.4), QPointF(8, 8.2));
}

void gear(QPainter &p)
{
    const QPointF c(8, 8);
    const int teeth = 8;
    QPainterPath wheel;
    // One tooth every 45 degrees: up from radius 5.2 to 7.3 over 6 degrees, across 20, and down
    // again. The first tooth ends at 16 degrees and the next begins at 29; the line between them
    // forms the root.
    for (int i = 0; i < teeth; ++i) {
        const qreal base = 360.0 / teeth * i;
        const QPointF points[] = {onCircle(c, 5.2, base - 16), onCircle(c, 7.3, base - 10),
                                  onCircle(c, 7.3, base + 10), onCircle(c, 5.2, base + 16)};
        if (i == 0)
            wheel.moveTo(points[0]);
        else
            wheel.lineTo(points[0]);
        for (int k = 1; k < 4; ++k)
            wheel.lineTo(points[k]);
    }
    wheel.closeSubpath();
    wheel.addEllipse(c, 2.3, 2.3);
    // With this rule the inner circle becomes a hole that shows the background, and the outline
    // follows it too.
    wheel.setFillRule(Qt::OddEvenFill);
    outlined(p, wheel, shade(QRectF(0, 0, 16, 16), QColor(0x78, 0x7e, 0x86), 150), QColor(0x46, 0x4b, 0x52), 0.9);
}

void stopwatch(QPainter &p)
{
    const QPointF c(8, 9.3);
    p.setPen(Qt::NoPen);
    p.setBrush(kDark);
    p.drawRoundedRect(QRectF(6.3, 0.6, 3.4, 1.8), 0.5, 0.5);   // the crown
    p.drawRect(QRectF(7.3, 2.2, 1.4, 1.4));
    // The button is drawn upright around the origin and turned 45 degrees clockwise about the
    // face's centre, to the upper right. restore() must follow before the face, whose coordinates
    // are canvas ones.
    p.save();
    p.translate(c);
    p.rotate(45);
    p.drawRoundedRect(QRectF(-0.8, -7.6, 1.6, 1.8), 0.4, 0.4);   // the side button
    p.restore();
    // The face comes after crown and button and hides their lower ends.
    p.setPen(QPen(kDark, 1.3));
    p.setBrush(Qt::white);
    p.drawEllipse(c, 5.9, 5.9);
    p.setPen(QPen(kGrey, 0.9));
    for (int i = 0; i < 4; ++i)
        p.drawLine(onCircle(c, 4.9, 90 * i), onCircle(c, 3.9, 90 * i));
    p.setPen(QPen(kRed, 1.3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(c, onCircle(c, 4.2, 50));
    // The hub goes last, over the start of the hand.
    p.setPen(Qt::NoPen);
    p.setBrush(kDark);
    p.drawEllipse(c, 0.9, 0.9);
}

// The arc sweeps 280 degrees, from 120 round to 400, which is 40; the 80 degrees left open give
// the arrow head its room.
void reboot(QPainter &p)
{
    disc(p, kGreen, kGreenEdge);
    arcArrow(p, QPointF(8, 8), 4, 120, 400, Qt::white, 1.7);
}

void plugsJoined(QPainter &p)
{
    plug(p, kGreen, kGreenEdge, 0);
}

void serverTower(QPainter &p)
{
    serverBox(p, QRectF(4, 0.5, 8, 15), QColor(0xb4, 0xb9, 0xc0));
    p.setPen(QPen(QColor(0x6b, 0x71, 0x78), 0.8));
    // These rows fall between the slots at y 3 and 5 and the lamp at 13.5 that serverBox() has
    // drawn.
    for (qreal y : {8.0, 9.5, 11.0})
        p.drawLine(QPointF(6, y), QPointF(10, y));
}

// The same plug as in plugsJoined(), in grey and pulled apart, so a change to plug() alters both.
void plugsApart(QPainter &p)
{
    plug(p, QColor(0xa8, 0xac, 0xb2), QColor(0x5f, 0x64, 0x6b), 3);
}

void info(QPainter &p)
{
    disc(p, kBlue, kBlueEdge);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(8, 4.5), 1.25, 1.25);
    p.drawRoundedRect(QRectF(6.95, 6.6, 2.1, 5.6), 0.6, 0.6);
}

void warning(QPainter &p)
{
    QPainterPath triangle;
    triangle.moveTo(8, 1.2);
    triangle.lineTo(15, 14.4);
    triangle.lineTo(1, 14.4);
    triangle.closeSubpath();
    outlined(p, triangle, shade(QRectF(1, 1, 14, 14), QColor(0xf2, 0xb8, 0x00), 125), QColor(0x8a, 0x64, 0x00));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x20, 0x20, 0x20));
    p.drawRoundedRect(QRectF(7.1, 5, 1.8, 5.4), 0.6, 0.6);
    p.drawEllipse(QPointF(8, 12.2), 1, 1);
}

void add(QPainter &p)
{
    QPainterPath cross;
    cross.addRoundedRect(QRectF(1.8, 6.1, 12.4, 3.8), 0.8, 0.8);
    cross.addRoundedRect(QRectF(6.1, 1.8, 3.8, 12.4), 0.8, 0.8);
    // Merges the two bars into one outline. Left as two, their edges would cross in the middle,
    // and the default odd-even fill would leave the shared square empty.
    cross = cross.simplified();
    outlined(p, cross, shade(QRectF(1.8, 1.8, 12.4, 12.4), kGreen), kGreenEdge);
}

void lightning(QPainter &p)
{
    QPainterPath bolt;
    bolt.moveTo(9.8, 0.8);
    bolt.lineTo(3.6, 8.9);
    bolt.lineTo(7.4, 8.9);
    bolt.lineTo(5.6, 15.2);
    bolt.lineTo(12.6, 6.4);
    bolt.lineTo(8.8, 6.4);
    bolt.lineTo(11.9, 0.8);
    bolt.closeSubpath();
    outlined(p, bolt, shade(QRectF(3, 1, 10, 14), QColor(0xf5, 0xa6, 0x00), 135), QColor(0x9a, 0x5c, 0x00), 0.9);
}

void infoBubble(QPainter &p)
{
    QPainterPath bubble;
    bubble.addRoundedRect(QRectF(1, 1.2, 14, 10.4), 3, 3);
    QPainterPath tail;
    tail.moveTo(4, 10.6);
    tail.lineTo(3.2, 15);
    tail.lineTo(8, 10.6);
    tail.closeSubpath();
    // The tail starts at y 10.6, one unit above the bubble's lower edge at 11.6; the overlap lets
    // united() give a single outline with no seam.
    bubble = bubble.united(tail);
    outlined(p, bubble, Qt::white, kBlue, 1.2);
    p.setPen(Qt::NoPen);
    p.setBrush(kBlue);
    p.drawEllipse(QPointF(8, 3.9), 1.05, 1.05);
    p.drawRoundedRect(QRectF(7.1, 5.5, 1.8, 4.4), 0.5, 0.5);
}

void monitor(QPainter &p)
{
    p.setPen(QPen(QColor(0x2b, 0x2f, 0x35), 1));
    p.setBrush(QColor(0x4a, 0x4f, 0x57));
    p.drawRoundedRect(QRectF(0.5, 1.5, 15, 10.5), 1.2, 1.2);
    const QRectF screen(2, 3, 12, 7.5);
    p.setPen(Qt::NoPen);
    p.setBrush(shade(screen, QColor(0x1f, 0x5f, 0xc8), 170));
    p.drawRect(screen);
    // A window on the remote screen.
    p.setBrush(QColor(255, 255, 255, 210));
    p.drawRect(QRectF(4, 4.5, 5.5, 4));
    p.setBrush(QColor(0x6b, 0x71, 0x78));
    QPolygonF stand;
    stand << QPointF(6.3, 12) << QPointF(9.7, 12) << QPointF(10.8, 14.8) << QPointF(5.2, 14.8);
    p.drawPolygon(stand);
}

void settings(QPainter &p)
{
    p.setPen(QPen(kDark, 1.2, Qt::SolidLine, Qt::RoundCap));
    // rows and knobs go together by index: the first knob is centred at (10.5, 3.5) and covers x
    // 8.9 to 12.1. The grooves are drawn first so that the knobs lie over them.
    const qreal rows[] = {3.5, 8, 12.5};
    const qreal knobs[] = {10.5, 5, 8.5};
    for (qreal y : rows)
        p.drawLine(QPointF(1.5, y), QPointF(14.5, y));
    p.setPen(QPen(kBlueEdge, 0.9));
    p.setBrush(shade(QRectF(0, 0, 16, 16), kBlue, 150));
    for (int i = 0; i < 3; ++i)
        p.drawRoundedRect(QRectF(knobs[i] - 1.6, rows[i] - 2.2, 3.2, 4.4), 0.8, 0.8);
}

// Both strokes are in one path, so the whole rim is laid down before any colour. Drawn one after
// the other, the second stroke's rim would cut across the first.
void close(QPainter &p)
{
    QPainterPath cross;
    cross.moveTo(3.6, 3.6);
    cross.lineTo(12.4, 12.4);
    cross.moveTo(12.4, 3.6);
    cross.lineTo(3.6, 12.4);
    rimmedStroke(p, cross, kRed, kRedEdge, 2.6);
}

void fullScreen(QPainter &p)
{
    p.setPen(QPen(kBlueEdge, 0.9));
    p.setBrush(QColor(0xcf, 0xe2, 0xff));
    p.drawRect(QRectF(5.5, 5.5, 5, 5));
    QPainterPath corners;
    // Each corner is its own open piece of two 4-unit arms. The square caps lengthen each arm by
    // half the pen, 0.9, and the mitre join keeps the corners sharp.
    const qreal lo = 1.5, hi = 14.5, arm = 4;
    corners.moveTo(lo, lo + arm);
    corners.lineTo(lo, lo);
    corners.lineTo(lo + arm, lo);
    corners.moveTo(hi - arm, lo);
    corners.lineTo(hi, lo);
    corners.lineTo(hi, lo + arm);
    corners.moveTo(hi, hi - arm);
    corners.lineTo(hi, hi);
    corners.lineTo(hi - arm, hi);
    corners.moveTo(lo + arm, hi);
    corners.lineTo(lo, hi);
    corners.lineTo(lo, hi - arm);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(kDark, 1.8, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.drawPath(corners);
}

void search(QPainter &p)
{
    // The handle is drawn before the lens, which covers its inner round end.
    p.setPen(QPen(QColor(0x6b, 0x4a, 0x2a), 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(10.2, 10.2), QPointF(14, 14));
    const QPointF c(6.5, 6.5);
    // Moving the gradient's centre up and left of the lens puts the highlight there.
    QRadialGradient glass(c - QPointF(1.5, 1.5), 5);
    glass.setColorAt(0, Qt::white);
    glass.setColorAt(1, QColor(0xa8, 0xcf, 0xf5));
    p.setPen(QPen(kDark, 1.7));
    p.setBrush(glass);
    p.drawEllipse(c, 4.7, 4.7);
}

void management(QPainter &p)
{
    p.setPen(QPen(QColor(0x4a, 0x4f, 0x57), 1));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(0.5, 1.5, 15, 13));
    p.setPen(Qt::NoPen);
    p.setBrush(kBlue);
    p.drawRect(QRectF(1, 2, 14, 2.5));
    // A small tree: a root and two children.
    p.setPen(QPen(kGrey, 0.8));
    // The connecting lines come before the boxes; each branch ends at x 5.5, where its child's box
    // begins, at the middle of that box's height.
    p.drawLine(QPointF(3.5, 8), QPointF(3.5, 12.5));
    p.drawLine(QPointF(3.5, 10), QPointF(5.5, 10));
    p.drawLine(QPointF(3.5, 12.5), QPointF(5.5, 12.5));
    p.setPen(QPen(kDark, 1));
    p.drawLine(QPointF(6, 6.5), QPointF(13.5, 6.5));
    p.drawLine(QPointF(8, 10), QPointF(13.5, 10));
    p.drawLine(QPointF(8, 12.5), QPointF(13.5, 12.5));
    p.setPen(Qt::NoPen);
    p.setBrush(kGreen);
    p.drawRect(QRectF(2.5, 5.5, 2, 2));
    p.setBrush(kBlue);
    p.drawRect(QRectF(5.5, 9, 2, 2));
    p.drawRect(QRectF(5.5, 11.5, 2, 2));
}

void suspend(QPainter &p)
{
    disc(p, kBlue, kBlueEdge);
    QPainterPath moon;
    moon.addEllipse(QPointF(7.4, 8.3), 4.6, 4.6);
    QPainterPath bite;
    bite.addEllipse(QPointF(10.2, 6.1), 4, 4);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    // The crescent is cut out as a path. Painting the bite in one blue over the moon would show,
    // because the disc beneath is a gradient.
    p.drawPath(moon.subtracted(bite));
}

void apply(QPainter &p)
{
    QPainterPath check;
    check.moveTo(2.6, 8.6);
    check.lineTo(6.3, 12.2);
    check.lineTo(13.4, 3.6);
    rimmedStroke(p, check, QColor(0x35, 0xb0, 0x4b), kGreenEdge, 2.6);
}

void remove(QPainter &p)
{
    // The same rectangle as the horizontal bar in add(), so the two signs match in size and place.
    QPainterPath bar;
    bar.addRoundedRect(QRectF(1.8, 6.1, 12.4, 3.8), 0.8, 0.8);
    outlined(p, bar, shade(QRectF(1.8, 6.1, 12.4, 3.8), kRed), kRedEdge);
}

// Two arcs of 140 degrees, each the other turned by half a circle. The 40-degree gaps hold the
// heads, which take up about 31 degrees each.
void refresh(QPainter &p)
{
    arcArrow(p, QPointF(8, 8), 5.2, 20, 160, kBlue, 2.1);
    arcArrow(p, QPointF(8, 8), 5.2, 200, 340, kBlue, 2.1);
}

void camera(QPainter &p)
{
    p.setPen(QPen(QColor(0x2b, 0x2f, 0x35), 1));
    p.setBrush(shade(QRectF(1, 4, 14, 10), QColor(0x4a, 0x4f, 0x57), 150));
    // The hump reaches down to y 5.5 and the body, drawn next, starts at 4.5 and hides its lower
    // edge.
    p.drawRoundedRect(QRectF(4.5, 2.5, 5, 3), 0.8, 0.8);
    p.drawRoundedRect(QRectF(1, 4.5, 14, 10), 1.5, 1.5);
    p.setPen(QPen(QColor(0xd6, 0xd9, 0xde), 1.1));
    p.setBrush(QColor(0x6f, 0xa8, 0xf0));
    p.drawEllipse(QPointF(8, 9.5), 3.3, 3.3);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x17, 0x2b, 0x4d));
    p.drawEllipse(QPointF(8, 9.5), 1.4, 1.4);
    p.setBrush(Qt::white);
    p.drawRect(QRectF(11.6, 6, 2, 1.3));
}

void opticalDisc(QPainter &p)
{
    const QPointF c(8, 8);
    QPainterPath ring;
    ring.addEllipse(c, 7.2, 7.2);
    ring.addEllipse(c, 1.5, 1.5);
    ring.setFillRule(Qt::OddEvenFill);
    QConicalGradient shine(c, 30);
    shine.setColorAt(0.0, QColor(0xe8, 0xea, 0xee));
    shine.setColorAt(0.15, QColor(0xb8, 0xd8, 0xff));
    shine.setColorAt(0.3, QColor(0xf4, 0xe0, 0xff));
    shine.setColorAt(0.5, QColor(0xc4, 0xc8, 0xce));
    shine.setColorAt(0.65, QColor(0xff, 0xf2, 0xc0));
    shine.setColorAt(0.8, QColor(0xc8, 0xf0, 0xd8));
    // The same colour as at 0.0, so the sweep closes without a visible seam at its starting angle
    // of 30 degrees.
    shine.setColorAt(1.0, QColor(0xe8, 0xea, 0xee));
    outlined(p, ring, shine, QColor(0x7a, 0x80, 0x88), 0.9);
    p.setPen(QPen(QColor(0x9a, 0x9e, 0xa5), 0.8));
    // Clears the shine brush that outlined() left set; otherwise this inner circle would be filled
    // and the hole covered.
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, 3, 3);
}

void eject(QPainter &p)
{
    QPainterPath shape;
    shape.moveTo(8, 2.2);
    shape.lineTo(14, 9);
    shape.lineTo(2, 9);
    shape.closeSubpath();
    shape.addRoundedRect(QRectF(2, 10.8, 12, 2.8), 0.6, 0.6);
    // Triangle and bar share one path, so a single gradient runs through both; they do not
    // overlap, and the fill rule leaves both solid.
    outlined(p, shape, shade(QRectF(2, 2, 12, 12), kDark, 180), QColor(0x20, 0x22, 0x26), 0.8);
}

// drawPicture() makes its pixmap transparent before it calls this, so drawing nothing still gives
// a full-sized picture, while an index without a row gives a null icon.
void empty(QPainter &)
{
}

void greenDot(QPainter &p)
{
    const QPointF c(8, 8);
    QRadialGradient g(c - QPointF(1, 1), 4);
    g.setColorAt(0, QColor(0x8c, 0xf0, 0x96));
    g.setColorAt(1, QColor(0x1f, 0x9a, 0x30));
    p.setPen(QPen(QColor(0x15, 0x6a, 0x22), 0.8));
    p.setBrush(g);
    p.drawEllipse(c, 3.6, 3.6);
}

void cluster(QPainter &p)
{
    const QColor body(0xa9, 0xc3, 0xe6);
    serverBox(p, QRectF(0.5, 3.5, 5, 11.5), body);
    serverBox(p, QRectF(10.5, 3.5, 5, 11.5), body);
    // Drawn last, the middle box overlaps its neighbours by 0.7 units on each side and so stands
    // in front; the slightly darker body sets it off.
    serverBox(p, QRectF(4.8, 0.5, 6.4, 15), body.darker(105));
}

void thumbUp(QPainter &p)
{
    thumb(p, QColor(0x2e, 0xa8, 0x45), kGreenEdge);
}

void thumbDown(QPainter &p)
{
    p.save();
    // Together these map y to 16 - y, so the thumb's tip near 1.3 lands near 14.7. The order
    // matters: scaling first would move the hand off the canvas. The gradient is mirrored too,
    // with its light end at the bottom.
    p.translate(0, 16);
    p.scale(1, -1);
    thumb(p, kRed, kRedEdge);
    p.restore();
}

void question(QPainter &p)
{
    const QRectF top(4.4, 1.6, 7.2, 7.2);
    QPainterPath mark;
    mark.arcMoveTo(top, 165);
    // Clockwise from the left at 165 degrees, over the top to -70, at about (9.2, 8.6); the line
    // then leads back to the middle above the dot.
    mark.arcTo(top, 165, -235);
    mark.lineTo(8, 10.4);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(kBlue, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(mark);
    p.setPen(Qt::NoPen);
    p.setBrush(kBlue);
    p.drawEllipse(QPointF(8, 13.6), 1.5, 1.5);
}

}
