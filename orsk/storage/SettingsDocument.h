#pragma once
// The settings as a tree of named elements under the root "Configuration": a key path is a
// backslash-separated list of names, the last element holding the value as its text. In memory
// only; SettingsFile reads and commits it.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

namespace orsk {

class SettingsDocument {
public:
    struct Node {
        QString name;
        QString value;
        std::vector<Node> children;
    };

    // A path's names as elements can hold them: blanks and other characters an element name
    // cannot hold become "_".
    static QStringList splitPath(const QString &path);
    static QString elementName(const QString &name);

    bool exists(const QString &path) const;
    // The value, or nothing when the path is missing.
    const QString *value(const QString &path) const;
    void setValue(const QString &path, const QString &value);
    void remove(const QString &path);
    void clear() { m_root.children.clear(); }
    bool isEmpty() const { return m_root.children.empty(); }

    // UTF-16 XML with a byte-order mark. A value that XML cannot carry as text (control
    // characters, non-characters, lone surrogates) is written as base64 of its UTF-8 form in an
    // element marked encoding="base64"; every other value is written as plain text.
    QByteArray toXml() const;
    // Throws std::runtime_error with the parser's message when the text is not such a document.
    static SettingsDocument fromXml(const QByteArray &xml);

private:
    const Node *find(const QStringList &names) const;
    Node *find(const QStringList &names) { return const_cast<Node *>(std::as_const(*this).find(names)); }
    Node m_root{QStringLiteral("Configuration"), {}, {}};
};

} // namespace orsk
