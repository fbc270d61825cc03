#pragma once
// The tree of a WHERE condition as the parser builds it. A comparison always has its property
// on the left: the parser turns "5 < Prop" into "Prop > 5", "Prop = NULL" into IsNull and
// "Prop <> NULL" into IsNotNull.
#include "lab/wql/Like.h"
#include "lab/wql/Literal.h"
#include "lab/wql/Wql.h"

#include <QString>

#include <optional>
#include <vector>

namespace lab::wql {

enum class CompareOp { Equal, NotEqual, Less, Greater, LessOrEqual, GreaterOrEqual, Like };

struct Condition {
    enum class Kind { And, Or, Not, Compare, IsNull, IsNotNull };
    Kind kind = Kind::Compare;
    std::vector<Condition> operands;   // And, Or: two; Not: one

    QString property;                  // Compare, IsNull, IsNotNull
    CompareOp op = CompareOp::Equal;   // Compare
    Literal literal;                   // Compare
    std::optional<LikePattern> pattern;  // Compare with Like
};

} // namespace lab::wql
