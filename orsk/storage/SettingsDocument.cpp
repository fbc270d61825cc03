/*
 * Holds settings as a tree of named nodes and converts it to and from XML. Path calls go through
 * splitPath(), so reading and writing map a name to the same element, and they walk down from
 * m_root by taking the first child that matches. toXml() writes the tree depth first with
 * writeNode(), and fromXml() rebuilds it with readNode(), throwing on text it cannot accept.
 * Values that plain XML text would not carry unchanged travel as base64, marked by an attribute
 * that readNode() looks for.
 */
#include "orsk/storage/SettingsDocument.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <stdexcept>

namespace orsk {

namespace {

const QString kEncoding = QStringLiteral("encoding");
const QString kBase64 = QStringLiteral("base64");

bool nameStart(QChar c)
{
    return c.isLetter() || c == QLatin1Char('_');
}

// A colon is left out on purpose of the format: the reader takes only the local name of an
// element, so "a:b" would come back as "b".
bool nameChar(QChar c)
{
    return nameStart(c) || c.isDigit() || c == QLatin1Char('-') || c == QLatin1Char('.');
}

// XML 1.0 Char, without CR (a reader turns it into LF) and the C0 controls that some readers
// trim or fold.
bool carriesAsText(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate()) {
            if (i + 1 >= text.size() || !text.at(i + 1).isLowSurrogate())
                return false;
            const char32_t ucs = QChar::surrogateToUcs4(c, text.at(i + 1));
            // Catches the last two code points of each plane: both U+1FFFE and U+1FFFF give 0xFFFE
            // under the mask.
            if ((ucs & 0xFFFE) == 0xFFFE)
                return false;
            // Steps over the low half of the pair, which the check below would otherwise refuse as
            // a lone surrogate.
            ++i;
            continue;
        }
        if (c.isLowSurrogate() || c.unicode() < 0x20 || c.unicode() == 0xFFFE || c.unicode() == 0xFFFF)
            return false;
    }
    return true;
}

void writeNode(QXmlStreamWriter &w, const SettingsDocument::Node &node)
{
    w.writeStartElement(node.name);
    if (!node.value.isEmpty()) {
        if (carriesAsText(node.value)) {
            w.writeCharacters(node.value);
        } else {
            // The attribute has to be written before any text, while the start tag is still open.
            // As an example, "a", LF, "b" is stored as "YQpi".
            w.writeAttribute(kEncoding, kBase64);
            w.writeCharacters(QString::fromLatin1(node.value.toUtf8().toBase64()));
        }
    }
    for (const SettingsDocument::Node &child : node.children)
        writeNode(w, child);
    w.writeEndElement();
}

[[noreturn]] void fail(const QXmlStreamReader &r, const QString &what)
{
    throw std::runtime_error(QStringLiteral("%1 (line %2, column %3)")
                                 .arg(what)
                                 .arg(r.lineNumber())
                                 .arg(r.columnNumber())
                                 .toStdString());
}

// Reads the element whose start the reader is on, up to its end.
void readNode(QXmlStreamReader &r, SettingsDocument::Node &node)
{
    node.name = r.name().toString();
    const bool base64 = r.attributes().value(kEncoding) == kBase64;
    QString text;
    // A child's end tag is consumed by the recursive call, so an end tag seen in this loop closes
    // the present element.
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartElement()) {
            node.children.emplace_back();
            readNode(r, node.children.back());
        } else if (r.isCharacters()) {
            // The reader may deliver one text in several pieces, so they are joined.
            text += r.text();
        } else if (r.isEndElement()) {
            break;
        }
    }
    // atEnd() is also true after an error, so without this check a file cut off inside an element
    // would pass as complete.
    if (r.hasError())
        fail(r, r.errorString());
    // Blank text between children is only the indentation toXml() adds. An element without
    // children keeps its blanks, as they may be its value.
    if (!node.children.empty() && text.trimmed().isEmpty())
        text.clear();
    if (base64) {
        const auto decoded = QByteArray::fromBase64Encoding(text.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            fail(r, QStringLiteral("Element %1 holds no valid base64 text").arg(node.name));
        text = QString::fromUtf8(*decoded);
    }
    node.value = text;
}

} // namespace

// Replaces character by character: "My Host 1" becomes "My_Host_1" and "2nd" becomes "_nd".
// Different names can meet in one element, as "a b" and "a_b" do.
QString SettingsDocument::elementName(const QString &name)
{
    QString result = name;
    for (qsizetype i = 0; i < result.size(); ++i) {
        if (!(i == 0 ? nameStart(result.at(i)) : nameChar(result.at(i))))
            result[i] = QLatin1Char('_');
    }
    return result.isEmpty() ? QStringLiteral("_") : result;
}

// Empty parts are dropped, so a path with a doubled or trailing backslash names the same element
// as one without.
QStringList SettingsDocument::splitPath(const QString &path)
{
    QStringList names;
    for (const QString &part : path.split(QLatin1Char('\\'), Qt::SkipEmptyParts))
        names << elementName(part);
    return names;
}

// An empty list gives the root. exists() and value() refuse that case beforehand, while remove()
// relies on it.
const SettingsDocument::Node *SettingsDocument::find(const QStringList &names) const
{
    const Node *node = &m_root;
    for (const QString &name : names) {
        const Node *next = nullptr;
        for (const Node &child : node->children) {
            if (child.name == name) {
                next = &child;
                break;
            }
        }
        if (!next)
            return nullptr;
        node = next;
    }
    return node;
}

bool SettingsDocument::exists(const QString &path) const
{
    const QStringList names = splitPath(path);
    return !names.isEmpty() && find(names);
}

// The pointer leads into the tree and must not be kept across a change to it.
const QString *SettingsDocument::value(const QString &path) const
{
    const QStringList names = splitPath(path);
    const Node *node = names.isEmpty() ? nullptr : find(names);
    return node ? &node->value : nullptr;
}

// Creates the missing elements along the way. An element that already has children keeps them and
// only gets a new value.
void SettingsDocument::setValue(const QString &path, const QString &value)
{
    const QStringList names = splitPath(path);
    if (names.isEmpty())
        return;
    Node *node = &m_root;
    for (const QString &name : names) {
        Node *next = nullptr;
        for (Node &child : node->children) {
            if (child.name == name) {
                next = &child;
                break;
            }
        }
        if (!next) {
            node->children.push_back(Node{name, {}, {}});
            next = &node->children.back();
        }
        node = next;
    }
    node->value = value;
}

void SettingsDocument::remove(const QString &path)
{
    QStringList names = splitPath(path);
    if (names.isEmpty())
        return;
    // For a single name the remaining list is empty, and find() then gives the root as the parent.
    const QString last = names.takeLast();
    Node *parent = find(names);
    if (!parent)
        return;
    // Removes all children of that name. find() sees only the first, so a duplicate read from a
    // file would otherwise appear in its place.
    std::erase_if(parent->children, [&](const Node &n) { return n.name == last; });
}

QByteArray SettingsDocument::toXml() const
{
    QString text = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n");
    QXmlStreamWriter w(&text);
    w.setAutoFormatting(true);
    writeNode(w, m_root);
    w.writeEndDocument();
    QByteArray bytes;
    bytes.reserve((text.size() + 1) * 2);
    // FF FE announces little-endian order, so the low byte of each unit goes first: "A" becomes 41
    // 00.
    bytes.append(char(0xFF)).append(char(0xFE));
    for (const QChar c : std::as_const(text))
        bytes.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
    return bytes;
}

SettingsDocument SettingsDocument::fromXml(const QByteArray &xml)
{
    SettingsDocument doc;
    QXmlStreamReader r(xml);
    bool sawRoot = false;
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartElement()) {
            if (sawRoot || r.name() != QLatin1String("Configuration"))
                fail(r, QStringLiteral("The root element is not Configuration"));
            sawRoot = true;
            readNode(r, doc.m_root);
        }
    }
    if (r.hasError())
        fail(r, r.errorString());
    if (!sawRoot)
        throw std::runtime_error("The file holds no Configuration element");
    // Text directly under the root belongs to no path and is dropped.
    doc.m_root.value.clear();
    return doc;
}

} // namespace orsk
