#pragma once

#include "engine/SettingsStore.h"
#include "menubar/Binding.h"

namespace ravelt {

// A binding to one typed property of the settings store: reads its getter, writes through its
// setter, so the store's coupling rules apply to every write.
template <typename T, typename Setter>
Binding<T> settingsBinding(SettingsStore& store, T (SettingsStore::*getter)() const, Setter setter)
{
    return Binding<T>{[&store, getter] { return (store.*getter)(); },
                      [&store, setter](const T& value) { (store.*setter)(value); }};
}

} // namespace ravelt
