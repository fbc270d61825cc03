#include "engine/vmstate/Thumbnail.h"

#include "engine/core/GuiRelay.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/InventoryLock.h"
#include "wmi/WbemScripting.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {

// An element of the host's picture as an integer, the way a variant converts: numbers (reals
// rounded), Booleans (True is -1) and texts of numbers. Anything else stops the copy.
qint64 elementInteger(const wmi::Value &element)
{
    if (element.isNull() || element.isArray())
        throw std::runtime_error("thumbnail element is no number");
    switch (element.type()) {
    case wmi::CimType::Boolean:
        return element.toBool() ? -1 : 0;
    case wmi::CimType::Real32:
    case wmi::CimType::Real64:
        return qint64(std::nearbyint(element.toDouble()));
    case wmi::CimType::String: {
        bool ok = false;
        const qint64 n = element.toString().trimmed().toLongLong(&ok);
        if (!ok)
            throw std::runtime_error("thumbnail element is no number");
        return n;
    }
    default:
        if (wmi::isSignedInteger(element.type()) || wmi::isUnsignedInteger(element.type()))
            return element.toInt64();
        throw std::runtime_error("thumbnail element is no number");
    }
}

// The bitmap-changed relay of a polling thread: the component's OnMachineBitMapUpdated runs on the
// GUI thread while the writer waits, and only while the machine is still in the collection.
void relayBitmapChanged(THyperV_Manager *AManager, TVirtualMachineItem *AMachine, uint64_t ASerial)
{
    GuiRelay::instance().synchronize([AManager, AMachine, ASerial] {
        if (!AManager->OnMachineBitMapUpdated)
            return;
        if (!AManager->VirtualMachineCollection()->Holds(AMachine, ASerial))
            return;
        AManager->OnMachineBitMapUpdated(AMachine);
    });
}

} // namespace

QString ThumbnailCodeOfImageSize(qint32 ImageSize)
{
    switch (ImageSize) {
    case 1:
        return QStringLiteral("6");
    case 2:
        return QStringLiteral("7");
    default:
        return QStringLiteral("5");
    }
}

bool ThumbnailCodeSize(const QString &Code, int &Width, int &Height)
{
    if (Code == QLatin1String("5")) {
        Width = 80;
        Height = 60;
    } else if (Code == QLatin1String("6")) {
        Width = 160;
        Height = 120;
    } else if (Code == QLatin1String("7")) {
        Width = 320;
        Height = 240;
    } else {
        return false;
    }
    return true;
}

void SetBitmapSize(TBitmap &ABitmap, int Width, int Height)
{
    Width = std::max(Width, 0);
    Height = std::max(Height, 0);
    if (Width == ABitmap.Width && Height == ABitmap.Height && ABitmap.Pixels.size() == qsizetype(Width) * Height * 2)
        return;
    QByteArray pixels(qsizetype(Width) * Height * 2, '\0');
    const int rows = std::min(Height, ABitmap.Height);
    const int rowBytes = std::min(Width, ABitmap.Width) * 2;
    for (int y = 0; y < rows; ++y) {
        const qsizetype from = qsizetype(y) * ABitmap.Width * 2;
        if (from + rowBytes > ABitmap.Pixels.size())
            break;
        std::copy_n(ABitmap.Pixels.constData() + from, rowBytes, pixels.data() + qsizetype(y) * Width * 2);
    }
    ABitmap.Width = Width;
    ABitmap.Height = Height;
    ABitmap.Pixels = pixels;
}

void FillBitmapNoPicture(TBitmap &ABitmap)
{
    char *p = ABitmap.Pixels.data();
    for (qsizetype i = 0; i + 1 < ABitmap.Pixels.size(); i += 2) {
        p[i] = char(kNoPicturePixel & 0xFF);
        p[i + 1] = char(kNoPicturePixel >> 8);
    }
}

void CopyThumbnailImage(TBitmap &ABitmap, const wmi::Value &ImageData)
{
    if (!ImageData.isArray())
        throw std::runtime_error("thumbnail is no array");
    const std::vector<wmi::Value> &elements = ImageData.elements();
    char *p = ABitmap.Pixels.data();
    const size_t bytes = size_t(ABitmap.Pixels.size());
    // One index runs over the elements and the bitmap's bytes alike: rows follow each other
    // without padding.
    for (size_t index = 0; index < bytes; ++index) {
        if (index >= elements.size())
            throw std::runtime_error("thumbnail is too short");
        p[index] = char(elementInteger(elements[index]) & 0xFF);
    }
}

quint16 BitmapPixel(const TBitmap &ABitmap, int X, int Y)
{
    if (X < 0 || Y < 0 || X >= ABitmap.Width || Y >= ABitmap.Height)
        return 0;
    const qsizetype at = (qsizetype(Y) * ABitmap.Width + X) * 2;
    if (at + 1 >= ABitmap.Pixels.size())
        return 0;
    return quint16(quint8(ABitmap.Pixels[at])) | quint16(quint8(ABitmap.Pixels[at + 1]) << 8);
}

TBitmap MachineThumbnail(const TVirtualMachineItem *AMachine)
{
    InventoryLock lock;
    return AMachine->FThumb;
}

void WriteMachineThumbnails(THyperV_Manager *AManager, TVirtualMachineItem *AMachine, uint64_t ASerial,
                            const wmi::SWbemObject &ASummary, const QStringList &RequestList, TServerThread *FromThread)
{
    if (!AManager)
        return;
    TVirtualMachineCollection *machines = AManager->VirtualMachineCollection();
    for (const char *code : {"5", "6", "7"}) {
        const QString Code = QLatin1String(code);
        if (!RequestList.contains(Code))
            continue;
        int width = 0, height = 0;
        ThumbnailCodeSize(Code, width, height);
        try {
            const wmi::Value image = ASummary.Properties_().Item(QStringLiteral("ThumbnailImage")).Value();
            {
                // Another thread's poll or a handler that ran meanwhile may have removed the
                // machine: it is found again before every write.
                InventoryLock lock;
                if (!machines->Holds(AMachine, ASerial))
                    return;
                SetBitmapSize(AMachine->FThumb, width, height);
                if (image.isNull())
                    FillBitmapNoPicture(AMachine->FThumb);
                else
                    CopyThumbnailImage(AMachine->FThumb, image);
            }
            if (FromThread)
                relayBitmapChanged(AManager, AMachine, ASerial);
        } catch (const std::exception &) {
            // This code's picture is dropped; the next code and the rest of the summary go on.
        }
    }
}
