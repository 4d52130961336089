#pragma once

#include <utility>

// Sets a published property of an observable service: when the value differs, stores it,
// emits the property's own change signal, then the owner's changed().
template <typename Owner, typename T, typename U>
bool publish(Owner* owner, T& member, U&& value, void (Owner::*signal)())
{
    if (member == value)
        return false;
    member = std::forward<U>(value);
    (owner->*signal)();
    owner->changed();
    return true;
}
