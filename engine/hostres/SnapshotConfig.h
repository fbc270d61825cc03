#pragma once
// The edit the snapshot configuration repair makes in a snapshot's configuration file: the disk
// entry whose pathname names the file keeps its place but names no file any more.
#include <QByteArray>
#include <QString>

#include <optional>

// The document with every disk entry whose <pathname> text contains searchText (case-sensitive)
// emptied and the <type> element beside it set to NONE; everything else as it was. None, with
// the reason in error, when the text is no well-formed XML or a matching pathname has no <type>
// beside it. changed counts the entries edited.
std::optional<QByteArray> WithoutDiskEntry(const QByteArray &xml, const QString &searchText, int &changed,
                                           QString &error);
