/*
 * Returns the typed folder with surrounding blanks trimmed; the host argument is not used.
 */
#include "dialogs/wizards/RemoteFolderPick.h"

#include "dialogs/common/MessageDlg.h"

QString PickRemoteFolder(QWidget *AParent, THyperVServerItem *, const QString &AStart)
{
    return InputBox(AParent, QStringLiteral("Browse..."), QStringLiteral("Location:"), AStart).trimmed();
}
