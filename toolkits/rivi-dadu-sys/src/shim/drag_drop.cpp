// Drag sources, drop targets and reorder drags of cells.
//
// Each handle made a drag source or drop target gets one shared `TransferState`
// holding the back end's four callbacks; the table of states, each controller's
// signal connections and every drop read in flight hold a reference. Releasing
// the handle marks its state inactive and drops it from the table, so a drag or a
// drop still under way calls the back end no more.
//
// A drag exports the back end's record under the private format, and each of
// its representations under its own MIME type, with a file list, a string and a
// texture beside "text/uri-list", "text/plain" and "image/png" for other
// programs. A drop reads the private format when the drag offers it (a drag of
// this program) and otherwise builds a one-item record from what is offered.
// Drops within the program arrive through the same path as foreign ones; a drop
// knows it comes from this program's current drag through GDK's local drag.
#include "shim/drag_drop.hpp"

#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shim/callbacks.hpp"
#include "shim/host.hpp"
#include "shim/reorder.hpp"
#include "shim/text_formats.hpp"
#include "shim/transfer_record.hpp"

namespace rivi_dadu_sys {

namespace {

constexpr gsize kReadChunk = 64 * 1024;

struct TransferState {
    ZeziXamlHandle element = nullptr;
    bool active = true;
    ZeziXamlPayloadFn get_payload = nullptr;
    ZeziXamlFreeFn free_payload = nullptr;
    ZeziXamlAcceptsFn accepts = nullptr;
    ZeziXamlDropFn drop = nullptr;
    bool drag_controller = false;  // each handle gets one controller of each kind
    bool drop_controller = false;
};
using StateRef = std::shared_ptr<TransferState>;

std::map<ZeziXamlHandle, StateRef>& transfer_states()
{
    static std::map<ZeziXamlHandle, StateRef> states;
    return states;
}

StateRef state_for(ZeziXamlHandle handle)
{
    StateRef& state = transfer_states()[handle];
    if (!state) state = std::make_shared<TransferState>(TransferState{handle});
    return state;
}

// The drag this program is sourcing now, or null; set when a drag of a drag
// source begins, cleared when it ends or its export fails.
GdkDrag* g_drag_session = nullptr;

bool is_same_session(GdkDrop* drop) { return g_drag_session && gdk_drop_get_drag(drop) == g_drag_session; }

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using Owned = std::unique_ptr<T, ObjectUnref>;

struct BytesUnref {
    void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
using OwnedBytes = std::unique_ptr<GBytes, BytesUnref>;

OwnedBytes bytes_of(const std::vector<std::uint8_t>& data) { return OwnedBytes(g_bytes_new(data.data(), data.size())); }

// ---- Export ------------------------------------------------------------------

// The files a "text/uri-list" names; none when a line is no URI or a named file
// does not exist. URIs of other schemes name no file.
std::optional<std::vector<Owned<GFile>>> files_of_uri_list(const std::vector<std::uint8_t>& data)
{
    std::vector<Owned<GFile>> files;
    for (const std::string& line : uri_list_lines(data)) {
        GError* error = nullptr;
        GUri* uri = g_uri_parse(line.c_str(), G_URI_FLAGS_NONE, &error);
        if (!uri) {
            g_clear_error(&error);
            return std::nullopt;
        }
        const bool file_scheme = g_strcmp0(g_uri_get_scheme(uri), "file") == 0;
        g_uri_unref(uri);
        if (!file_scheme) continue;
        Owned<GFile> file(g_file_new_for_uri(line.c_str()));
        if (!g_file_query_exists(file.get(), nullptr)) return std::nullopt;
        files.push_back(std::move(file));
    }
    return files;
}

// The drag's content for a record, or null when the record cannot be exported.
GdkContentProvider* export_record(const std::vector<std::uint8_t>& record)
{
    const auto entries = read_record_entries(record);
    if (!entries) return nullptr;
    std::vector<GdkContentProvider*> providers;
    auto fail = [&] {
        for (GdkContentProvider* p : providers) g_object_unref(p);
        return static_cast<GdkContentProvider*>(nullptr);
    };
    providers.push_back(gdk_content_provider_new_for_bytes(kPrivateFormat, bytes_of(record).get()));
    for (const RecordEntry& entry : *entries) {
        // The exact bytes first: the union serves a MIME type from its first provider.
        providers.push_back(gdk_content_provider_new_for_bytes(entry.type.c_str(), bytes_of(entry.data).get()));
        if (entry.type == "text/uri-list") {
            auto files = files_of_uri_list(entry.data);
            if (!files) return fail();
            if (!files->empty()) {
                std::vector<GFile*> raw;
                for (const auto& f : *files) raw.push_back(f.get());
                GdkFileList* list = gdk_file_list_new_from_array(raw.data(), raw.size());
                providers.push_back(gdk_content_provider_new_typed(GDK_TYPE_FILE_LIST, list));
                g_boxed_free(GDK_TYPE_FILE_LIST, list);
            }
        } else if (entry.type == "text/plain") {
            const std::string text = text_in(std::string(entry.data.begin(), entry.data.end()).c_str());
            providers.push_back(gdk_content_provider_new_typed(G_TYPE_STRING, text.c_str()));
        } else if (entry.type == "image/png") {
            if (GdkTexture* texture = gdk_texture_new_from_bytes(bytes_of(entry.data).get(), nullptr)) {
                providers.push_back(gdk_content_provider_new_typed(GDK_TYPE_TEXTURE, texture));
                g_object_unref(texture);
            }
        }
    }
    return gdk_content_provider_new_union(providers.data(), providers.size());
}

GdkContentProvider* on_drag_prepare(GtkDragSource*, double x, double y, gpointer data) noexcept
{
    const StateRef& state = *static_cast<StateRef*>(data);
    try {
        if (!state->active || !state->get_payload) return nullptr;
        std::uint64_t length = 0;
        std::uint8_t* payload = state->get_payload(state->element, x, y, &length);
        if (!payload) return nullptr;
        std::vector<std::uint8_t> record(payload, payload + length);
        if (state->free_payload) state->free_payload(payload, length);
        GdkContentProvider* content = export_record(record);
        if (!content) g_drag_session = nullptr;
        return content;
    } catch (...) {
        g_drag_session = nullptr;
        return nullptr;
    }
}

void on_drag_begin(GtkDragSource*, GdkDrag* drag, gpointer) noexcept { g_drag_session = drag; }

void on_drag_end(GtkDragSource*, GdkDrag* drag, gboolean, gpointer) noexcept
{
    if (g_drag_session == drag) g_drag_session = nullptr;
}

// ---- Drops -------------------------------------------------------------------

// The formats text of a drop: what it offers by MIME type, then what GTK can
// make of those (files, a picture, text).
std::string formats_of_drop(GdkDrop* drop)
{
    GdkContentFormats* formats = gdk_drop_get_formats(drop);
    gsize count = 0;
    const char* const* types = gdk_content_formats_get_mime_types(formats, &count);
    std::vector<std::string> names;
    for (gsize i = 0; i < count; ++i) names.emplace_back(types[i]);
    GdkContentFormats* values = gdk_content_formats_union_deserialize_gtypes(gdk_content_formats_ref(formats));
    std::string text = formats_text(names, gdk_content_formats_contain_gtype(values, GDK_TYPE_FILE_LIST),
                                    gdk_content_formats_contain_gtype(values, GDK_TYPE_TEXTURE),
                                    gdk_content_formats_contain_gtype(values, G_TYPE_STRING));
    gdk_content_formats_unref(values);
    return text;
}

bool drop_accepted(const StateRef& state, GdkDrop* drop, double x, double y)
{
    const std::string formats = formats_of_drop(drop);
    if (!state->active || !state->accepts) return false;
    if (!(gdk_drop_get_actions(drop) & GDK_ACTION_COPY)) return false;
    return state->accepts(state->element, x, y, formats.c_str(), is_same_session(drop));
}

GdkDragAction on_drag_over(GtkDropTargetAsync*, GdkDrop* drop, double x, double y, gpointer data) noexcept
{
    try {
        return drop_accepted(*static_cast<StateRef*>(data), drop, x, y) ? GDK_ACTION_COPY : GdkDragAction(0);
    } catch (...) {
        return GdkDragAction(0);
    }
}

// One drop being read into a record. Owns itself from `start` until `complete`,
// which hands the record to the back end and finishes the drop.
class DropRead {
public:
    static void start(StateRef state, GdkDrop* drop, double x, double y)
    {
        auto* read = new DropRead(std::move(state), drop, x, y);
        read->guard([&] { read->begin(); });
    }

private:
    enum class Reading { Record, Format };

    DropRead(StateRef state, GdkDrop* drop, double x, double y)
        : m_state(std::move(state)), m_drop(GDK_DROP(g_object_ref(drop))), m_x(x), m_y(y),
          m_same_session(is_same_session(drop))
    {
    }
    ~DropRead() { g_object_unref(m_drop); }

    // Runs a step; a failure ends the read as not performed.
    template <class F>
    void guard(F&& step) noexcept
    {
        try {
            step();
        } catch (...) {
            complete(std::nullopt);
        }
    }

    void begin()
    {
        GdkContentFormats* formats = gdk_drop_get_formats(m_drop);
        if (gdk_content_formats_contain_mime_type(formats, kPrivateFormat)) {
            read_format(kPrivateFormat, Reading::Record);
            return;
        }
        gsize count = 0;
        const char* const* types = gdk_content_formats_get_mime_types(formats, &count);
        for (gsize i = 0; i < count; ++i) m_offered.emplace_back(types[i]);
        GdkContentFormats* values = gdk_content_formats_union_deserialize_gtypes(gdk_content_formats_ref(formats));
        const bool files = gdk_content_formats_contain_gtype(values, GDK_TYPE_FILE_LIST);
        m_picture = gdk_content_formats_contain_gtype(values, GDK_TYPE_TEXTURE);
        gdk_content_formats_unref(values);
        if (files)
            read_value<&DropRead::take_files>(GDK_TYPE_FILE_LIST);
        else
            next_format();
    }

    // Reads the drop as a value of `type` and hands it to `Then`; a failed read ends
    // the read as not performed.
    template <void (DropRead::*Then)(const GValue&)>
    void read_value(GType type)
    {
        gdk_drop_read_value_async(m_drop, type, G_PRIORITY_DEFAULT, nullptr, &DropRead::on_value<Then>, this);
    }

    template <void (DropRead::*Then)(const GValue&)>
    static void on_value(GObject*, GAsyncResult* result, gpointer data) noexcept
    {
        auto* self = static_cast<DropRead*>(data);
        self->guard([&] {
            GError* error = nullptr;
            const GValue* value = gdk_drop_read_value_finish(self->m_drop, result, &error);
            if (!value) {
                g_clear_error(&error);
                self->complete(std::nullopt);
                return;
            }
            (self->*Then)(*value);
        });
    }

    void take_files(const GValue& value)
    {
        std::string lines;
        GSList* files = gdk_file_list_get_files(static_cast<GdkFileList*>(g_value_get_boxed(&value)));
        for (GSList* f = files; f; f = f->next) {
            if (char* path = g_file_get_path(G_FILE(f->data))) {
                lines += file_uri_line(path);
                g_free(path);
            }
        }
        g_slist_free(files);
        // A list of non-file URIs gives no line; the offered list is read below.
        if (!lines.empty()) m_collected.add("text/uri-list", {lines.begin(), lines.end()});
        next_format();
    }

    void take_picture(const GValue& value)
    {
        OwnedBytes png(gdk_texture_save_to_png_bytes(GDK_TEXTURE(g_value_get_object(&value))));
        gsize size = 0;
        const auto* bytes = static_cast<const std::uint8_t*>(g_bytes_get_data(png.get(), &size));
        m_collected.add("image/png", std::vector<std::uint8_t>(bytes, bytes + size));
        complete(m_collected.record());
    }

    void next_format()
    {
        while (m_next < m_offered.size()) {
            const std::string& name = m_offered[m_next];
            const std::optional<std::string> type = record_type_of(name);
            if (type && !m_collected.contains(*type)) {
                m_reading_type = *type;
                read_format(name.c_str(), Reading::Format);
                return;
            }
            ++m_next;
        }
        if (m_collected.empty() && m_picture) {
            read_value<&DropRead::take_picture>(GDK_TYPE_TEXTURE);
            return;
        }
        complete(m_collected.record());
    }

    void read_format(const char* mime, Reading reading)
    {
        m_reading = reading;
        const char* types[] = {mime, nullptr};
        gdk_drop_read_async(m_drop, types, G_PRIORITY_DEFAULT, nullptr, &DropRead::on_stream, this);
    }

    static void on_stream(GObject*, GAsyncResult* result, gpointer data) noexcept
    {
        auto* self = static_cast<DropRead*>(data);
        self->guard([&] {
            GError* error = nullptr;
            GInputStream* stream = gdk_drop_read_finish(self->m_drop, result, nullptr, &error);
            if (!stream) {
                g_clear_error(&error);
                self->stream_done(std::nullopt);
                return;
            }
            self->m_stream.reset(stream);
            self->m_bytes.clear();
            self->read_chunk();
        });
    }

    void read_chunk()
    {
        g_input_stream_read_bytes_async(m_stream.get(), kReadChunk, G_PRIORITY_DEFAULT, nullptr, &DropRead::on_chunk,
                                        this);
    }

    static void on_chunk(GObject*, GAsyncResult* result, gpointer data) noexcept
    {
        auto* self = static_cast<DropRead*>(data);
        self->guard([&] {
            GError* error = nullptr;
            OwnedBytes chunk(g_input_stream_read_bytes_finish(self->m_stream.get(), result, &error));
            if (!chunk) {
                g_clear_error(&error);
                self->stream_done(std::nullopt);
                return;
            }
            gsize size = 0;
            const auto* bytes = static_cast<const std::uint8_t*>(g_bytes_get_data(chunk.get(), &size));
            if (size == 0) {
                self->stream_done(std::move(self->m_bytes));
                return;
            }
            if (self->m_bytes.size() + size > kMaxRecordBytes) {
                self->stream_done(std::nullopt);  // too long to read whole
                return;
            }
            self->m_bytes.insert(self->m_bytes.end(), bytes, bytes + size);
            self->read_chunk();
        });
    }

    // The data of the format being read, or none when it could not be read whole.
    void stream_done(std::optional<std::vector<std::uint8_t>> data)
    {
        m_stream.reset();
        if (m_reading == Reading::Record) {
            complete(std::move(data));
            return;
        }
        ++m_next;
        // A format that cannot be read is skipped; too much in all ends the read.
        if (data && !m_collected.add_offered(m_reading_type, std::move(*data))) {
            complete(std::nullopt);
            return;
        }
        next_format();
    }

    void complete(std::optional<std::vector<std::uint8_t>> record) noexcept
    {
        bool taken = false;
        if (record && record->size() <= kMaxRecordBytes && m_state->active && m_state->drop)
            taken = m_state->drop(m_state->element, m_x, m_y, record->data(), record->size(), m_same_session);
        gdk_drop_finish(m_drop, taken ? GDK_ACTION_COPY : GdkDragAction(0));
        delete this;
    }

    StateRef m_state;
    GdkDrop* m_drop;
    double m_x;
    double m_y;
    bool m_same_session;
    bool m_picture = false;
    std::vector<std::string> m_offered;
    std::size_t m_next = 0;
    RecordCollector m_collected;
    Reading m_reading = Reading::Record;
    std::string m_reading_type;
    Owned<GInputStream> m_stream;
    std::vector<std::uint8_t> m_bytes;
};

gboolean on_drop(GtkDropTargetAsync*, GdkDrop* drop, double x, double y, gpointer data) noexcept
{
    const StateRef& state = *static_cast<StateRef*>(data);
    try {
        if (!drop_accepted(state, drop, x, y)) return FALSE;
    } catch (...) {
        return FALSE;
    }
    DropRead::start(state, drop, x, y);
    return TRUE;
}

// ---- Reorder drags -----------------------------------------------------------

struct CellDrag {
    std::uint64_t ctx;
    std::int32_t index;
};

GdkContentProvider* on_cell_prepare(GtkDragSource*, double, double, gpointer data) noexcept
{
    const auto& cell = *static_cast<CellDrag*>(data);
    reorder_drag_started(cell.ctx, cell.index);
    // The list's own drop handling needs no data, only the row written above.
    return gdk_content_provider_new_union(nullptr, 0);
}

}  // namespace

void transfer_release(ZeziXamlHandle handle)
{
    auto& states = transfer_states();
    const auto it = states.find(handle);
    if (it == states.end()) return;
    it->second->active = false;
    states.erase(it);
}

}  // namespace rivi_dadu_sys

using namespace rivi_dadu_sys;

extern "C" {

void zezi_xaml_drag_source(ZeziXamlHandle element, ZeziXamlPayloadFn get_payload, ZeziXamlFreeFn free_payload) noexcept
{
    guarded([&] {
        GtkWidget* widget = widget_of(element);
        if (!widget) return;
        const StateRef state = state_for(element);
        state->get_payload = get_payload;
        state->free_payload = free_payload;
        if (std::exchange(state->drag_controller, true)) return;
        GtkDragSource* source = gtk_drag_source_new();
        gtk_drag_source_set_actions(source, GDK_ACTION_COPY);
        connect_owned(source, "prepare", G_CALLBACK(on_drag_prepare), state);
        g_signal_connect(source, "drag-begin", G_CALLBACK(on_drag_begin), nullptr);
        g_signal_connect(source, "drag-end", G_CALLBACK(on_drag_end), nullptr);
        gtk_widget_add_controller(widget, GTK_EVENT_CONTROLLER(source));
    });
}

void zezi_xaml_drop_target(ZeziXamlHandle element, ZeziXamlAcceptsFn accepts, ZeziXamlDropFn drop) noexcept
{
    guarded([&] {
        GtkWidget* widget = widget_of(element);
        if (!widget) return;
        const StateRef state = state_for(element);
        state->accepts = accepts;
        state->drop = drop;
        if (std::exchange(state->drop_controller, true)) return;
        // Any format: what a drop offers is the back end's to judge.
        GtkDropTargetAsync* target = gtk_drop_target_async_new(nullptr, GDK_ACTION_COPY);
        connect_owned(target, "drag-enter", G_CALLBACK(on_drag_over), state);
        connect_owned(target, "drag-motion", G_CALLBACK(on_drag_over), state);
        connect_owned(target, "drop", G_CALLBACK(on_drop), state);
        gtk_widget_add_controller(widget, GTK_EVENT_CONTROLLER(target));
    });
}

void zezi_xaml_cell_drag(ZeziXamlHandle cell, uint64_t ctx, int32_t index) noexcept
{
    GtkWidget* widget = widget_of(cell);
    if (!widget) return;
    GtkDragSource* source = gtk_drag_source_new();
    gtk_drag_source_set_actions(source, GDK_ACTION_MOVE);
    connect_owned(source, "prepare", G_CALLBACK(on_cell_prepare), CellDrag{ctx, index});
    gtk_widget_add_controller(widget, GTK_EVENT_CONTROLLER(source));
}

}  // extern "C"
