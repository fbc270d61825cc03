#pragma once
// The pattern of WQL's LIKE: % any run of characters, _ any one character, [abc] [a-f] one of a
// set or range, [^abc] one not in it. Case-insensitive, as every WQL comparison.
#include <QString>

#include <vector>

namespace lab::wql {

class LikePattern {
public:
    // Throws wmi::WbemError::invalidQuery() for a [ without its closing ].
    explicit LikePattern(const QString &pattern);

    bool matches(const QString &text) const;

private:
    struct Range {
        char16_t first;
        char16_t last;
    };
    struct Element {
        enum class Kind { Char, AnyChar, AnyRun, Set };
        Kind kind = Kind::Char;
        char16_t ch = 0;           // Char, case-folded
        bool negated = false;      // Set
        std::vector<Range> ranges; // Set, case-folded
    };

    bool matchesOne(const Element &e, char16_t folded) const;

    std::vector<Element> m_elements;
};

} // namespace lab::wql
