#pragma once

#include <QString>
#include <array>
#include <optional>
#include <utility>
#include <vector>

// String-valued enumerations: specialise EnumStrings<E> with a `values` array of
// {case, "value"} pairs in the declared order; the helpers below do the rest.
template <typename E>
struct EnumStrings;

template <typename E>
QString rawValue(E value)
{
    for (const auto& [c, text] : EnumStrings<E>::values)
        if (c == value)
            return QString::fromUtf8(text);
    return {};
}

template <typename E>
std::optional<E> fromRawValue(const QString& text)
{
    for (const auto& [c, value] : EnumStrings<E>::values)
        if (text == QString::fromUtf8(value))
            return c;
    return std::nullopt;
}

template <typename E>
std::vector<E> allCases()
{
    std::vector<E> cases;
    for (const auto& entry : EnumStrings<E>::values)
        cases.push_back(entry.first);
    return cases;
}
