/*
 * Turns an object into CIM-XML text and parses such text back. Writing is plain string building:
 * toCimXml emits one element per property through propertyElement, which picks the value or
 * reference form, and an embedded object goes through toCimXml again and is escaped as text.
 * Reading is a recursive descent over one forward-only stream: a Reader method starts on the start
 * tag of its element and returns on the matching end tag, and the methods rely on each other for
 * that. Rejected input ends in the exception thrown by malformed(). System properties are written
 * from the object's own fields and sorted back into them by name.
 */
#include "wmi/CimXml.h"

#include "wmi/ObjectPath.h"
#include "wmi/ValueText.h"
#include "wmi/WbemError.h"

#include <QXmlStreamReader>

#include <cmath>
#include <limits>

namespace wmi {

namespace {

// ---- writing -----------------------------------------------------------------------------------

QString escaped(const QString &text, bool attribute)
{
    // One pass over the input, so the ampersands it adds are not escaped again. In attributes,
    // line feeds and tabs become character references because an XML parser would otherwise
    // normalise them to spaces; in element text they survive as they are.
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '"': out += attribute ? QLatin1String("&quot;") : QLatin1String("\""); break;
        case '\r': out += QLatin1String("&#13;"); break;   // else a reader turns CR LF into LF
        case '\n': out += attribute ? QLatin1String("&#10;") : QLatin1String("\n"); break;
        case '\t': out += attribute ? QLatin1String("&#9;") : QLatin1String("\t"); break;
        default: out += c;
        }
    }
    return out;
}

// The result starts with a space, so attributes can be appended straight after an element name or
// after one another.
QString attr(const char *name, const QString &value)
{
    return QLatin1Char(' ') + QLatin1String(name) + QStringLiteral("=\"") + escaped(value, true) + QLatin1Char('"');
}

// Returns raw text that valueElement escapes. The value must not be null: the Object case
// dereferences the pointer, which is nullptr for a null.
QString scalarText(const Value &v)
{
    const CimType t = v.type();
    if (t == CimType::Boolean)
        return v.toBool() ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    // Has to come before the unsigned test, which also accepts Char16: the letter A is written as
    // "A", not as 65.
    if (t == CimType::Char16)
        return QString(QChar(char16_t(v.toUInt64())));
    if (isSignedInteger(t))
        return QString::number(v.toInt64());
    if (isUnsignedInteger(t))
        return QString::number(v.toUInt64());
    // The cast loses nothing, since Value::real already rounded a Real32 to float precision.
    if (t == CimType::Real32)
        return FloatToStr(float(v.toDouble()));
    if (t == CimType::Real64)
        return FloatToStr(v.toDouble());
    // The nested document is escaped once more by the caller, so its "<INSTANCE" appears as
    // "&lt;INSTANCE", and an ampersand in one of its strings, "&amp;" at the inner level, appears
    // as "&amp;amp;".
    if (t == CimType::Object)
        return toCimXml(*v.toObject());
    return v.toString();
}

// The null form is for array elements, which must keep their position; propertyElement writes a
// null scalar property with no value child at all.
QString valueElement(const Value &v)
{
    if (v.isNull())
        return QStringLiteral("<VALUE.NULL/>");
    return QStringLiteral("<VALUE>") + escaped(scalarText(v), false) + QStringLiteral("</VALUE>");
}

// A namespace of root\cimv2 becomes two NAMESPACE elements, root and then cimv2;
// readLocalNamespacePath joins them again with the same separator.
QString localNamespacePath(const ObjectPath &p)
{
    QString out = QStringLiteral("<LOCALNAMESPACEPATH>");
    for (const QString &part : p.nameSpace.split(QLatin1Char('\\')))
        out += QStringLiteral("<NAMESPACE") + attr("NAME", part) + QStringLiteral("/>");
    return out + QStringLiteral("</LOCALNAMESPACEPATH>");
}

QString namespacePath(const ObjectPath &p)
{
    return QStringLiteral("<NAMESPACEPATH><HOST>") + escaped(p.server, false) + QStringLiteral("</HOST>")
        + localNamespacePath(p) + QStringLiteral("</NAMESPACEPATH>");
}

// A path without keys gives an empty INSTANCENAME, which readName takes back as a singleton.
QString instanceName(const ObjectPath &p)
{
    QString out = QStringLiteral("<INSTANCENAME") + attr("CLASSNAME", p.className) + QLatin1Char('>');
    for (const ObjectPath::Key &k : p.keys) {
        const char *type = k.kind == ObjectPath::KeyKind::String ? "string"
            : k.kind == ObjectPath::KeyKind::Number              ? "numeric"
                                                                 : "boolean";
        const QString keyValue = QStringLiteral("<KEYVALUE") + attr("VALUETYPE", QLatin1String(type))
            + QLatin1Char('>') + escaped(k.value, false) + QStringLiteral("</KEYVALUE>");
        // A key without a name is written as a bare KEYVALUE, with no KEYBINDING around it.
        if (k.name.isEmpty())
            out += keyValue;
        else
            out += QStringLiteral("<KEYBINDING") + attr("NAME", k.name) + QLatin1Char('>') + keyValue
                + QStringLiteral("</KEYBINDING>");
    }
    return out + QStringLiteral("</INSTANCENAME>");
}

// Parses the path text and picks the wrapper by how much of the path is given: a bare name for a
// relative path, a LOCAL form with a namespace, and the full form once there is a server. The
// element names also keep class and instance paths apart, which readReference checks on the way
// in.
QString referenceElement(const Value &v)
{
    if (v.isNull())
        return QStringLiteral("<VALUE.NULL/>");
    const ObjectPath p = ObjectPath::parse(v.toString());
    QString inner;
    if (p.isClass()) {
        const QString name = QStringLiteral("<CLASSNAME") + attr("NAME", p.className) + QStringLiteral("/>");
        if (p.isRelative())
            inner = name;
        else if (p.server.isEmpty())   // namespace:Class, a local class path
            inner = QStringLiteral("<LOCALCLASSPATH>") + localNamespacePath(p) + name + QStringLiteral("</LOCALCLASSPATH>");
        else
            inner = QStringLiteral("<CLASSPATH>") + namespacePath(p) + name + QStringLiteral("</CLASSPATH>");
    } else {
        if (p.isRelative())
            inner = instanceName(p);
        else if (p.server.isEmpty())   // namespace:Class.Key=..., a local instance path
            inner = QStringLiteral("<LOCALINSTANCEPATH>") + localNamespacePath(p) + instanceName(p)
                + QStringLiteral("</LOCALINSTANCEPATH>");
        else
            inner = QStringLiteral("<INSTANCEPATH>") + namespacePath(p) + instanceName(p) + QStringLiteral("</INSTANCEPATH>");
    }
    return QStringLiteral("<VALUE.REFERENCE>") + inner + QStringLiteral("</VALUE.REFERENCE>");
}

QString typeAttributes(CimType t)
{
    // An embedded object travels as the text of another document, so it is declared a string and
    // marked by the second attribute, which readProperty lets override TYPE.
    if (t == CimType::Object)
        return attr("TYPE", QStringLiteral("string")) + attr("EMBEDDEDOBJECT", QStringLiteral("object"));
    // With no TYPE attribute the reader looks up an empty name and arrives at Empty again.
    if (t == CimType::Empty)
        return QString();
    return attr("TYPE", cimTypeName(t));
}

// Chooses among four elements by reference or not and array or not. A null property has no value
// child, while an empty array keeps an empty VALUE.ARRAY or VALUE.REFARRAY, so the two stay
// distinct when read back. The extra argument is ready-made attribute text from attr and is
// inserted without escaping.
QString propertyElement(const QString &name, const Value &v, const QString &extra = QString())
{
    const CimType t = v.type();
    if (t == CimType::Reference && !v.isArray()) {
        return QStringLiteral("<PROPERTY.REFERENCE") + attr("NAME", name) + extra + QLatin1Char('>')
            + (v.isNull() ? QString() : referenceElement(v)) + QStringLiteral("</PROPERTY.REFERENCE>");
    }
    // Like the single form, this one carries no TYPE; the reader takes the type from the element
    // name.
    if (t == CimType::Reference) {
        QString out = QStringLiteral("<PROPERTY.REFARRAY") + attr("NAME", name) + extra + QLatin1Char('>');
        if (!v.isNull()) {
            out += QStringLiteral("<VALUE.REFARRAY>");
            for (const Value &e : v.elements())
                out += referenceElement(e);
            out += QStringLiteral("</VALUE.REFARRAY>");
        }
        return out + QStringLiteral("</PROPERTY.REFARRAY>");
    }
    if (v.isArray()) {
        QString out = QStringLiteral("<PROPERTY.ARRAY") + attr("NAME", name) + extra + typeAttributes(t) + QLatin1Char('>');
        if (!v.isNull()) {
            out += QStringLiteral("<VALUE.ARRAY>");
            for (const Value &e : v.elements())
                out += valueElement(e);
            out += QStringLiteral("</VALUE.ARRAY>");
        }
        return out + QStringLiteral("</PROPERTY.ARRAY>");
    }
    return QStringLiteral("<PROPERTY") + attr("NAME", name) + extra + typeAttributes(t) + QLatin1Char('>')
        + (v.isNull() ? QString() : valueElement(v)) + QStringLiteral("</PROPERTY>");
}

// Marks the properties that toCimXml derives from the object's fields. The reader ignores this
// attribute and recognises them by the leading "__" of their names.
const QString kSystemOrigin = QStringLiteral("___SYSTEM");

// ---- reading -----------------------------------------------------------------------------------

[[noreturn]] void malformed()
{
    // Callers depend on this not returning: after a failed check they go on as if the check had
    // passed.
    throw WbemError::invalidParameter();
}

// The counterpart of scalarText for text the XML parser has already unescaped. Text that does not
// fit the type clears ok and is rejected at the end, except for an embedded object, whose own
// Reader throws.
Value scalarFromText(CimType t, const QString &text)
{
    bool ok = true;
    Value v;
    if (t == CimType::Boolean) {
        if (text.compare(QLatin1String("TRUE"), Qt::CaseInsensitive) == 0)
            v = Value::boolean(true);
        else if (text.compare(QLatin1String("FALSE"), Qt::CaseInsensitive) == 0)
            v = Value::boolean(false);
        else
            ok = false;
    } else if (t == CimType::Char16) {
        // Exactly one UTF-16 unit is accepted, so an empty VALUE is an error for Char16 although
        // it is a valid empty string.
        ok = text.size() == 1;
        if (ok)
            v = Value::uint(t, text.at(0).unicode());
    } else if (isSignedInteger(t)) {
        // Base 10 is fixed, so a prefix such as 0x is refused, as are empty text and numbers
        // beyond 64 bits.
        v = Value::sint(t, text.toLongLong(&ok, 10));
    } else if (isUnsignedInteger(t)) {
        v = Value::uint(t, text.toULongLong(&ok, 10));
    } else if (isReal(t)) {
        if (text == QLatin1String("NAN"))
            v = Value::real(t, std::numeric_limits<double>::quiet_NaN());
        else if (text == QLatin1String("INF"))
            v = Value::real(t, std::numeric_limits<double>::infinity());
        else if (text == QLatin1String("-INF"))
            v = Value::real(t, -std::numeric_limits<double>::infinity());
        else
            v = Value::real(t, text.toDouble(&ok));
    } else if (t == CimType::Object) {
        // Starts a separate Reader on the inner text, so nesting goes as deep as the documents do;
        // an exception from the inner one passes through and ends the outer read too.
        v = Value::object(objectFromCimXml(text));
    } else if (t == CimType::DateTime) {
        v = Value::dateTime(text);
    } else {
        // Also reached for type Empty, so a VALUE in a property without a known TYPE comes back as
        // a String value.
        v = Value::string(text);
    }
    if (!ok)
        malformed();
    return v;
}

// Reads a single document and is used once, since the stream cannot be rewound. The private
// methods share the stream position: attributes have to be taken while the reader still stands on
// the start tag, before a call that moves it.
class Reader {
public:
    explicit Reader(const QString &text) : m_xml(text) {}

    ObjectData read()
    {
        // The first call also steps over the XML declaration and any comments ahead of the root.
        if (!nextElement())
            malformed();
        ObjectData object;
        const QStringView root = m_xml.name();
        if (root == QLatin1String("INSTANCE")) {
            object.className = m_xml.attributes().value(QLatin1String("CLASSNAME")).toString();
        } else if (root == QLatin1String("CLASS")) {
            object.className = m_xml.attributes().value(QLatin1String("NAME")).toString();
            object.isClass = true;
        } else {
            malformed();
        }
        // Ends on the root's end tag, because readProperty leaves the stream on the end tag of the
        // element it was given.
        while (nextElement())
            readProperty(object);
        m_xml.readNext();
        // Only white space and comments may follow the root. Anything else stops this loop before
        // the end of the document and is rejected below.
        while (!m_xml.atEnd() && (m_xml.isWhitespace() || m_xml.isComment()))
            m_xml.readNext();
        // atEnd is also true after a parse error, so hasError has to be tested separately.
        if (m_xml.hasError() || !m_xml.atEnd() || object.className.isEmpty())
            malformed();
        return object;
    }

private:
    // Moves to the next child element; false at the end of the current element.
    bool nextElement()
    {
        // Text between elements is tolerated only if it is white space; comments are passed over.
        // The caller has to be inside an element whose children were all consumed to their end
        // tags, otherwise the false result would belong to a deeper element.
        for (;;) {
            m_xml.readNext();
            if (m_xml.hasError())
                malformed();
            if (m_xml.isStartElement())
                return true;
            if (m_xml.isEndElement() || m_xml.atEnd())
                return false;
            if (m_xml.isCharacters() && !m_xml.isWhitespace())
                malformed();
        }
    }

    QString textOf()
    {
        // Leaves the stream on the element's end tag, as the nextElement loops expect. A child
        // element inside the text is an error instead of being skipped or flattened.
        const QString text = m_xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
        if (m_xml.hasError())
            malformed();
        return text;
    }

    // Consumes everything up to the matching end tag, so the ignored content is checked for
    // well-formed XML but not for its element names.
    void skipElement()
    {
        m_xml.skipCurrentElement();
        if (m_xml.hasError())
            malformed();
    }

    // The element name decides the shape of the value. Each branch begins with a null, which
    // stands if no value child turns up, then reads to the end tag, skipping qualifiers before or
    // after the value. If a value child is repeated, the last one wins.
    void readProperty(ObjectData &object)
    {
        const QString element = m_xml.name().toString();
        if (element == QLatin1String("QUALIFIER")) {
            skipElement();
            return;
        }
        const QXmlStreamAttributes a = m_xml.attributes();
        const QString name = a.value(QLatin1String("NAME")).toString();
        if (name.isEmpty())
            malformed();
        CimType type = cimTypeFromName(a.value(QLatin1String("TYPE")).toString());
        // Takes precedence over TYPE, which says "string" for embedded objects.
        if (a.hasAttribute(QLatin1String("EMBEDDEDOBJECT")))
            type = CimType::Object;

        Value value;
        if (element == QLatin1String("PROPERTY")) {
            value = Value::null(type);
            while (nextElement()) {
                if (m_xml.name() == QLatin1String("VALUE"))
                    value = scalarFromText(type, textOf());
                else if (m_xml.name() == QLatin1String("QUALIFIER"))
                    skipElement();
                else
                    malformed();
            }
        } else if (element == QLatin1String("PROPERTY.ARRAY")) {
            value = Value::null(type, true);
            while (nextElement()) {
                if (m_xml.name() == QLatin1String("VALUE.ARRAY"))
                    value = Value::array(type, readElements(type, false));
                else if (m_xml.name() == QLatin1String("QUALIFIER"))
                    skipElement();
                else
                    malformed();
            }
        } else if (element == QLatin1String("PROPERTY.REFERENCE")) {
            // The type is fixed by the element, so a TYPE attribute has no effect on references.
            value = Value::null(CimType::Reference);
            while (nextElement()) {
                if (m_xml.name() == QLatin1String("VALUE.REFERENCE"))
                    value = Value::reference(readReference());
                else if (m_xml.name() == QLatin1String("QUALIFIER"))
                    skipElement();
                else
                    malformed();
            }
        } else if (element == QLatin1String("PROPERTY.REFARRAY")) {
            value = Value::null(CimType::Reference, true);
            while (nextElement()) {
                if (m_xml.name() == QLatin1String("VALUE.REFARRAY"))
                    value = Value::array(CimType::Reference, readElements(CimType::Reference, true));
                else if (m_xml.name() == QLatin1String("QUALIFIER"))
                    skipElement();
                else
                    malformed();
            }
        } else {
            malformed();
        }

        // Names starting with "__" do not reach object.properties. Otherwise toCimXml, which
        // builds these from the object's fields, would write them twice.
        if (name.startsWith(QLatin1String("__")))
            takeSystemProperty(object, name, value);
        else
            object.properties.push_back({name, value});
    }

    // Called on VALUE.ARRAY or VALUE.REFARRAY; the flag says which child element is allowed, so
    // plain values and references cannot be mixed in one array.
    std::vector<Value> readElements(CimType type, bool references)
    {
        std::vector<Value> elements;
        while (nextElement()) {
            if (m_xml.name() == QLatin1String("VALUE.NULL")) {
                // A null element keeps the array's type and its place, so later indexes do not
                // shift.
                elements.push_back(Value::null(type));
                skipElement();
            } else if (!references && m_xml.name() == QLatin1String("VALUE")) {
                elements.push_back(scalarFromText(type, textOf()));
            } else if (references && m_xml.name() == QLatin1String("VALUE.REFERENCE")) {
                elements.push_back(Value::reference(readReference()));
            } else {
                malformed();
            }
        }
        return elements;
    }

    // Inside VALUE.REFERENCE: one path element, written back as path text.
    QString readReference()
    {
        if (!nextElement())
            malformed();
        ObjectPath path;
        // Copied, because the name is needed again after the stream has moved past the namespace
        // part.
        const QString element = m_xml.name().toString();
        if (element == QLatin1String("INSTANCEPATH") || element == QLatin1String("CLASSPATH")) {
            if (!nextElement() || m_xml.name() != QLatin1String("NAMESPACEPATH"))
                malformed();
            readNamespacePath(path);
            if (!nextElement())
                malformed();
            // An instance path has to end in INSTANCENAME and a class path in CLASSNAME; the other
            // pairing is refused.
            if (element == QLatin1String("INSTANCEPATH") ? m_xml.name() != QLatin1String("INSTANCENAME")
                                                          : m_xml.name() != QLatin1String("CLASSNAME"))
                malformed();
            readName(path);
            // Nothing may follow the name. The call also moves the stream to the end tag of the
            // path element, from which the last check of this method goes on.
            if (nextElement())
                malformed();
        } else if (element == QLatin1String("LOCALINSTANCEPATH") || element == QLatin1String("LOCALCLASSPATH")) {
            if (!nextElement() || m_xml.name() != QLatin1String("LOCALNAMESPACEPATH"))
                malformed();
            readLocalNamespacePath(path);
            if (!nextElement())
                malformed();
            if (element == QLatin1String("LOCALINSTANCEPATH") ? m_xml.name() != QLatin1String("INSTANCENAME")
                                                               : m_xml.name() != QLatin1String("CLASSNAME"))
                malformed();
            readName(path);
            if (nextElement())
                malformed();
        } else if (element == QLatin1String("INSTANCENAME") || element == QLatin1String("CLASSNAME")) {
            readName(path);
        } else {
            malformed();
        }
        // A reference holds exactly one path. This step brings the stream to the end of
        // VALUE.REFERENCE for the caller's loop.
        if (nextElement())
            malformed();
        return path.toString();
    }

    // Expects HOST first and LOCALNAMESPACEPATH second, with nothing after them.
    void readNamespacePath(ObjectPath &path)
    {
        if (!nextElement() || m_xml.name() != QLatin1String("HOST"))
            malformed();
        path.server = textOf();
        if (!nextElement() || m_xml.name() != QLatin1String("LOCALNAMESPACEPATH"))
            malformed();
        readLocalNamespacePath(path);
        if (nextElement())
            malformed();
        // An empty host would make the full path indistinguishable from a local one, since
        // referenceElement tells them apart by whether the server is empty.
        if (path.server.isEmpty())
            malformed();
    }

    void readLocalNamespacePath(ObjectPath &path)
    {
        // Elements named root and cimv2 are joined to root\cimv2, in document order. With no
        // NAMESPACE child the result is empty and is rejected.
        QStringList parts;
        while (nextElement()) {
            if (m_xml.name() != QLatin1String("NAMESPACE"))
                malformed();
            parts << m_xml.attributes().value(QLatin1String("NAME")).toString();
            skipElement();
        }
        path.nameSpace = parts.join(QLatin1Char('\\'));
        if (path.nameSpace.isEmpty())
            malformed();
    }

    void readName(ObjectPath &path)
    {
        // CLASSNAME is an element here and an attribute below: a class path has its name in the
        // NAME attribute of the CLASSNAME element, an instance path in the CLASSNAME attribute of
        // INSTANCENAME.
        if (m_xml.name() == QLatin1String("CLASSNAME")) {
            path.className = m_xml.attributes().value(QLatin1String("NAME")).toString();
            skipElement();
            if (path.className.isEmpty())
                malformed();
            return;
        }
        path.className = m_xml.attributes().value(QLatin1String("CLASSNAME")).toString();
        if (path.className.isEmpty())
            malformed();
        while (nextElement()) {
            ObjectPath::Key key;
            if (m_xml.name() == QLatin1String("KEYBINDING")) {
                key.name = m_xml.attributes().value(QLatin1String("NAME")).toString();
                if (key.name.isEmpty() || !nextElement() || m_xml.name() != QLatin1String("KEYVALUE"))
                    malformed();
                readKeyValue(key);
                // Rejects a second child and at the same time steps to the end of KEYBINDING, so
                // that the loop sees the next key.
                if (nextElement())
                    malformed();
            } else if (m_xml.name() == QLatin1String("KEYVALUE") && path.keys.empty()) {
                // A key without a name is accepted only while no other key has been read; its name
                // stays empty, which makes instanceName write the bare form again.
                readKeyValue(key);
            } else {
                malformed();
            }
            path.keys.push_back(std::move(key));
        }
        // An instance without keys is the single instance of its class, and the flag keeps it from
        // being taken for the class itself.
        path.singleton = path.keys.empty();
    }

    // The type must be read before textOf moves off the start tag. A missing or unknown VALUETYPE
    // counts as a string, and the text is kept as written without checking that it matches the
    // kind.
    void readKeyValue(ObjectPath::Key &key)
    {
        const QStringView type = m_xml.attributes().value(QLatin1String("VALUETYPE"));
        key.kind = type == QLatin1String("numeric") ? ObjectPath::KeyKind::Number
            : type == QLatin1String("boolean")      ? ObjectPath::KeyKind::Boolean
                                                    : ObjectPath::KeyKind::String;
        key.value = textOf();
    }

    // Sorts system values into the object's fields. A null value reads as empty text or as no
    // elements, so it leaves the field as blank as a property that was absent.
    static void takeSystemProperty(ObjectData &object, const QString &name, const Value &value)
    {
        if (name == QLatin1String("__SERVER"))
            object.server = value.toString();
        else if (name == QLatin1String("__NAMESPACE"))
            object.nameSpace = value.toString();
        else if (name == QLatin1String("__RELPATH"))
            object.relPath = value.toString();
        else if (name == QLatin1String("__DERIVATION")) {
            for (const Value &e : value.elements())
                object.derivation << e.toString();
        }
        // __PATH follows from the others; __CLASS, __GENUS and the rest carry nothing more.
    }

    QXmlStreamReader m_xml;
};

} // namespace

// Empty fields are left out, and reading the text back leaves them empty again. System properties
// come first, followed by the object's own in their stored order, which the reader keeps and on
// which object comparison depends.
QString toCimXml(const ObjectData &object)
{
    const QString systemOrigin = attr("CLASSORIGIN", kSystemOrigin);
    QString out = object.isClass ? QStringLiteral("<CLASS") + attr("NAME", object.className)
                                 : QStringLiteral("<INSTANCE") + attr("CLASSNAME", object.className);
    out += QLatin1Char('>');
    // The full path needs both server and relative path. On input it is dropped, because the parts
    // are also written one by one.
    if (!object.relPath.isEmpty() && !object.server.isEmpty())
        out += propertyElement(QStringLiteral("__PATH"), Value::string(object.path()), systemOrigin);
    if (!object.nameSpace.isEmpty())
        out += propertyElement(QStringLiteral("__NAMESPACE"), Value::string(object.nameSpace), systemOrigin);
    if (!object.server.isEmpty())
        out += propertyElement(QStringLiteral("__SERVER"), Value::string(object.server), systemOrigin);
    if (!object.derivation.isEmpty()) {
        std::vector<Value> names;
        for (const QString &d : object.derivation)
            names.push_back(Value::string(d));
        out += propertyElement(QStringLiteral("__DERIVATION"), Value::array(CimType::String, std::move(names)), systemOrigin);
    }
    if (!object.relPath.isEmpty())
        out += propertyElement(QStringLiteral("__RELPATH"), Value::string(object.relPath), systemOrigin);
    for (const PropertyData &p : object.properties)
        out += propertyElement(p.name, p.value);
    out += object.isClass ? QStringLiteral("</CLASS>") : QStringLiteral("</INSTANCE>");
    return out;
}

// Throws the invalid-parameter error on text it cannot accept, so the caller gets either a
// complete object or none. A fresh Reader for each call lets scalarFromText come back here for
// embedded objects.
ObjectData objectFromCimXml(const QString &text)
{
    return Reader(text).read();
}

} // namespace wmi
