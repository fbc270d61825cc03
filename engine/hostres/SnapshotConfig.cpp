/*
 * Blanks the disk entries that name a given file in an XML configuration and carries the rest of
 * the document over. WithoutDiskEntry works in three passes: Parse turns the bytes into a tree of
 * Node, Edit changes matching elements in place, and Write sends the tree to a QXmlStreamWriter.
 * The tree is needed because a match on one element changes a sibling that comes after it. Output
 * starts only when parsing and editing have both succeeded, so a failure gives an error text and
 * no partial document.
 */
#include "engine/hostres/SnapshotConfig.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <memory>
#include <vector>

namespace {

// The document as a tree, so that an element can be changed by what stands beside it.
struct Node {
    QXmlStreamReader::TokenType kind = QXmlStreamReader::NoToken;
    QString name;                       // element: qualified name; PI: target
    QString text;                       // characters, comment, DTD, PI data
    bool cdata = false;
    QXmlStreamAttributes attributes;
    QXmlStreamNamespaceDeclarations namespaces;
    std::vector<std::unique_ptr<Node>> children;
};

// Keeps a stack of open elements: a start tag is appended to the element on top and then pushed,
// an end tag pops. root stands for the document itself and stays at the bottom. The raw pointers
// on the stack survive growth of a children vector, because the vector moves the unique_ptrs and
// not the nodes.
bool Parse(const QByteArray &xml, Node &root, QString &version, bool &standalone, QString &error)
{
    QXmlStreamReader reader(xml);
    std::vector<Node *> open{&root};
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        switch (token) {
        case QXmlStreamReader::StartDocument:
            version = reader.documentVersion().toString();
            standalone = reader.isStandaloneDocument();
            break;
        case QXmlStreamReader::StartElement: {
            auto node = std::make_unique<Node>();
            node->kind = token;
            node->name = reader.qualifiedName().toString();
            node->attributes = reader.attributes();
            node->namespaces = reader.namespaceDeclarations();
            // Taken before the move below, which leaves node empty.
            Node *raw = node.get();
            open.back()->children.push_back(std::move(node));
            open.push_back(raw);
            break;
        }
        case QXmlStreamReader::EndElement:
            open.pop_back();
            break;
        case QXmlStreamReader::Characters:
        case QXmlStreamReader::Comment:
        case QXmlStreamReader::DTD:
        case QXmlStreamReader::ProcessingInstruction:
        case QXmlStreamReader::EntityReference: {
            auto node = std::make_unique<Node>();
            node->kind = token;
            node->cdata = reader.isCDATA();
            if (token == QXmlStreamReader::ProcessingInstruction) {
                node->name = reader.processingInstructionTarget().toString();
                node->text = reader.processingInstructionData().toString();
            } else {
                node->text = reader.text().toString();
            }
            open.back()->children.push_back(std::move(node));
            break;
        }
        default:
            break;
        }
    }
    // Checked after the loop because atEnd() also turns true on a parse error; an invalid token
    // just falls through the default case.
    if (reader.hasError()) {
        error = QStringLiteral("The configuration is no well-formed XML (line %1, column %2): %3")
                    .arg(reader.lineNumber())
                    .arg(reader.columnNumber())
                    .arg(reader.errorString());
        return false;
    }
    return true;
}

// Joins the direct character children only; text inside nested elements does not count.
QString TextOf(const Node &element)
{
    QString text;
    for (const auto &c : element.children)
        if (c->kind == QXmlStreamReader::Characters)
            text += c->text;
    return text;
}

void SetText(Node &element, const QString &text)
{
    element.children.clear();
    // Kept even when empty, so that the element keeps its end tag.
    auto node = std::make_unique<Node>();
    node->kind = QXmlStreamReader::Characters;
    node->text = text;
    element.children.push_back(std::move(node));
}

// Walks the tree depth first. A false return may leave earlier matches already edited, so the
// caller has to drop the tree then.
bool Edit(Node &parent, const QString &searchText, int &changed, QString &error)
{
    for (size_t i = 0; i < parent.children.size(); ++i) {
        Node &child = *parent.children[i];
        if (child.kind != QXmlStreamReader::StartElement)
            continue;
        // An element with more than one child is no candidate and is searched like any other. With
        // searchText \VMs\a.vhd, a pathname holding D:\VMs\a.vhd matches.
        if (child.name == QLatin1String("pathname") && child.children.size() <= 1 && TextOf(child).contains(searchText)) {
            // The element after it, whitespace skipped, must be the entry's type.
            Node *type = nullptr;
            for (size_t j = i + 1; j < parent.children.size(); ++j) {
                Node &next = *parent.children[j];
                if (next.kind != QXmlStreamReader::StartElement)
                    continue;
                if (next.name == QLatin1String("type"))
                    type = &next;
                // Only the first element after the pathname is looked at: a type that comes
                // second, behind some other element, counts as missing.
                break;
            }
            if (!type) {
                error = QStringLiteral("The disk entry naming %1 has no type beside it.").arg(searchText);
                return false;
            }
            SetText(child, QString());
            SetText(*type, QStringLiteral("NONE"));
            ++changed;
            continue;
        }
        if (!Edit(child, searchText, changed, error))
            return false;
    }
    return true;
}

void Write(QXmlStreamWriter &writer, const Node &node)
{
    switch (node.kind) {
    case QXmlStreamReader::StartElement:
        // The qualified name goes out with its prefix as plain text, so the element's namespace
        // declarations have to be written as well or the prefix would be undeclared.
        writer.writeStartElement(node.name);
        for (const QXmlStreamNamespaceDeclaration &ns : node.namespaces)
            writer.writeNamespace(ns.namespaceUri().toString(), ns.prefix().toString());
        for (const QXmlStreamAttribute &a : node.attributes)
            writer.writeAttribute(a.qualifiedName().toString(), a.value().toString());
        for (const auto &c : node.children)
            Write(writer, *c);
        writer.writeEndElement();
        break;
    case QXmlStreamReader::Characters:
        if (node.cdata)
            writer.writeCDATA(node.text);
        else
            writer.writeCharacters(node.text);
        break;
    case QXmlStreamReader::Comment: writer.writeComment(node.text); break;
    case QXmlStreamReader::DTD: writer.writeDTD(node.text); break;
    case QXmlStreamReader::ProcessingInstruction: writer.writeProcessingInstruction(node.name, node.text); break;
    case QXmlStreamReader::EntityReference: writer.writeEntityReference(node.text); break;
    default: break;
    }
}

} // namespace

std::optional<QByteArray> WithoutDiskEntry(const QByteArray &xml, const QString &searchText, int &changed,
                                           QString &error)
{
    changed = 0;
    Node root;
    QString version;
    bool standalone = false;
    if (!Parse(xml, root, version, standalone, error) || !Edit(root, searchText, changed, error))
        return std::nullopt;
    QByteArray out;
    QXmlStreamWriter writer(&out);
    // The version is empty when the input had no XML declaration; none is added then.
    if (!version.isEmpty()) {
        const qsizetype declarationEnd = xml.indexOf("?>");
        // The reader reports false both for standalone="no" and for a missing attribute, so the
        // raw declaration text decides whether the attribute is written.
        if (xml.left(declarationEnd).contains("standalone"))
            writer.writeStartDocument(version, standalone);
        else
            writer.writeStartDocument(version);
        writer.writeCharacters(QStringLiteral("\n"));
    }
    // root has the kind NoToken, which Write skips, so its children are written one by one.
    for (const auto &c : root.children)
        Write(writer, *c);
    writer.writeEndDocument();
    return out;
}
