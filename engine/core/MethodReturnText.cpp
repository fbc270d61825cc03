#include "engine/core/MethodReturnText.h"

QString MethodReturnText(qint64 AReturnValue)
{
    const char *meaning = nullptr;
    switch (AReturnValue) {
    case 0: meaning = "Completed with No Error"; break;
    case 4096: meaning = "Method Parameters Checked - Job Started"; break;
    case 32768: meaning = "Failed"; break;
    case 32769: meaning = "Access Denied"; break;
    case 32770: meaning = "Not Supported"; break;
    case 32771: meaning = "Status is unknown"; break;
    case 32772: meaning = "Timeout"; break;
    case 32773: meaning = "Invalid parameter"; break;
    case 32774: meaning = "System is in use"; break;
    case 32775: meaning = "Invalid state for this operation"; break;
    case 32776: meaning = "Incorrect data type"; break;
    case 32777: meaning = "System is not available"; break;
    case 32778: meaning = "Out of memory"; break;
    case 32779: meaning = "File not found"; break;
    default: return QString::number(AReturnValue);
    }
    return QStringLiteral("%1 (%2)").arg(QLatin1String(meaning)).arg(AReturnValue);
}
