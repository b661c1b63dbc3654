#pragma once

#include <functional>

namespace ravelt {

// A two-way binding to a value the control does not own: the control reads through get on
// every refresh and writes only through set, keeping no copy.
template <typename T>
struct Binding {
    std::function<T()> get;
    std::function<void(const T&)> set;
};

} // namespace ravelt
