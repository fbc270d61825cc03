// The records of the event-log reader: a log's file data, its records and the two collections.
#include "engine/core/WMIEventLogList.h"

#include "wmi/ValueText.h"

#include <QDateTime>

#include <cmath>
#include <stdexcept>

platform::TDateTime WmiDateToLocalDateTime(const QString &ACimText)
{
    const wmi::CimDateTime parsed = wmi::ParseCimDateTime(ACimText);
    if (!parsed.valid)
        return 0;
    // The clock time as written belongs to the text's own zone; only then is it made local here.
    const QDateTime epoch(QDate(1899, 12, 30), QTime(0, 0), Qt::UTC);
    const QDateTime wall = epoch.addMSecs(std::llround(parsed.clockTime * platform::kMilliSecondsPerDay));
    const QDateTime written(wall.date(), wall.time(), Qt::OffsetFromUTC, parsed.utcOffsetMinutes * 60);
    return platform::toDateTime(written.toLocalTime());
}

// --- file data -------------------------------------------------------------------------------

TqlWMIEventLogsItemData::TqlWMIEventLogsItemData()
    : MaxFileSize(QStringLiteral("0")), NumberOfRecords(QStringLiteral("0"))
{
}

QString *TqlWMIEventLogsItemData::field(const QString &AName)
{
    struct Entry {
        const char *name;
        QString TqlWMIEventLogsItemData::*member;
    };
    using D = TqlWMIEventLogsItemData;
    static const Entry entries[] = {
        {"AccessMask", &D::AccessMask}, {"Archive", &D::Archive}, {"Caption", &D::Caption},
        {"Compressed", &D::Compressed}, {"CompressionMethod", &D::CompressionMethod},
        {"CreationClassName", &D::CreationClassName}, {"CreationDate", &D::CreationDate}, {"CSName", &D::CSName},
        {"Description", &D::Description}, {"Drive", &D::Drive}, {"EightDotThreeFileName", &D::EightDotThreeFileName},
        {"Encrypted", &D::Encrypted}, {"EncryptionMethod", &D::EncryptionMethod}, {"Extension", &D::Extension},
        {"FileName", &D::FileName}, {"FileSize", &D::FileSize}, {"FileType", &D::FileType},
        {"FSCreationClassName", &D::FSCreationClassName}, {"FSName", &D::FSName}, {"Hidden", &D::Hidden},
        {"InstallDate", &D::InstallDate}, {"InUseCount", &D::InUseCount}, {"LastAccessed", &D::LastAccessed},
        {"LastModified", &D::LastModified}, {"LogfileName", &D::LogfileName}, {"Manufacturer", &D::Manufacturer},
        {"MaxFileSize", &D::MaxFileSize}, {"Name", &D::Name}, {"NumberOfRecords", &D::NumberOfRecords},
        {"OverwriteOutDated", &D::OverwriteOutDated}, {"OverWritePolicy", &D::OverWritePolicy}, {"Path", &D::Path},
        {"Readable", &D::Readable}, {"Sources", &D::Sources}, {"Status", &D::Status}, {"System", &D::System},
        {"Version", &D::Version}, {"Writeable", &D::Writeable},
    };
    for (const Entry &e : entries)
        if (AName.compare(QLatin1String(e.name), Qt::CaseInsensitive) == 0)
            return &(this->*e.member);
    return nullptr;
}

bool TqlWMIEventLogsItemData::SetPropertyText(const QString &AName, const QString &AText)
{
    QString *target = field(AName);
    if (!target)
        target = field(QLatin1Char('A') + AName);
    if (!target)
        return false;
    *target = AText;
    return true;
}

QString TqlWMIEventLogsItemData::PropertyText(const QString &AName) const
{
    const QString *source = const_cast<TqlWMIEventLogsItemData *>(this)->field(AName);
    return source ? *source : QString();
}

// --- records ---------------------------------------------------------------------------------

QString TqlWMIEventLogRecordItem::GetEventTypeAsString() const
{
    switch (FEventType) {
    case 1: return QStringLiteral("Error");
    case 2: return QStringLiteral("Warning");
    case 3: return QStringLiteral("Information");
    case 4: return QStringLiteral("Security Audit Success");
    case 5: return QStringLiteral("Security Audit Failure");
    default: return QString();
    }
}

TqlWMIEventLogRecordItem *TqlWMIEventLogRecords::Add()
{
    return Insert(Count());
}

TqlWMIEventLogRecordItem *TqlWMIEventLogRecords::Insert(int Index)
{
    if (Index < 0 || Index > Count())
        throw std::out_of_range("List index out of bounds");
    auto *item = new TqlWMIEventLogRecordItem(this);
    item->SetIndex(Index);
    return item;
}

// --- logs ------------------------------------------------------------------------------------

TqlWMIEventLogsItem::TqlWMIEventLogsItem(TCollection *Collection)
    : TCollectionItem(Collection),
      FEventLogRecords(std::make_unique<TqlWMIEventLogRecords>()),
      FEventLogData(std::make_unique<TqlWMIEventLogsItemData>())
{
}

QString TqlWMIEventLogsItem::LogName()
{
    if (FEventLogData && !FEventLogData->LogfileName.isEmpty() && FEventLogData->LogfileName != FLogName)
        FLogName = FEventLogData->LogfileName;
    return FLogName;
}

TqlWMIEventLogsItem *TqlWMIEventLogs::GetItemByLogName(const QString &ALogName) const
{
    return FindFirst([&](TqlWMIEventLogsItem *log) { return log->LogName() == ALogName; });
}

TqlWMIEventLogsItem *TqlWMIEventLogs::Add()
{
    return Insert(Count());
}

TqlWMIEventLogsItem *TqlWMIEventLogs::Insert(int Index)
{
    if (Index < 0 || Index > Count())
        throw std::out_of_range("List index out of bounds");
    auto *item = new TqlWMIEventLogsItem(this);
    item->SetIndex(Index);
    return item;
}
