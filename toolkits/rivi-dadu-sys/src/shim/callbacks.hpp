#pragma once
// Connecting a GObject signal to a flat-interface callback: the (function,
// context) pair lives in a heap record owned by the connection, freed when the
// signal is disconnected or the object dies.

#include <cstdint>
#include <utility>

#include <glib-object.h>

namespace rivi_dadu_sys {

template <class Fn>
struct CtxCallback {
    Fn fn;
    std::uint64_t ctx;
};

template <class Record>
gulong connect_owned(gpointer instance, const char* signal, GCallback handler, Record record,
                     GConnectFlags flags = GConnectFlags(0))
{
    return g_signal_connect_data(instance, signal, handler, new Record(std::move(record)),
                                 [](gpointer data, GClosure*) noexcept { delete static_cast<Record*>(data); }, flags);
}

}  // namespace rivi_dadu_sys
