#pragma once
// The guest-screen thumbnail: which request code asks the host for which size, the drawing of the
// host's picture into a TBitmap, and the thumbnail writer of the summary refresh.
//
// The host's picture and the bitmap share one layout: 16-bit pixels, 5 bits red (high), 6 green,
// 5 blue, two bytes a pixel with the low byte first, the top row first, no padding.
//
// Threads: a machine's FThumb is an inventory record; the writer changes it under InventoryLock,
// and MachineThumbnail copies it out under the lock.
#include "engine/core/VirtualMachineItem.h"

#include <QString>
#include <QStringList>

class THyperV_Manager;
class TServerThread;

namespace wmi {
class SWbemObject;
class Value;
}

// The pixel of a bitmap with no picture: red, green and blue 128.
constexpr quint16 kNoPicturePixel = (16u << 11) | (32u << 5) | 16u;

// The request code of the component's ImageSize: 1 gives "6", 2 gives "7", any other value "5".
QString ThumbnailCodeOfImageSize(qint32 ImageSize);
// The picture size of a request code: "5" 80 x 60, "6" 160 x 120, "7" 320 x 240. False for any
// other text.
bool ThumbnailCodeSize(const QString &Code, int &Width, int &Height);

// A new size; the pixels both sizes share keep their values, new ones are black.
void SetBitmapSize(TBitmap &ABitmap, int Width, int Height);
// Every pixel the no-picture colour.
void FillBitmapNoPicture(TBitmap &ABitmap);
// Copies the host's picture (an array of bytes, each element cut to its low byte) into the bitmap,
// byte by byte from the top row. Throws std::runtime_error when the value is no array, holds too
// few elements or an element that is no number; the bytes copied before stay.
void CopyThumbnailImage(TBitmap &ABitmap, const wmi::Value &ImageData);
// The 16-bit value of one pixel; 0 outside the bitmap.
quint16 BitmapPixel(const TBitmap &ABitmap, int X, int Y);

// A copy of the machine's thumbnail, taken under the inventory lock.
TBitmap MachineThumbnail(const TVirtualMachineItem *AMachine);

// The thumbnail writer of the summary refresh. For each of the codes "5", "6" and "7" that
// RequestList holds, in this order and each on its own: the summary's ThumbnailImage is read, the
// machine's bitmap takes the code's size, and a Null picture fills it with the no-picture colour,
// any other is copied. On a polling thread (FromThread given) every code that was written raises
// OnMachineBitMapUpdated on the GUI thread, and the writer waits for the handler. A code whose
// property is missing or whose picture is no array or too short raises no event; the pixels
// written so far stay. The machine is the one AManager's collection holds with ASerial; it is found
// again under the lock before every write, and once it is gone nothing more is written, so the
// caller need not hold it (nor the lock) across the call.
void WriteMachineThumbnails(THyperV_Manager *AManager, TVirtualMachineItem *AMachine, uint64_t ASerial,
                            const wmi::SWbemObject &ASummary, const QStringList &RequestList,
                            TServerThread *FromThread);
