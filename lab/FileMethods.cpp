/*
 * Presents the host's file store as WMI file objects and carries out their methods and cmd's
 * folder creation on it. populateFiles binds the methods to the classes and then has the store add
 * its instances; fileProperties turns one entry into property values. A bound method takes the
 * path from its target's Name, refuses bad calls itself and otherwise returns the store's code.
 * runCmdCommandLine is a separate way in: cmdCommand cuts off the program and switches,
 * cmdCommands splits the rest, and md and mkdir reach the store. Both ways change the same
 * HostState and take times from its clock.
 */
#include "lab/FileMethods.h"

#include "lab/CimTime.h"
#include "lab/HostState.h"

namespace lab {

namespace {

using wmi::Value;

Value text(const QString &s)
{
    return Value::string(s);
}

// What Explorer calls a file of the extension (FileType), as a Windows Server registers them.
QString fileType(const QString &extension)
{
    // Keys must be lower case, since the extension is lowered before the lookup.
    static const QHash<QString, QString> known = {
        {QStringLiteral("iso"), QStringLiteral("Disc Image File")},
        {QStringLiteral("vhd"), QStringLiteral("Hard Disk Image File")},
        {QStringLiteral("vhdx"), QStringLiteral("Hard Disk Image File")},
        {QStringLiteral("xml"), QStringLiteral("XML Document")},
        {QStringLiteral("txt"), QStringLiteral("Text Document")},
        {QStringLiteral("log"), QStringLiteral("Text Document")},
        {QStringLiteral("exe"), QStringLiteral("Application")},
        {QStringLiteral("msi"), QStringLiteral("Windows Installer Package")},
        {QStringLiteral("zip"), QStringLiteral("Compressed (zipped) Folder")},
    };
    if (extension.isEmpty())
        return QStringLiteral("File");
    // An extension not in the table is named after itself: "bin" gives "BIN File".
    return known.value(extension.toLower(), extension.toUpper() + QStringLiteral(" File"));
}

// The file of a method's target: its Name.
QString targetPath(const MethodCall &call)
{
    // A target without a Name gives an empty path, which goes through the same check as other
    // paths.
    const wmi::PropertyData *name = call.target.property(QStringLiteral("Name"));
    return name ? name->value.toString() : QString();
}

void bindMethods(Repository &repo, HostState &host, const QString &className)
{
    // The handlers run long after this function has returned, so they hold this pointer and copies
    // of the small lambdas. The host must outlive the bindings.
    HostState *h = &host;
    // A target the file system no longer has (an event log, say) is in use by the system.
    auto known = [h](const QString &path) { return h->files().entry(path).has_value(); };
    // Both copies refuse a source the host does not have and a missing target first.
    auto copyRefused = [known](MethodCall &call, const QString &from, const Value &to) {
        // Returns true once it has set a return value, and the caller must then stop. The source
        // is checked first, so a call with both faults reports the sharing violation.
        if (!known(from))
            call.setReturnValue(kFileSharingViolation);
        else if (to.isNull())
            call.setReturnValue(kFileInvalidParameter);
        else
            return false;
        return true;
    };
    repo.bindMethod(className, QStringLiteral("Copy"), [h, copyRefused](MethodCall &call) {
        const QString from = targetPath(call);
        const Value to = call.input(QStringLiteral("FileName"));
        if (copyRefused(call, from, to))
            return;
        // Copy passes true where CopyEx passes its Recursive input, so a plain copy is always
        // recursive.
        call.setReturnValue(h->files().copy(from, to.toString(), true, h->nowLocal()));
    });
    repo.bindMethod(className, QStringLiteral("CopyEx"), [h, copyRefused](MethodCall &call) {
        const QString from = targetPath(call);
        const Value to = call.input(QStringLiteral("FileName"));
        if (copyRefused(call, from, to))
            return;
        // Resuming a copy from a child is not carried out: only a start of none is taken.
        if (!call.input(QStringLiteral("StartFileName")).isNull()
            && !call.input(QStringLiteral("StartFileName")).toString().isEmpty())
            return call.setReturnValue(kFileInvalidStartFile);
        // A missing Recursive counts as false, and the null test comes before the conversion.
        const Value recursive = call.input(QStringLiteral("Recursive"));
        QString stop;
        const uint32_t code = h->files().copy(from, to.toString(), !recursive.isNull() && recursive.toBool(), h->nowLocal(), &stop);
        call.setReturnValue(code);
        // StopFileName is set only when the store reports a path where the copy stopped. It is
        // lowered to match the Name that fileProperties gives.
        if (!stop.isEmpty())
            call.setOutput(QStringLiteral("StopFileName"), text(stop.toLower()));
    });
    // Reads nothing but the target, so one handler serves both Delete and DeleteEx.
    auto remove = [h, known](MethodCall &call) {
        const QString path = targetPath(call);
        call.setReturnValue(known(path) ? h->files().remove(path) : kFileSharingViolation);
    };
    repo.bindMethod(className, QStringLiteral("Delete"), remove);
    repo.bindMethod(className, QStringLiteral("DeleteEx"), remove);
    repo.bindMethod(className, QStringLiteral("Rename"), [h, known](MethodCall &call) {
        const QString from = targetPath(call);
        const Value to = call.input(QStringLiteral("FileName"));
        if (!known(from))
            return call.setReturnValue(kFileSharingViolation);
        // Checked after the source, in the same order as for the copies, so equal mistakes give
        // equal codes.
        if (to.isNull())
            return call.setReturnValue(kFileInvalidParameter);
        call.setReturnValue(h->files().rename(from, to.toString(), h->nowLocal()));
    });
}

// The command text after cmd's /C or /K switch; empty when there is none.
QString cmdCommand(const QString &commandLine)
{
    // Past the program name, quoted or not.
    qsizetype i = 0;
    const QString line = commandLine.trimmed();
    if (line.startsWith(QLatin1Char('"'))) {
        // The search starts after the opening quote. Without a closing one the whole line counts
        // as the program name and no command is found.
        i = line.indexOf(QLatin1Char('"'), 1);
        i = i < 0 ? line.size() : i + 1;
    } else {
        // Stops at a slash as well as a blank, so "cmd/c md C:\iso" is understood without a space
        // before the switch.
        while (i < line.size() && !line.at(i).isSpace() && line.at(i) != QLatin1Char('/'))
            ++i;
    }
    while (i < line.size()) {
        while (i < line.size() && line.at(i).isSpace())
            ++i;
        if (i + 1 < line.size() && line.at(i) == QLatin1Char('/')) {
            // Only the letter after the slash is compared and the text starts right behind it, so
            // "/cmd C:\iso" gives "md C:\iso".
            const QChar s = line.at(i + 1).toUpper();
            if (s == QLatin1Char('C') || s == QLatin1Char('K'))
                return line.mid(i + 2).trimmed();
            // The slash itself is not a blank, so this moves on at least one character and the
            // outer loop ends. "cmd.exe /q /c md C:\iso" passes over /q here and returns at /c.
            while (i < line.size() && !line.at(i).isSpace())
                ++i;   // another switch (/Q, /D, ...)
            continue;
        }
        // A word that is not a switch ends the search: a /c further on belongs to something else.
        return QString();
    }
    return QString();
}

// cmd's own splitting: commands at unquoted "&" ("&&" too), words at unquoted blanks; quotes
// group and are dropped. Environment variables are not expanded.
std::vector<QStringList> cmdCommands(const QString &text)
{
    // Starts with one empty command, so back() is valid throughout. Empty text or a trailing "&"
    // leaves an empty list at the end, which the caller has to skip.
    std::vector<QStringList> commands(1);
    QString word;
    // inWord is kept apart from word because a pair of quotes with nothing between them is still a
    // word, though an empty one.
    bool quoted = false, inWord = false;
    auto endWord = [&] {
        if (inWord)
            commands.back() << word;
        word.clear();
        inWord = false;
    };
    for (const QChar c : text) {
        if (c == QLatin1Char('"')) {
            // A quote only switches the mode and does not end the word, so C:\"a b"\c becomes the
            // single word C:\a b\c.
            quoted = !quoted;
            inWord = true;
        } else if (!quoted && c == QLatin1Char('&')) {
            endWord();
            // A new command is opened only after one with words, so the second "&" of "&&" adds
            // nothing: md "C:\a b" && md D:\x gives two commands of two words each.
            if (!commands.back().isEmpty())
                commands.emplace_back();
        } else if (!quoted && c.isSpace()) {
            endWord();
        } else {
            word += c;
            inWord = true;
        }
    }
    // The last word has no separator behind it and would be lost without this.
    endWord();
    return commands;
}

} // namespace

PropertyValues fileProperties(const FileEntry &e, const HostState &host)
{
    const QString name = e.path.toLower();
    const QString drive = name.left(2);
    const qsizetype slash = name.lastIndexOf(QLatin1Char('\\'));
    // The length slash - 1 includes both backslashes: in c:\iso\x.iso the last one is at 6, so 5
    // characters are taken from position 2. A file in the root gives "\".
    const QString folder = name.mid(2, slash - 1);   // "\iso\" for c:\iso\x.iso
    const QString leaf = name.mid(slash + 1);
    const qsizetype dot = leaf.lastIndexOf(QLatin1Char('.'));
    // A dot in first place starts no extension, so ".log" keeps its full name as FileName. With
    // several dots the last one counts: "a.tar.gz" has the extension "gz".
    const QString extension = dot > 0 ? leaf.mid(dot + 1) : QString();
    const QString fileName = dot > 0 ? leaf.left(dot) : leaf;
    const Value created = Value::dateTime(cimDateTime(e.created));
    // accessDenied drives AccessMask and Writeable together, and folder decides Archive,
    // CreationClassName and FileType.
    PropertyValues values = {
        {QStringLiteral("Caption"), text(name)},
        {QStringLiteral("Description"), text(name)},
        {QStringLiteral("InstallDate"), created},
        {QStringLiteral("Name"), text(name)},
        {QStringLiteral("Status"), text(QStringLiteral("OK"))},
        {QStringLiteral("AccessMask"), Value::uint32(e.accessDenied ? 0x1200A9u : 0x1F01FFu)},
        {QStringLiteral("Archive"), Value::boolean(!e.folder)},
        {QStringLiteral("Compressed"), Value::boolean(false)},
        {QStringLiteral("CreationClassName"), text(e.folder ? kDirectoryClass : QStringLiteral("CIM_LogicalFile"))},
        {QStringLiteral("CreationDate"), created},
        {QStringLiteral("CSCreationClassName"), text(QStringLiteral("Win32_ComputerSystem"))},
        {QStringLiteral("CSName"), text(host.computerName())},
        {QStringLiteral("Drive"), text(drive)},
        {QStringLiteral("EightDotThreeFileName"), text(name)},
        {QStringLiteral("Encrypted"), Value::boolean(false)},
        {QStringLiteral("Extension"), text(extension)},
        {QStringLiteral("FileName"), text(fileName)},
        {QStringLiteral("FileType"), text(e.folder ? QStringLiteral("File Folder") : fileType(extension))},
        {QStringLiteral("FSCreationClassName"), text(QStringLiteral("Win32_FileSystem"))},
        {QStringLiteral("FSName"), text(QStringLiteral("NTFS"))},
        {QStringLiteral("Hidden"), Value::boolean(false)},
        {QStringLiteral("LastAccessed"), Value::dateTime(cimDateTime(e.modified))},
        {QStringLiteral("LastModified"), Value::dateTime(cimDateTime(e.modified))},
        {QStringLiteral("Path"), text(folder)},
        {QStringLiteral("Readable"), Value::boolean(true)},
        {QStringLiteral("System"), Value::boolean(false)},
        {QStringLiteral("Writeable"), Value::boolean(!e.accessDenied)},
    };
    // Added last because it depends on the kind of entry; a folder's values carry no FileSize.
    if (!e.folder)
        values.push_back({QStringLiteral("FileSize"), Value::uint64(e.size)});
    return values;
}

void populateFiles(Repository &repo, HostState &host)
{
    bindMethods(repo, host, kDataFileClass);
    bindMethods(repo, host, QStringLiteral("CIM_Directory"));
    // What the store remembers of instances added before is dropped first, so the sync starts from
    // none for this repository.
    host.files().forgetInstances();
    host.files().syncInstances(repo, host);
}

void runCmdCommandLine(HostState &host, const QString &commandLine)
{
    // Commands run from left to right, so a folder made by the first is there for the next.
    for (const QStringList &words : cmdCommands(cmdCommand(commandLine))) {
        if (words.isEmpty())
            continue;
        const QString verb = words.first();
        // Compared without regard to case, as cmd does. Other commands are passed over without
        // effect and do not stop those after them.
        if (verb.compare(QLatin1String("md"), Qt::CaseInsensitive) != 0 && verb.compare(QLatin1String("mkdir"), Qt::CaseInsensitive) != 0)
            continue;
        // Starts after the verb; each further word is a folder of its own, so "md C:\a D:\b" asks
        // for two.
        for (qsizetype i = 1; i < words.size(); ++i)
            host.files().makeFolder(words.at(i), host.nowLocal());
    }
}

} // namespace lab
