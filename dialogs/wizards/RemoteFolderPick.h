#pragma once
// The wizards' "Browse..." for a folder on a host. For now the folder is typed into an input box;
// the remote path picker takes over behind this one function.
#include <QString>

class QWidget;
class THyperVServerItem;

// The folder chosen on AServer, starting at AStart; AStart again when the user cancels.
QString PickRemoteFolder(QWidget *AParent, THyperVServerItem *AServer, const QString &AStart);
