/*
 * Turns the JSON text of a lab file into a LabDescription and throws LabFileError at the first
 * value that does not fit. parseLabFile is the way in: it parses the JSON, reads the hosts in
 * turn, gives default devices to machines whose entry has no device list, and then reads the
 * clusters, which are checked against the finished hosts. One Reader goes by reference through the
 * read functions; it fetches typed fields and holds the path of places that error messages begin
 * with. Order counts: a host's UTC offset is read before its times, and parents are listed before
 * their children.
 */
#include "lab/FileSystem.h"
#include "lab/LabDescription.h"
#include "lab/MachineResources.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include <cmath>
#include <functional>

namespace lab {

namespace {

// Where in the file a value sits, for messages: file: host "X": machine "Y": "field".
class Reader {
public:
    // The path starts with the file's origin, so a message can be traced to its file even before
    // the first enter().
    Reader(QString origin) : m_where{std::move(origin)} {}

    // Joins the path and the message, as in lab.json: host "A": machine 2: field "name" is
    // missing. It does not return, so functions with a result may end in a call to it, as
    // machineState does.
    [[noreturn]] void fail(const QString &what) const { throw LabFileError(m_where.join(QStringLiteral(": ")) + QStringLiteral(": ") + what); }

    // Call enter() before reading a nested value and leave() once that value is finished. A place
    // left on the path would show up in messages about its later siblings. When fail() throws, the
    // path is not unwound; the Reader belongs to parseLabFile and goes away with the exception.
    void enter(const QString &place) { m_where.push_back(place); }
    void leave() { m_where.pop_back(); }

    // Unknown fields are refused, so that a misspelt one does not pass unnoticed.
    void onlyFields(const QJsonObject &o, const QStringList &known) const
    {
        // Names are compared exactly, so "Name" is refused where "name" is known. A "comment"
        // field passes just where the caller lists it: machines and disks do, snapshots and faults
        // do not. A new field must be added to the caller's list as well as read.
        for (auto it = o.begin(); it != o.end(); ++it) {
            if (!known.contains(it.key()))
                fail(QStringLiteral("unknown field \"%1\"").arg(it.key()));
        }
    }

    // Absent and null count as the same: an error if required, else the fallback. An empty text
    // counts as present even when required, so callers that need more than that, such as the one
    // for switch names, test for it themselves.
    QString text(const QJsonObject &o, const QString &field, bool required, const QString &fallback = QString()) const
    {
        const QJsonValue v = o.value(field);
        if (v.isUndefined() || v.isNull()) {
            if (required)
                fail(QStringLiteral("field \"%1\" is missing").arg(field));
            return fallback;
        }
        if (!v.isString())
            fail(QStringLiteral("field \"%1\" must be a text").arg(field));
        return v.toString();
    }

    // Reads a whole number between min and max, both included. The fallback is returned as it is,
    // without going through the range check.
    int64_t integer(const QJsonObject &o, const QString &field, int64_t fallback, int64_t min, int64_t max) const
    {
        const QJsonValue v = o.value(field);
        if (v.isUndefined() || v.isNull())
            return fallback;
        // JSON numbers arrive as doubles. The largest bounds used here are 2^50, well below 2^53,
        // so the comparisons and the cast back to int64_t are exact.
        const double d = v.toDouble(std::nan(""));
        // 2.0 passes as 2, while 2.5 fails because floor gives 2. The isDouble test turns away
        // texts such as "2" and booleans, which are not converted.
        if (!v.isDouble() || std::floor(d) != d || d < double(min) || d > double(max))
            fail(QStringLiteral("field \"%1\" must be a whole number from %2 to %3").arg(field).arg(min).arg(max));
        return int64_t(d);
    }

    bool boolean(const QJsonObject &o, const QString &field, bool fallback) const
    {
        const QJsonValue v = o.value(field);
        if (v.isUndefined() || v.isNull())
            return fallback;
        // No conversion is made: 0, 1 and "true" are refused.
        if (!v.isBool())
            fail(QStringLiteral("field \"%1\" must be true or false").arg(field));
        return v.toBool();
    }

    // An absent or null list reads as an empty one, so callers can loop over the result straight
    // away. A caller that needs at least one entry has to check for that, as readClusters does for
    // nodes.
    QJsonArray array(const QJsonObject &o, const QString &field) const
    {
        const QJsonValue v = o.value(field);
        if (v.isUndefined() || v.isNull())
            return {};
        if (!v.isArray())
            fail(QStringLiteral("field \"%1\" must be a list").arg(field));
        return v.toArray();
    }

    // Takes the value rather than a field name, so it serves list entries as well as fields. The
    // caller's words in what open the message: "a disk must be an object".
    QJsonObject object(const QJsonValue &v, const QString &what) const
    {
        if (!v.isObject())
            fail(QStringLiteral("%1 must be an object").arg(what));
        return v.toObject();
    }

    // Reads an ISO date-time as the clock on the host shows it. Absent, null and empty all give
    // the fallback, which is returned untouched and so must already carry the right offset.
    QDateTime time(const QJsonObject &o, const QString &field, const QDateTime &fallback, int offsetMinutes) const
    {
        const QString t = text(o, field, false);
        if (t.isEmpty())
            return fallback;
        // Only the date and the clock time of the parsed value are carried over. With
        // offsetMinutes 120, both 2025-11-02T10:00:00 and the same text with a Z at its end become
        // 10:00 at +02:00, which is 08:00 UTC.
        QDateTime dt = QDateTime::fromString(t, Qt::ISODate);
        if (!dt.isValid())
            fail(QStringLiteral("field \"%1\" must be a date-time such as 2025-11-02T10:00:00").arg(field));
        // Host-local clock time as written; the host's offset goes with it.
        dt = QDateTime(dt.date(), dt.time(), Qt::OffsetFromUTC, offsetMinutes * 60);
        return dt;
    }

    // Accepts a GUID in either letter case, with or without braces, and returns it in upper case
    // without braces. Ids are compared as plain texts from here on, so code that compares with
    // such an id must bring its own text into this form first.
    QString guid(const QJsonObject &o, const QString &field) const
    {
        static const QRegularExpression form(QStringLiteral(
            "^\\{?([0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12})\\}?$"));
        const QString t = text(o, field, true);
        const auto m = form.match(t);
        // The two-argument arg() fills both places in one pass, so a %1 inside the text from the
        // file is not replaced in turn.
        if (!m.hasMatch())
            fail(QStringLiteral("field \"%1\" must be a GUID such as 5C3E5B1A-2F11-4E6B-9B0A-0D1E2F3A4B5C (got \"%2\")").arg(field, t));
        return m.captured(1).toUpper();
    }

private:
    // The origin stays at the front and the innermost place is at the back.
    QStringList m_where;
};

// A full hour on a given day by the host's own clock. It supplies the default dates, which
// therefore read the same on hosts with different offsets while being different instants.
QDateTime hostTime(int y, int mo, int d, int h, int offsetMinutes)
{
    return QDateTime(QDate(y, mo, d), QTime(h, 0), Qt::OffsetFromUTC, offsetMinutes * 60);
}

// A host's "switches" list; defined after the host's reader.
std::vector<SwitchDescription> readSwitches(Reader &r, const QJsonObject &host);
// Declared here, as readHost calls both functions before their definitions.
std::vector<PhysicalAdapterDescription> readAdapters(Reader &r, const QJsonObject &host);

// An absent state means off. Letter case is ignored, so "Running" is accepted, unlike device kinds
// and switch types, which must match exactly.
MachineState machineState(Reader &r, const QJsonObject &o)
{
    const QString s = r.text(o, QStringLiteral("state"), false, QStringLiteral("off"));
    static const std::pair<const char *, MachineState> names[] = {
        {"running", MachineState::Running}, {"off", MachineState::Off},
        {"saved", MachineState::Saved}, {"paused", MachineState::Paused}};
    for (const auto &[name, state] : names) {
        if (s.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return state;
    }
    r.fail(QStringLiteral("field \"state\" must be one of running, off, saved, paused (got \"%1\")").arg(s));
}

// A name from the list or the code itself.
std::optional<uint16_t> statusCode(Reader &r, const QJsonObject &o, const QString &field,
                                   const std::vector<std::pair<const char *, uint16_t>> &names,
                                   std::optional<uint16_t> fallback)
{
    // The raw value is looked at first because absent and null differ here, while Reader's own
    // functions treat them alike.
    const QJsonValue v = o.value(field);
    // An absent field takes the fallback, but an explicit null gives no code at all. For a machine
    // with a guest OS, leaving out "heartbeat" gives 2 and "heartbeat": null gives nothing.
    if (v.isUndefined())
        return fallback;
    if (v.isNull())
        return std::nullopt;
    // A number is taken as the code itself, even if no name stands for it. The range 0 to 65535
    // makes the cast to uint16_t lossless.
    if (v.isDouble())
        return uint16_t(r.integer(o, field, 0, 0, 65535));
    const QString s = r.text(o, field, false);
    // Collects the names passed over, so that by the time the loop ends without a match the
    // message can list them all.
    QStringList known;
    for (const auto &[name, code] : names) {
        if (s.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return code;
        known << QLatin1String(name);
    }
    r.fail(QStringLiteral("field \"%1\" must be a number or one of %2 (got \"%3\")").arg(field, known.join(QStringLiteral(", ")), s));
}

// Reads one snapshot on its own. Whether its id is unique and its parent exists is left to
// readMachine, which knows the snapshots before it.
SnapshotDescription readSnapshot(Reader &r, const QJsonObject &o, const MachineDescription &machine, int offset)
{
    r.onlyFields(o, {QStringLiteral("id"), QStringLiteral("elementName"), QStringLiteral("parent"),
                     QStringLiteral("notes"), QStringLiteral("created")});
    SnapshotDescription s;
    s.id = r.guid(o, QStringLiteral("id"));
    s.elementName = r.text(o, QStringLiteral("elementName"), true);
    // Brought into the form guid() returns, but without a check of the pattern. A malformed parent
    // is caught in readMachine, since it matches no listed id. An empty parent marks a snapshot
    // without one.
    s.parentId = r.text(o, QStringLiteral("parent"), false).remove(QLatin1Char('{')).remove(QLatin1Char('}')).toUpper();
    s.notes = r.text(o, QStringLiteral("notes"), false);
    // The machine's creation time is the default, so readMachine must have set machine.created
    // before it reads snapshots.
    s.created = r.time(o, QStringLiteral("created"), machine.created, offset);
    return s;
}

// "devices": [{"id": GUID, "kind": "ideController" | "scsiController" | "hardDiskDrive" | "dvdDrive" |
// "hardDisk" | "dvdMedia" | "syntheticAdapter" | "emulatedAdapter", ...}]: controllers before their
// drives, drives before their media.
std::vector<DeviceDescription> readDevices(Reader &r, const QJsonArray &list)
{
    // These names are matched with their exact letter case. The error message below repeats them
    // by hand, so a new kind must be added in both places.
    static const std::pair<const char *, DeviceKind> kinds[] = {
        {"ideController", DeviceKind::IdeController}, {"scsiController", DeviceKind::ScsiController},
        {"hardDiskDrive", DeviceKind::HardDiskDrive}, {"dvdDrive", DeviceKind::DvdDrive},
        {"hardDisk", DeviceKind::HardDisk}, {"dvdMedia", DeviceKind::DvdMedia},
        {"syntheticAdapter", DeviceKind::SyntheticAdapter}, {"emulatedAdapter", DeviceKind::EmulatedAdapter}};
    auto isController = [](DeviceKind k) { return k == DeviceKind::IdeController || k == DeviceKind::ScsiController; };
    auto isAdapter = [](DeviceKind k) { return k == DeviceKind::SyntheticAdapter || k == DeviceKind::EmulatedAdapter; };
    std::vector<DeviceDescription> devices;
    // Ids and kinds of the devices read so far. A device goes in at the end of its own turn, so it
    // can name neither itself nor a later device as its parent, which rules out cycles.
    QHash<QString, DeviceKind> listed;
    int index = 0;
    for (const QJsonValue &v : list) {
        // Numbered from 1, since the id that could name the device has not been checked yet.
        r.enter(QStringLiteral("device %1").arg(++index));
        const QJsonObject o = r.object(v, QStringLiteral("a device"));
        r.onlyFields(o, {QStringLiteral("id"), QStringLiteral("kind"), QStringLiteral("elementName"), QStringLiteral("parent"),
                         QStringLiteral("address"), QStringLiteral("path"), QStringLiteral("switch"),
                         QStringLiteral("connectionEnabled"), QStringLiteral("macAddress"), QStringLiteral("comment")});
        DeviceDescription d;
        d.id = r.guid(o, QStringLiteral("id"));
        if (listed.contains(d.id))
            r.fail(QStringLiteral("field \"id\": %1 is used twice on this machine").arg(d.id));
        const QString kind = r.text(o, QStringLiteral("kind"), true);
        bool known = false;
        for (const auto &[name, k] : kinds) {
            if (kind == QLatin1String(name)) {
                d.kind = k;
                known = true;
            }
        }
        if (!known)
            r.fail(QStringLiteral("field \"kind\" must be one of ideController, scsiController, hardDiskDrive, dvdDrive, "
                                  "hardDisk, dvdMedia, syntheticAdapter, emulatedAdapter (got \"%1\")").arg(kind));
        d.elementName = r.text(o, QStringLiteral("elementName"), false);
        d.address = int(r.integer(o, QStringLiteral("address"), 0, 0, 63));
        // Drives and media must have a parent; controllers and adapters must not have one.
        if (!isController(d.kind) && !isAdapter(d.kind)) {
            // A drive sits on a controller, a medium in a drive of its kind.
            d.parent = r.guid(o, QStringLiteral("parent"));
            const auto parent = listed.constFind(d.parent);
            const bool drive = d.kind == DeviceKind::HardDiskDrive || d.kind == DeviceKind::DvdDrive;
            // The lookup must succeed before *parent is read. A drive accepts either type of
            // controller, but a medium needs its own kind of drive: a hardDisk whose parent is a
            // dvdDrive is refused.
            const bool fits = parent != listed.constEnd()
                              && (drive ? isController(*parent)
                                        : *parent == (d.kind == DeviceKind::HardDisk ? DeviceKind::HardDiskDrive : DeviceKind::DvdDrive));
            if (!fits)
                r.fail(QStringLiteral("field \"parent\": no %1 %2 is listed before this device")
                           .arg(drive ? QStringLiteral("controller") : (d.kind == DeviceKind::HardDisk ? QStringLiteral("hard disk drive") : QStringLiteral("DVD drive")), d.parent));
        } else if (o.contains(QStringLiteral("parent"))) {
            r.fail(QStringLiteral("field \"parent\" belongs to drives and media only"));
        }
        // A medium must have the "path" field, while for the other kinds it is optional.
        const bool medium = d.kind == DeviceKind::HardDisk || d.kind == DeviceKind::DvdMedia;
        d.path = r.text(o, QStringLiteral("path"), medium);
        // The three network fields are read for adapters only. Other kinds may carry them, as
        // onlyFields lets them through, but they have no effect there.
        if (isAdapter(d.kind)) {
            d.switchName = r.text(o, QStringLiteral("switch"), false);
            d.connectionEnabled = r.boolean(o, QStringLiteral("connectionEnabled"), true);
            // Separators are dropped before the check, so 00-15-5d-01-02-03 and 00:15:5D:01:02:03
            // both become 00155D010203. An empty address is allowed and stays empty.
            d.macAddress = r.text(o, QStringLiteral("macAddress"), false).remove(QLatin1Char('-')).remove(QLatin1Char(':')).toUpper();
            static const QRegularExpression mac(QStringLiteral("^[0-9A-F]{12}$"));
            if (!d.macAddress.isEmpty() && !mac.match(d.macAddress).hasMatch())
                r.fail(QStringLiteral("field \"macAddress\" must be twelve hexadecimal digits"));
        }
        // Must come after the parent check, which relies on finding earlier devices only.
        listed.insert(d.id, d.kind);
        devices.push_back(d);
        r.leave();
    }
    return devices;
}

// Reads one machine, with its snapshots and devices. The offset is the host's and applies to the
// times written in the entry.
MachineDescription readMachine(Reader &r, const QJsonObject &o, int offset)
{
    r.onlyFields(o, {QStringLiteral("name"), QStringLiteral("elementName"), QStringLiteral("state"),
                     QStringLiteral("memoryMB"), QStringLiteral("processors"), QStringLiteral("notes"),
                     QStringLiteral("guestOS"), QStringLiteral("heartbeat"), QStringLiteral("upTimeSeconds"),
                     QStringLiteral("cpuLoad"), QStringLiteral("health"), QStringLiteral("created"),
                     QStringLiteral("snapshots"), QStringLiteral("currentSnapshot"), QStringLiteral("dynamicMemory"),
                     QStringLiteral("devices"), QStringLiteral("comment")});
    MachineDescription m;
    // The field "name" holds the machine's GUID; the readable name is in "elementName".
    m.id = r.guid(o, QStringLiteral("name"));
    m.elementName = r.text(o, QStringLiteral("elementName"), true);
    m.state = machineState(r, o);
    m.memoryMB = uint64_t(r.integer(o, QStringLiteral("memoryMB"), 1024, 32, 1024 * 1024));
    m.dynamicMemory = r.boolean(o, QStringLiteral("dynamicMemory"), false);
    m.processors = int(r.integer(o, QStringLiteral("processors"), 1, 1, 64));
    m.notes = r.text(o, QStringLiteral("notes"), false);
    m.guestOS = r.text(o, QStringLiteral("guestOS"), false);
    // With no guest OS named there is no heartbeat by default; with one, the default is 2, the
    // code for "ok".
    const std::optional<uint16_t> defaultHeartbeat = m.guestOS.isEmpty() ? std::nullopt : std::optional<uint16_t>(2);
    m.heartbeat = statusCode(r, o, QStringLiteral("heartbeat"),
                             {{"ok", 2}, {"error", 6}, {"noContact", 12}, {"lostCommunication", 13}}, defaultHeartbeat);
    m.upTimeSeconds = r.integer(o, QStringLiteral("upTimeSeconds"), 3600, 0, int64_t(10) * 365 * 86400);
    m.cpuLoad = int(r.integer(o, QStringLiteral("cpuLoad"), 5, 0, 100));
    // Unlike the heartbeat, health always ends up with a code: value_or turns an explicit null
    // into 5, the same as an absent field.
    m.healthState = statusCode(r, o, QStringLiteral("health"),
                               {{"ok", 5}, {"majorFailure", 20}, {"criticalFailure", 25}}, uint16_t(5)).value_or(5);
    // Has to be set before the snapshots are read, as they fall back on it.
    m.created = r.time(o, QStringLiteral("created"), hostTime(2025, 6, 2, 8, offset), offset);

    QSet<QString> ids;
    int index = 0;
    for (const QJsonValue &v : r.array(o, QStringLiteral("snapshots"))) {
        r.enter(QStringLiteral("snapshot %1").arg(++index));
        SnapshotDescription s = readSnapshot(r, r.object(v, QStringLiteral("a snapshot")), m, offset);
        // A snapshot may not share its id with an earlier snapshot or with the machine itself.
        if (ids.contains(s.id) || s.id == m.id)
            r.fail(QStringLiteral("field \"id\": %1 is used twice").arg(s.id));
        // The parent must already be in ids, so snapshots are listed from the root outwards and
        // cannot form a loop. The snapshot's own id goes in afterwards, which means it cannot be
        // its own parent.
        if (!s.parentId.isEmpty() && !ids.contains(s.parentId))
            r.fail(QStringLiteral("field \"parent\": no snapshot %1 is listed before this one").arg(s.parentId));
        ids.insert(s.id);
        m.snapshots.push_back(s);
        r.leave();
    }
    const QString current = r.text(o, QStringLiteral("currentSnapshot"), false).remove(QLatin1Char('{')).remove(QLatin1Char('}')).toUpper();
    if (!current.isEmpty() && !ids.contains(current))
        r.fail(QStringLiteral("field \"currentSnapshot\": no snapshot %1 is listed").arg(current));
    // Without an explicit choice the last snapshot listed is the current one, whatever its
    // creation time. A machine without snapshots gets an empty id.
    m.currentSnapshot = !current.isEmpty() ? current : (m.snapshots.empty() ? QString() : m.snapshots.back().id);
    // A missing list gives no devices at this point. readHost notes such machines, and
    // parseLabFile fills in their defaults later.
    m.devices = readDevices(r, r.array(o, QStringLiteral("devices")));
    return m;
}

// Called when a host has a "faults" object. The fields are independent of one another, and those
// left out get a default that is off, zero or empty.
FaultDescription readFaults(Reader &r, const QJsonObject &o)
{
    r.onlyFields(o, {QStringLiteral("down"), QStringLiteral("outages"), QStringLiteral("hang"), QStringLiteral("slowMs"),
                     QStringLiteral("queryFailsAfter"), QStringLiteral("registryWritesRefused")});
    FaultDescription f;
    f.down = r.boolean(o, QStringLiteral("down"), false);
    for (const QJsonValue &v : r.array(o, QStringLiteral("outages"))) {
        r.enter(QStringLiteral("outage"));
        const QJsonObject oo = r.object(v, QStringLiteral("an outage"));
        r.onlyFields(oo, {QStringLiteral("downAt"), QStringLiteral("upAt")});
        if (!oo.contains(QStringLiteral("downAt")))
            r.fail(QStringLiteral("field \"downAt\" is missing"));
        OutageDescription outage;
        outage.downAtSeconds = r.integer(oo, QStringLiteral("downAt"), 0, 0, int64_t(1) << 40);
        // An outage without "upAt" keeps upAtSeconds unset, so it has no end.
        if (oo.contains(QStringLiteral("upAt"))) {
            outage.upAtSeconds = r.integer(oo, QStringLiteral("upAt"), 0, 0, int64_t(1) << 40);
            // An outage must last at least a second: downAt 60 with upAt 60 is refused, upAt 61 is
            // accepted. Separate outages are not compared with each other.
            if (*outage.upAtSeconds <= outage.downAtSeconds)
                r.fail(QStringLiteral("field \"upAt\" must come after \"downAt\""));
        }
        f.outages.push_back(outage);
        r.leave();
    }
    f.registryWritesRefused = r.boolean(o, QStringLiteral("registryWritesRefused"), false);
    f.hang = r.boolean(o, QStringLiteral("hang"), false);
    f.slowMs = r.integer(o, QStringLiteral("slowMs"), 0, 0, 3600 * 1000);
    // f.queryFailure is filled in only if the field is there. An empty object is enough to set it,
    // with 0 objects and no class name.
    const QJsonValue q = o.value(QStringLiteral("queryFailsAfter"));
    if (!q.isUndefined() && !q.isNull()) {
        r.enter(QStringLiteral("queryFailsAfter"));
        const QJsonObject qo = r.object(q, QStringLiteral("the field"));
        r.onlyFields(qo, {QStringLiteral("objects"), QStringLiteral("class")});
        QueryFailure description;
        description.afterObjects = int(r.integer(qo, QStringLiteral("objects"), 0, 0, 1000000));
        description.className = r.text(qo, QStringLiteral("class"), false);
        f.queryFailure = description;
        r.leave();
    }
    return f;
}

// "registry": {"SOFTWARE\\Vendor\\Key": {"Name": "text", ...}, ...}: keys below HKEY_LOCAL_MACHINE
// with their string values.
std::vector<RegistryKeyDescription> readRegistry(Reader &r, const QJsonObject &o)
{
    std::vector<RegistryKeyDescription> keys;
    const QJsonValue v = o.value(QStringLiteral("registry"));
    if (v.isUndefined() || v.isNull())
        return keys;
    const QJsonObject registry = r.object(v, QStringLiteral("field \"registry\""));
    for (auto it = registry.begin(); it != registry.end(); ++it) {
        r.enter(QStringLiteral("registry key \"%1\"").arg(it.key()));
        // Empty parts are skipped when splitting, so a key made up of nothing but backslashes has
        // no name and is refused. The path is stored as written, not in its split form.
        if (it.key().split(QLatin1Char('\\'), Qt::SkipEmptyParts).isEmpty())
            r.fail(QStringLiteral("a key needs a name"));
        RegistryKeyDescription key;
        key.path = it.key();
        const QJsonObject values = r.object(it.value(), QStringLiteral("a key"));
        for (auto value = values.begin(); value != values.end(); ++value) {
            // Only texts are accepted. A number or null is refused rather than turned into a text.
            if (!value.value().isString())
                r.fail(QStringLiteral("value \"%1\" must be a text").arg(value.key()));
            key.values.emplace_back(value.key(), value.value().toString());
        }
        keys.push_back(std::move(key));
        r.leave();
    }
    return keys;
}

// Returns the serial in upper case, so that 7a3e1c05 and 7A3E1C05 count as the same volume when
// readDisks compares them. An empty text skips the pattern check and is returned empty.
QString volumeSerial(Reader &r, const QJsonObject &o, const QString &field, bool required)
{
    static const QRegularExpression form(QStringLiteral("^[0-9A-Fa-f]{8}$"));
    const QString serial = r.text(o, field, required);
    if (!serial.isEmpty() && !form.match(serial).hasMatch())
        r.fail(QStringLiteral("field \"%1\" must be eight hex digits such as 7A3E1C05 (got \"%2\")").arg(field, serial));
    return serial.toUpper();
}

// A letter and a colon with nothing after them: "e:" becomes "E:", while "E:\" is refused. As with
// the serial, an empty text is passed on without the pattern check.
QString driveLetter(Reader &r, const QJsonObject &o, const QString &field, bool required)
{
    static const QRegularExpression form(QStringLiteral("^[A-Za-z]:$"));
    const QString letter = r.text(o, field, required);
    if (!letter.isEmpty() && !form.match(letter).hasMatch())
        r.fail(QStringLiteral("field \"%1\" must be a drive such as E: (got \"%2\")").arg(field, letter));
    return letter.toUpper();
}

// "disks": [{"index": 1, "model": "...", "sizeGB": 2000, "removable": true, "plugged": true,
//            "volumes": [{"letter": "E:", "serial": "0E9C55A1", ...}],
//            "changes": [{"atSeconds": 600, "plugged": false}, {"atSeconds": 900, "letter": "F:"}]}]
std::vector<DiskDescription> readDisks(Reader &r, const QJsonObject &o)
{
    std::vector<DiskDescription> disks;
    QSet<int> indexes;
    // Declared outside the disk loop, so letters and serials are unique over all disks of the
    // host, unplugged ones included.
    QSet<QString> serials, letters;
    int n = 0;
    for (const QJsonValue &v : r.array(o, QStringLiteral("disks"))) {
        r.enter(QStringLiteral("disk %1").arg(++n));
        const QJsonObject d = r.object(v, QStringLiteral("a disk"));
        r.onlyFields(d, {QStringLiteral("index"), QStringLiteral("model"), QStringLiteral("interface"),
                         QStringLiteral("serialNumber"), QStringLiteral("pnpDeviceID"), QStringLiteral("sizeGB"),
                         QStringLiteral("removable"), QStringLiteral("plugged"), QStringLiteral("volumes"),
                         QStringLiteral("changes"), QStringLiteral("comment")});
        DiskDescription disk;
        // The default is the position in the list, counted from 0. It can clash with an explicit
        // index: if the first disk says 1 and the second says nothing, both have 1 and the file is
        // refused.
        disk.index = int(r.integer(d, QStringLiteral("index"), n - 1, 0, 63));
        if (indexes.contains(disk.index))
            r.fail(QStringLiteral("field \"index\": %1 is used twice on this host").arg(disk.index));
        indexes.insert(disk.index);
        disk.model = r.text(d, QStringLiteral("model"), false, QStringLiteral("Msft Virtual Disk SCSI Disk Device"));
        disk.interfaceType = r.text(d, QStringLiteral("interface"), false, QStringLiteral("SCSI"));
        if (!QStringList{QStringLiteral("SCSI"), QStringLiteral("IDE"), QStringLiteral("USB")}.contains(disk.interfaceType))
            r.fail(QStringLiteral("field \"interface\" must be one of SCSI, IDE, USB (got \"%1\")").arg(disk.interfaceType));
        disk.serialNumber = r.text(d, QStringLiteral("serialNumber"), false);
        disk.pnpDeviceID = r.text(d, QStringLiteral("pnpDeviceID"), false);
        // Sizes are written in GB and kept in MB: the default 127 becomes 130048.
        disk.sizeMB = uint64_t(r.integer(d, QStringLiteral("sizeGB"), 127, 1, 1024 * 1024)) * 1024;
        // A disk on USB is removable unless the file says otherwise, so the interface must be read
        // first.
        disk.removable = r.boolean(d, QStringLiteral("removable"), disk.interfaceType == QLatin1String("USB"));
        disk.plugged = r.boolean(d, QStringLiteral("plugged"), true);
        uint64_t usedMB = 0;
        int vn = 0;
        for (const QJsonValue &vv : r.array(d, QStringLiteral("volumes"))) {
            r.enter(QStringLiteral("volume %1").arg(++vn));
            const QJsonObject vo = r.object(vv, QStringLiteral("a volume"));
            r.onlyFields(vo, {QStringLiteral("letter"), QStringLiteral("serial"), QStringLiteral("label"),
                              QStringLiteral("fileSystem"), QStringLiteral("sizeGB"), QStringLiteral("freeGB"),
                              QStringLiteral("partition"), QStringLiteral("comment")});
            VolumeDescription volume;
            volume.letter = driveLetter(r, vo, QStringLiteral("letter"), true);
            volume.serial = volumeSerial(r, vo, QStringLiteral("serial"), true);
            if (letters.contains(volume.letter) || serials.contains(volume.serial))
                r.fail(QStringLiteral("the volume %1 (%2) names a letter or serial used before").arg(volume.letter, volume.serial));
            letters.insert(volume.letter);
            serials.insert(volume.serial);
            volume.label = r.text(vo, QStringLiteral("label"), false);
            volume.fileSystem = r.text(vo, QStringLiteral("fileSystem"), false, QStringLiteral("NTFS"));
            // A volume without a size takes the whole disk, which suits a single volume. On a 127
            // GB disk, a 60 GB volume followed by one without a size adds up to 187 GB and fails
            // the check after the loop.
            volume.sizeMB = uint64_t(r.integer(vo, QStringLiteral("sizeGB"), int64_t(disk.sizeMB / 1024), 1, 1024 * 1024)) * 1024;
            // Dividing MB by 2048 gives half the volume in whole GB: a 127 GB volume has 130048
            // MB, which gives 63 GB free. The upper bound keeps the free space within the volume's
            // size.
            volume.freeMB = uint64_t(r.integer(vo, QStringLiteral("freeGB"), int64_t(volume.sizeMB / 2048), 0, int64_t(volume.sizeMB / 1024))) * 1024;
            volume.partition = int(r.integer(vo, QStringLiteral("partition"), vn - 1, 0, 127));
            usedMB += volume.sizeMB;
            disk.volumes.push_back(volume);
            r.leave();
        }
        if (usedMB > disk.sizeMB)
            r.fail(QStringLiteral("the volumes take more than the disk's size"));
        // The serials on this disk alone. The set serials also holds those of earlier disks, so it
        // cannot tell whether a change names a volume of this one.
        QSet<QString> own;
        for (const VolumeDescription &volume : disk.volumes)
            own.insert(volume.serial);
        int cn = 0;
        for (const QJsonValue &cv : r.array(d, QStringLiteral("changes"))) {
            r.enter(QStringLiteral("change %1").arg(++cn));
            const QJsonObject co = r.object(cv, QStringLiteral("a change"));
            r.onlyFields(co, {QStringLiteral("atSeconds"), QStringLiteral("plugged"), QStringLiteral("volume"),
                              QStringLiteral("letter"), QStringLiteral("comment")});
            DiskChange change;
            change.atSeconds = r.integer(co, QStringLiteral("atSeconds"), 0, 0, int64_t(10) * 365 * 86400);
            // Changes are listed in order of time. Two at the same second are allowed.
            if (!disk.changes.empty() && change.atSeconds < disk.changes.back().atSeconds)
                r.fail(QStringLiteral("field \"atSeconds\" must not be earlier than the change before"));
            // Assigned only if the entry has the field, so that the check below can tell a change
            // that says nothing about plugging from one that does.
            if (co.contains(QStringLiteral("plugged")))
                change.plugged = r.boolean(co, QStringLiteral("plugged"), true);
            change.volume = volumeSerial(r, co, QStringLiteral("volume"), false);
            change.letter = driveLetter(r, co, QStringLiteral("letter"), false);
            // The volume is optional. If given, it is the serial of a volume on this disk, in the
            // upper-case form volumeSerial returns.
            if (!change.volume.isEmpty() && !own.contains(change.volume))
                r.fail(QStringLiteral("field \"volume\": no volume %1 is listed on this disk").arg(change.volume));
            if (!change.plugged && change.letter.isEmpty())
                r.fail(QStringLiteral("a change needs \"plugged\" or \"letter\""));
            // A new letter needs a volume to go to, so a disk without volumes can only be plugged
            // and unplugged.
            if (!change.letter.isEmpty() && disk.volumes.empty())
                r.fail(QStringLiteral("field \"letter\": the disk has no volume"));
            disk.changes.push_back(change);
            r.leave();
        }
        disks.push_back(std::move(disk));
        r.leave();
    }
    return disks;
}

// "opticalDrives": [{"drive": "D:", "mediaLabel": "SW_DVD9", "mediaSerial": "4A1B2C3D", "mediaSizeGB": 4}]
std::optional<std::vector<OpticalDriveDescription>> readOpticalDrives(Reader &r, const QJsonObject &o)
{
    // No result means the file says nothing about optical drives; an empty list means the host has
    // none. Keep the two apart, as the caller stores the optional as it is.
    if (!o.contains(QStringLiteral("opticalDrives")))
        return std::nullopt;
    std::vector<OpticalDriveDescription> drives;
    int n = 0;
    for (const QJsonValue &v : r.array(o, QStringLiteral("opticalDrives"))) {
        r.enter(QStringLiteral("optical drive %1").arg(++n));
        const QJsonObject d = r.object(v, QStringLiteral("an optical drive"));
        r.onlyFields(d, {QStringLiteral("drive"), QStringLiteral("mediaLabel"), QStringLiteral("mediaSerial"),
                         QStringLiteral("mediaSizeGB"), QStringLiteral("comment")});
        OpticalDriveDescription drive;
        drive.drive = driveLetter(r, d, QStringLiteral("drive"), true);
        drive.mediaLabel = r.text(d, QStringLiteral("mediaLabel"), false);
        // The label is read first because it decides whether the serial is required: a labelled
        // medium must have the field, a drive without a label may leave it out.
        drive.mediaSerial = volumeSerial(r, d, QStringLiteral("mediaSerial"), !drive.mediaLabel.isEmpty());
        drive.mediaSizeMB = uint64_t(r.integer(d, QStringLiteral("mediaSizeGB"), 4, 1, 128)) * 1024;
        drives.push_back(drive);
        r.leave();
    }
    return drives;
}

// "files": [{"path": "C:\\ISO\\Windows.iso", "sizeMB": 4200, "modified": "2025-03-01T10:00:00",
//             "accessDenied": true}, {"path": "C:\\ISO\\Old", "folder": true}]
std::vector<FileDescription> readFiles(Reader &r, const QJsonObject &o, int offsetMinutes)
{
    std::vector<FileDescription> files;
    int n = 0;
    for (const QJsonValue &v : r.array(o, QStringLiteral("files"))) {
        r.enter(QStringLiteral("file %1").arg(++n));
        const QJsonObject f = r.object(v, QStringLiteral("a file"));
        r.onlyFields(f, {QStringLiteral("path"), QStringLiteral("folder"), QStringLiteral("sizeMB"), QStringLiteral("sizeBytes"),
                         QStringLiteral("modified"), QStringLiteral("accessDenied"), QStringLiteral("comment")});
        FileDescription file;
        file.path = r.text(f, QStringLiteral("path"), true);
        // canonical() serves only as a test here; the path is stored as it was written.
        if (!FileSystem::canonical(file.path))
            r.fail(QStringLiteral("field \"path\" must be a full path such as C:\\ISO\\Windows.iso (got \"%1\")").arg(file.path));
        file.folder = r.boolean(f, QStringLiteral("folder"), false);
        file.sizeBytes = uint64_t(r.integer(f, QStringLiteral("sizeBytes"), 0, 0, int64_t(1) << 50));
        // The two sizes add up, so either or both may be given. The shift by 20 turns MB into
        // bytes: 4200 MB is 4404019200 bytes. Each part is at most 2^50, so the sum cannot
        // overflow.
        file.sizeBytes += uint64_t(r.integer(f, QStringLiteral("sizeMB"), 0, 0, int64_t(1) << 30)) << 20;
        // The fallback is a null QDateTime, so a file without a date is told apart from one with a
        // date.
        file.modified = r.time(f, QStringLiteral("modified"), QDateTime(), offsetMinutes);
        file.accessDenied = r.boolean(f, QStringLiteral("accessDenied"), false);
        files.push_back(file);
        r.leave();
    }
    return files;
}

// withoutDevices: the machines whose entry lists no devices; they get the default set once the
// whole host is read.
HostDescription readHost(Reader &r, const QJsonObject &o, QSet<QString> &withoutDevices)
{
    r.onlyFields(o, {QStringLiteral("name"), QStringLiteral("computerName"), QStringLiteral("aliases"),
                     QStringLiteral("generation"), QStringLiteral("domain"), QStringLiteral("credentials"),
                     QStringLiteral("utcOffset"), QStringLiteral("memoryMB"), QStringLiteral("processors"),
                     QStringLiteral("upTimeSeconds"), QStringLiteral("installDate"), QStringLiteral("faults"),
                     QStringLiteral("machines"), QStringLiteral("switches"), QStringLiteral("disks"),
                     QStringLiteral("defaultExternalDataRoot"), QStringLiteral("defaultVirtualHardDiskPath"),
                     QStringLiteral("generateMachines"), QStringLiteral("registry"), QStringLiteral("opticalDrives"),
                     QStringLiteral("files"), QStringLiteral("adapters"), QStringLiteral("comment")});
    HostDescription h;
    // Trimmed before it is stored, as names are later compared as whole texts.
    h.name = r.text(o, QStringLiteral("name"), true).trimmed();
    h.computerName = r.text(o, QStringLiteral("computerName"), false).trimmed();
    for (const QJsonValue &v : r.array(o, QStringLiteral("aliases"))) {
        if (!v.isString() || v.toString().trimmed().isEmpty())
            r.fail(QStringLiteral("field \"aliases\" must be a list of names"));
        h.aliases << v.toString().trimmed();
    }
    const QString gen = r.text(o, QStringLiteral("generation"), true);
    // The accepted keys come from generationFromKey and generationKeys, so no list is kept here.
    const std::optional<Generation> g = generationFromKey(gen);
    if (!g)
        r.fail(QStringLiteral("field \"generation\" must be one of %1 (got \"%2\")").arg(generationKeys(), gen));
    h.generation = *g;
    h.domain = r.text(o, QStringLiteral("domain"), false).trimmed();
    const QJsonValue cred = o.value(QStringLiteral("credentials"));
    if (!cred.isUndefined() && !cred.isNull()) {
        r.enter(QStringLiteral("credentials"));
        const QJsonObject co = r.object(cred, QStringLiteral("the field"));
        r.onlyFields(co, {QStringLiteral("user"), QStringLiteral("password")});
        h.user = r.text(co, QStringLiteral("user"), true);
        h.password = r.text(co, QStringLiteral("password"), false);
        r.leave();
    }
    // In minutes, from -720 to 840, so UTC+5:30 is written as 330. It must be read before the
    // install date, the files and the machines, which all use it.
    h.utcOffsetMinutes = int(r.integer(o, QStringLiteral("utcOffset"), 0, -12 * 60, 14 * 60));
    h.memoryMB = uint64_t(r.integer(o, QStringLiteral("memoryMB"), 65536, 1024, int64_t(64) * 1024 * 1024));
    h.logicalProcessors = int(r.integer(o, QStringLiteral("processors"), 8, 1, 640));
    h.upTimeSeconds = r.integer(o, QStringLiteral("upTimeSeconds"), 3 * 86400, 60, int64_t(10) * 365 * 86400);
    h.installDate = r.time(o, QStringLiteral("installDate"), hostTime(2025, 1, 15, 10, h.utcOffsetMinutes), h.utcOffsetMinutes);
    // The description's own initial value is passed as the fallback, so a file that leaves the
    // field out does not change it.
    h.defaultExternalDataRoot = r.text(o, QStringLiteral("defaultExternalDataRoot"), false, h.defaultExternalDataRoot);
    h.defaultVirtualHardDiskPath = r.text(o, QStringLiteral("defaultVirtualHardDiskPath"), false, h.defaultVirtualHardDiskPath);
    h.registry = readRegistry(r, o);
    h.disks = readDisks(r, o);
    h.opticalDrives = readOpticalDrives(r, o);
    h.files = readFiles(r, o, h.utcOffsetMinutes);
    h.switches = readSwitches(r, o);
    h.adapters = readAdapters(r, o);
    const QJsonValue faults = o.value(QStringLiteral("faults"));
    if (!faults.isUndefined() && !faults.isNull()) {
        r.enter(QStringLiteral("faults"));
        h.faults = readFaults(r, r.object(faults, QStringLiteral("the field")));
        r.leave();
    }
    QSet<QString> ids;
    int index = 0;
    for (const QJsonValue &v : r.array(o, QStringLiteral("machines"))) {
        ++index;
        const QJsonObject mo = r.object(v, QStringLiteral("a machine"));
        // Taken unchecked, just to name the machine in messages. If it is missing or no text,
        // toString() gives an empty text and the position is used; readMachine then does the real
        // check.
        const QString label = mo.value(QStringLiteral("elementName")).toString();
        r.enter(label.isEmpty() ? QStringLiteral("machine %1").arg(index) : QStringLiteral("machine \"%1\"").arg(label));
        MachineDescription m = readMachine(r, mo, h.utcOffsetMinutes);
        // Tests for the field itself, not for an empty list: a machine with "devices": [] has none
        // and keeps it that way, while one without the field gets the defaults in parseLabFile.
        if (!mo.contains(QStringLiteral("devices")))
            withoutDevices.insert(m.id);
        if (ids.contains(m.id))
            r.fail(QStringLiteral("field \"name\": %1 is used twice on this host").arg(m.id));
        ids.insert(m.id);
        h.machines.push_back(std::move(m));
        r.leave();
    }
    // Generated machines follow the listed ones.
    const int generated = int(r.integer(o, QStringLiteral("generateMachines"), 0, 0, 10000));
    // Generated ids go through the same check as listed ones, as a listed machine may already use
    // one. These machines are not put in withoutDevices, so they keep the devices generateMachines
    // gave them.
    for (MachineDescription &m : generateMachines(h.name, generated, h.utcOffsetMinutes)) {
        if (ids.contains(m.id))
            r.fail(QStringLiteral("field \"generateMachines\": %1 is used twice on this host").arg(m.id));
        ids.insert(m.id);
        h.machines.push_back(std::move(m));
    }
    return h;
}

// Reads a list of texts and trims them. A blank entry fails instead of being skipped, so positions
// in the result match those in the file.
QStringList readTexts(Reader &r, const QJsonObject &o, const QString &field)
{
    QStringList list;
    for (const QJsonValue &v : r.array(o, field)) {
        if (!v.isString() || v.toString().trimmed().isEmpty())
            r.fail(QStringLiteral("field \"%1\" must be a list of texts").arg(field));
        list << v.toString().trimmed();
    }
    return list;
}

// A host's "adapters": its physical network adapters. Element names are unique on a host, as the
// switches bind an adapter by its element name.
std::vector<PhysicalAdapterDescription> readAdapters(Reader &r, const QJsonObject &host)
{
    std::vector<PhysicalAdapterDescription> adapters;
    QSet<QString> names;
    int index = 0;
    for (const QJsonValue &v : r.array(host, QStringLiteral("adapters"))) {
        ++index;
        const QJsonObject ao = r.object(v, QStringLiteral("an adapter"));
        const QString label = ao.value(QStringLiteral("elementName")).toString();
        r.enter(label.isEmpty() ? QStringLiteral("adapter %1").arg(index) : QStringLiteral("adapter \"%1\"").arg(label));
        r.onlyFields(ao, {QStringLiteral("elementName"), QStringLiteral("guid"), QStringLiteral("addresses"), QStringLiteral("masks"),
                          QStringLiteral("gateways"), QStringLiteral("macAddress"), QStringLiteral("enabled"),
                          QStringLiteral("comment")});
        PhysicalAdapterDescription a;
        a.elementName = r.text(ao, QStringLiteral("elementName"), true).trimmed();
        if (a.elementName.isEmpty())
            r.fail(QStringLiteral("field \"elementName\" must not be empty"));
        // Compared in lower case, so "LAN" and "lan" clash, while the stored name keeps its own
        // letter case.
        if (names.contains(a.elementName.toLower()))
            r.fail(QStringLiteral("field \"elementName\": \"%1\" is used twice on this host").arg(a.elementName));
        names.insert(a.elementName.toLower());
        // An adapter's GUID is kept in braces and upper case, unlike machine ids, which have no
        // braces, and switch ids, which are in lower case.
        a.guid = QStringLiteral("{%1}").arg(r.guid(ao, QStringLiteral("guid")).toUpper());
        a.addresses = readTexts(r, ao, QStringLiteral("addresses"));
        a.masks = readTexts(r, ao, QStringLiteral("masks"));
        a.gateways = readTexts(r, ao, QStringLiteral("gateways"));
        a.macAddress = r.text(ao, QStringLiteral("macAddress"), false).trimmed().toUpper();
        a.enabled = r.boolean(ao, QStringLiteral("enabled"), true);
        adapters.push_back(std::move(a));
        r.leave();
    }
    return adapters;
}

// Reads the virtual switches of a host. The name given in "externalAdapter" is not looked up in
// the host's adapters here.
std::vector<SwitchDescription> readSwitches(Reader &r, const QJsonObject &host)
{
    std::vector<SwitchDescription> switches;
    QSet<QString> names;
    int index = 0;
    for (const QJsonValue &v : r.array(host, QStringLiteral("switches"))) {
        ++index;
        const QJsonObject so = r.object(v, QStringLiteral("a switch"));
        const QString label = so.value(QStringLiteral("elementName")).toString();
        r.enter(label.isEmpty() ? QStringLiteral("switch %1").arg(index) : QStringLiteral("switch \"%1\"").arg(label));
        r.onlyFields(so, {QStringLiteral("id"), QStringLiteral("elementName"), QStringLiteral("type"),
                          QStringLiteral("externalAdapter"), QStringLiteral("allowManagementOS"), QStringLiteral("comment")});
        SwitchDescription sw;
        // The id is optional; without the field sw.id keeps its initial value. If given, it is
        // stored in lower case without braces.
        if (so.contains(QStringLiteral("id")))
            sw.id = r.guid(so, QStringLiteral("id")).toLower();
        sw.elementName = r.text(so, QStringLiteral("elementName"), true).trimmed();
        // Tested after trimming, so a name made of spaces is refused too.
        if (sw.elementName.isEmpty())
            r.fail(QStringLiteral("field \"elementName\" must not be empty"));
        if (names.contains(sw.elementName.toLower()))
            r.fail(QStringLiteral("field \"elementName\": \"%1\" is used twice on this host").arg(sw.elementName));
        names.insert(sw.elementName.toLower());
        const QString type = r.text(so, QStringLiteral("type"), false, QStringLiteral("private"));
        if (type == QLatin1String("private"))
            sw.kind = SwitchKind::Private;
        else if (type == QLatin1String("internal"))
            sw.kind = SwitchKind::Internal;
        else if (type == QLatin1String("external"))
            sw.kind = SwitchKind::External;
        else
            r.fail(QStringLiteral("field \"type\" must be one of private, internal, external (got \"%1\")").arg(type));
        // The kind must be known by now, as only an external switch requires this field. The next
        // check also refuses a blank name, which text() lets through.
        sw.externalAdapter = r.text(so, QStringLiteral("externalAdapter"), sw.kind == SwitchKind::External).trimmed();
        if (sw.kind == SwitchKind::External && sw.externalAdapter.isEmpty())
            r.fail(QStringLiteral("field \"externalAdapter\" must name the physical adapter"));
        // Private and internal switches may not name an adapter, so a switch with its type left
        // out, which is private, fails here if it has one.
        if (sw.kind != SwitchKind::External && !sw.externalAdapter.isEmpty())
            r.fail(QStringLiteral("field \"externalAdapter\" is only for an external switch"));
        sw.allowManagementOS = r.boolean(so, QStringLiteral("allowManagementOS"), true);
        switches.push_back(std::move(sw));
        r.leave();
    }
    return switches;
}

// Clusters come after the hosts, whose names and machines their nodes and resources name.
std::vector<ClusterDescription> readClusters(Reader &r, const QJsonObject &top, const std::vector<HostDescription> &hosts)
{
    std::vector<ClusterDescription> clusters;
    // Both sets outlive the cluster loop, so a host is a node of at most one cluster and a machine
    // is clustered at most once in the whole lab.
    QSet<QString> clusteredMachines, nodesTaken;
    int index = 0;
    for (const QJsonValue &v : r.array(top, QStringLiteral("clusters"))) {
        ++index;
        const QJsonObject co = r.object(v, QStringLiteral("a cluster"));
        const QString label = co.value(QStringLiteral("name")).toString();
        r.enter(label.isEmpty() ? QStringLiteral("cluster %1").arg(index) : QStringLiteral("cluster \"%1\"").arg(label));
        r.onlyFields(co, {QStringLiteral("name"), QStringLiteral("credentials"), QStringLiteral("nodes"),
                          QStringLiteral("machines"), QStringLiteral("comment")});
        ClusterDescription c;
        c.name = r.text(co, QStringLiteral("name"), true).trimmed();
        if (c.name.isEmpty())
            r.fail(QStringLiteral("field \"name\" must not be empty"));
        // The cluster may not share a name with a host or one of its aliases, whatever the letter
        // case.
        for (const HostDescription &h : hosts)
            if ((QStringList{h.name} + h.aliases).contains(c.name, Qt::CaseInsensitive))
                r.fail(QStringLiteral("field \"name\": \"%1\" is the name of a host").arg(c.name));
        const QJsonValue cred = co.value(QStringLiteral("credentials"));
        if (!cred.isUndefined() && !cred.isNull()) {
            r.enter(QStringLiteral("credentials"));
            const QJsonObject cr = r.object(cred, QStringLiteral("the field"));
            r.onlyFields(cr, {QStringLiteral("user"), QStringLiteral("password")});
            c.user = r.text(cr, QStringLiteral("user"), true);
            c.password = r.text(cr, QStringLiteral("password"), false);
            r.leave();
        }
        // Points into hosts, which is not changed here. The pointers are used just for the machine
        // lookup of this cluster; the description itself stores names.
        std::vector<const HostDescription *> nodes;
        for (const QJsonValue &n : r.array(co, QStringLiteral("nodes"))) {
            const HostDescription *node = nullptr;
            // Nodes are matched by the host's name alone; an alias does not work. Letter case is
            // ignored, and the name is stored as the host spells it.
            for (const HostDescription &h : hosts)
                if (n.isString() && h.name.compare(n.toString(), Qt::CaseInsensitive) == 0)
                    node = &h;
            // The host named "." cannot be a node. The null test comes first, as node is read from
            // here on.
            if (!node || node->name == QLatin1String("."))
                r.fail(QStringLiteral("field \"nodes\": \"%1\" is no remote host of the lab").arg(n.toString()));
            // The host's generation must serve at least one of V1 and V2.
            if (!generationInfo(node->generation).servesV1 && !generationInfo(node->generation).servesV2)
                r.fail(QStringLiteral("field \"nodes\": \"%1\" has no Hyper-V").arg(node->name));
            if (nodesTaken.contains(node->name.toLower()))
                r.fail(QStringLiteral("field \"nodes\": \"%1\" is a node of another cluster or named twice").arg(node->name));
            nodesTaken.insert(node->name.toLower());
            nodes.push_back(node);
            c.nodes << node->name;
        }
        if (c.nodes.isEmpty())
            r.fail(QStringLiteral("field \"nodes\" must name at least one host"));
        for (const QJsonValue &m : r.array(co, QStringLiteral("machines"))) {
            // Brought into the form guid() gave the machine ids, so an id in braces or lower case
            // still matches.
            const QString id = m.toString().toUpper().remove(QLatin1Char('{')).remove(QLatin1Char('}'));
            bool found = false;
            for (const HostDescription *node : nodes)
                for (const MachineDescription &md : node->machines)
                    found = found || md.id == id;
            if (!m.isString() || !found)
                r.fail(QStringLiteral("field \"machines\": \"%1\" is no machine of the cluster's nodes").arg(m.toString()));
            // Also refuses a machine that an earlier cluster has already named.
            if (clusteredMachines.contains(id))
                r.fail(QStringLiteral("field \"machines\": %1 is named twice").arg(id));
            clusteredMachines.insert(id);
            c.machines << id;
        }
        clusters.push_back(std::move(c));
        r.leave();
    }
    return clusters;
}

} // namespace

// Reads a whole lab from JSON text. The origin only appears in messages, and nothing is opened
// here. The result is complete or LabFileError is thrown, so a caller never gets a half-read lab.
LabDescription parseLabFile(const QByteArray &json, const QString &origin)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    // There is no Reader yet, so this message puts the origin in front by itself.
    if (doc.isNull())
        throw LabFileError(QStringLiteral("%1: not valid JSON at offset %2: %3").arg(origin).arg(error.offset).arg(error.errorString()));
    Reader r(origin);
    // A valid document may also be a list, which is refused here. An object without "hosts" passes
    // and gives a lab with none.
    if (!doc.isObject())
        r.fail(QStringLiteral("the file must hold an object with \"hosts\""));
    const QJsonObject top = doc.object();
    r.onlyFields(top, {QStringLiteral("hosts"), QStringLiteral("clusters"), QStringLiteral("comment")});
    LabDescription description;
    QSet<QString> names;
    int index = 0;
    for (const QJsonValue &v : r.array(top, QStringLiteral("hosts"))) {
        ++index;
        const QJsonObject ho = r.object(v, QStringLiteral("a host"));
        const QString label = ho.value(QStringLiteral("name")).toString();
        r.enter(label.isEmpty() ? QStringLiteral("host %1").arg(index) : QStringLiteral("host \"%1\"").arg(label));
        // Fresh for each host, as machine ids are unique only within one.
        QSet<QString> withoutDevices;
        HostDescription h = readHost(r, ho, withoutDevices);
        // Done after readHost has returned, as defaultDevices takes the whole host along with the
        // machine.
        for (MachineDescription &m : h.machines)
            if (withoutDevices.contains(m.id))
                m.devices = defaultDevices(m, h);
        // Names and aliases share one set in lower case, so a host's alias may not repeat another
        // host's name. An alias equal to the host's own name is refused as well, with the same
        // message.
        for (const QString &n : QStringList{h.name} + h.aliases) {
            if (names.contains(n.toLower()))
                r.fail(QStringLiteral("the name \"%1\" is used by two hosts").arg(n));
            names.insert(n.toLower());
        }
        description.hosts.push_back(std::move(h));
        r.leave();
    }
    // Runs when all hosts are in place, so a cluster can name any of them, and readClusters can
    // point into the list without it growing meanwhile.
    description.clusters = readClusters(r, top, description.hosts);
    return description;
}

} // namespace lab
