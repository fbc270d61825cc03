#pragma once
// A rule of the automatic attach/detach of virtual disks: a disk file on a removable volume of a
// host, tied to one machine of that host. Rules are string values under one registry key of
// HKEY_LOCAL_MACHINE, each the comma text of Name=Value entries, named by the rule's id.
#include <QString>

struct TAutoAttachRule {
    QString VolumeSerial;     // the volume that holds the file, wherever it is plugged in
    QString VolumeText;       // model of the physical disk the volume lies on
    QString DeviceID;         // the volume's drive when the rule was written, such as E:
    QString VMElementName;
    QString VMName;           // the machine's Name (its identifier)
    QString VirtualDiskFile;  // the file's path on the volume, without its drive

    static QString Key();     // "Software\Quorvel-IT\RAVivezaz\AutoAttachDetachService"

    // The entries in their order, empty ones left out.
    QString ToCommaText() const;
    // Entries taken by name; a missing one is empty.
    static TAutoAttachRule FromCommaText(const QString &text);

    // The file on the given drive ("E:"), with one backslash between the drive and the path
    // whether or not VirtualDiskFile begins with one.
    QString FileOn(const QString &drive) const;
};

// The path without its drive ("E:") or its server and share ("\\server\share"), and without the
// backslashes that lead it then.
QString WithoutDrive(const QString &path);
// The drive part of a path as WithoutDrive strips it ("E:", "\\server\share"); empty when none.
QString DriveOf(const QString &path);

// Why a machine's display name cannot go into a rule's file names and command lines: quotes,
// control characters or "..". Empty when it can.
QString ElementNameProblem(const QString &name);
