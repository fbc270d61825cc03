#include "lab/wql/Like.h"

#include "wmi/WbemError.h"

namespace lab::wql {

namespace {

char16_t fold(QChar c)
{
    return c.toCaseFolded().unicode();
}

template<typename Element>
Element element(typename Element::Kind kind)
{
    Element e;
    e.kind = kind;
    return e;
}

} // namespace

LikePattern::LikePattern(const QString &pattern)
{
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern[i];
        if (c == QLatin1Char('%')) {
            if (m_elements.empty() || m_elements.back().kind != Element::Kind::AnyRun)
                m_elements.push_back(element<Element>(Element::Kind::AnyRun));
        } else if (c == QLatin1Char('_')) {
            m_elements.push_back(element<Element>(Element::Kind::AnyChar));
        } else if (c == QLatin1Char('[')) {
            Element set = element<Element>(Element::Kind::Set);
            qsizetype j = i + 1;
            if (j < pattern.size() && pattern[j] == QLatin1Char('^')) {
                set.negated = true;
                ++j;
            }
            // A ] right after the opening bracket is a member, so "[]]" and "[^]]" can name it.
            const qsizetype membersStart = j;
            while (j < pattern.size() && (pattern[j] != QLatin1Char(']') || j == membersStart)) {
                const char16_t first = fold(pattern[j]);
                if (j + 2 < pattern.size() && pattern[j + 1] == QLatin1Char('-') && pattern[j + 2] != QLatin1Char(']')) {
                    const char16_t last = fold(pattern[j + 2]);
                    set.ranges.push_back(first <= last ? Range{first, last} : Range{last, first});
                    j += 3;
                } else {
                    set.ranges.push_back(Range{first, first});
                    ++j;
                }
            }
            if (j >= pattern.size())
                throw wmi::WbemError::invalidQuery();
            m_elements.push_back(std::move(set));
            i = j;
        } else {
            Element e = element<Element>(Element::Kind::Char);
            e.ch = fold(c);
            m_elements.push_back(std::move(e));
        }
    }
}

bool LikePattern::matchesOne(const Element &e, char16_t folded) const
{
    switch (e.kind) {
    case Element::Kind::Char:
        return e.ch == folded;
    case Element::Kind::AnyChar:
        return true;
    case Element::Kind::Set: {
        bool inSet = false;
        for (const Range &r : e.ranges)
            inSet = inSet || (folded >= r.first && folded <= r.last);
        return inSet != e.negated;
    }
    case Element::Kind::AnyRun:
        break;
    }
    return false;
}

// Every element but % takes exactly one character, so backtracking to the last % seen is
// enough: linear in practice, quadratic at worst, never exponential.
bool LikePattern::matches(const QString &text) const
{
    const size_t n = m_elements.size();
    size_t p = 0;
    qsizetype t = 0;
    bool sawRun = false;
    size_t afterRun = 0;     // element after the last % met
    qsizetype runEnd = 0;    // where the text taken by that % ends
    while (t < text.size()) {
        if (p < n && m_elements[p].kind == Element::Kind::AnyRun) {
            sawRun = true;
            afterRun = ++p;
            runEnd = t;
        } else if (p < n && matchesOne(m_elements[p], fold(text[t]))) {
            ++p;
            ++t;
        } else if (sawRun) {
            p = afterRun;
            t = ++runEnd;
        } else {
            return false;
        }
    }
    while (p < n && m_elements[p].kind == Element::Kind::AnyRun)
        ++p;
    return p == n;
}

} // namespace lab::wql
