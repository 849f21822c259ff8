#pragma once
// Typed records attached to a GObject under a static key (its qdata), deleted
// with the object.

#include <glib-object.h>

namespace rivi_dadu_sys {

template <class T>
T* find_attached(gpointer object, const char* key)
{
    return static_cast<T*>(g_object_get_qdata(G_OBJECT(object), g_quark_from_static_string(key)));
}

// Attaches `record` (owned from now on), replacing an earlier one.
template <class T>
T& attach(gpointer object, const char* key, T* record)
{
    g_object_set_qdata_full(G_OBJECT(object), g_quark_from_static_string(key), record,
                            [](gpointer p) noexcept { delete static_cast<T*>(p); });
    return *record;
}

// The record under `key`, made on first use.
template <class T>
T& attached(gpointer object, const char* key)
{
    if (T* record = find_attached<T>(object, key)) return *record;
    return attach(object, key, new T);
}

}  // namespace rivi_dadu_sys
