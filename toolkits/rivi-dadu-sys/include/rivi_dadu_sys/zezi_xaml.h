#ifndef RIVI_DADU_SYS_ZEZI_XAML_H
#define RIVI_DADU_SYS_ZEZI_XAML_H
/*
 * The native host's flat interface: the only way the back end (rivi-dadu) reaches
 * native windows and widgets. The GTK host implements it; tests link the recording
 * fake host (rivi_dadu_sys_testing/fake_host.hpp) instead. Plain C so that either
 * side can be written in any language that speaks the C ABI.
 *
 * Threading:
 * - Every function runs on the UI thread (the thread that created the main window),
 *   except zezi_xaml_post, which any thread may call.
 * - The host calls every callback and handler synchronously on the UI thread, from
 *   its own event dispatch. It holds no lock while calling out.
 *
 * Re-entrancy:
 * - A callback may call back into the host. A callback may fire inside almost any
 *   entry point (creating a window, installing a bar, registering the resize
 *   handler), so the back end's callbacks only queue events and never re-enter the
 *   UI tree.
 * - zezi_xaml_post never runs its task inline, even on the UI thread: the task runs
 *   later, on the UI thread, in posting order, one per loop dispatch.
 * - zezi_xaml_window_request_close is always posted; it never runs the close
 *   handler inline.
 *
 * Ownership:
 * - Strings in are UTF-8 and zero-terminated; NULL means "" unless a function says
 *   otherwise. Invalid UTF-8 is shown with U+FFFD, never refused. Strings and byte
 *   buffers passed in are borrowed for the call.
 * - Strings handed to a callback belong to the host and are valid only during the
 *   call.
 * - Every creator or accessor that hands out an element returns a new handle, even
 *   for an element that already has one. Each handle is ended exactly once with
 *   zezi_xaml_release; releasing a handle leaves the element where it is.
 * - Window records (main and secondary) are not handles: they live until the
 *   process ends (secondary ones until zezi_xaml_window2_destroy) and are never
 *   released.
 * - A string an entry point returns (zezi_xaml_font_families) is allocated with
 *   malloc; the caller frees it with zezi_xaml_free.
 *
 * Failures:
 * - Every entry point and every callback is noexcept: nothing unwinds across it.
 * - "Guarded" entry points contain a failure inside and return the neutral result
 *   given in their comment. In any other entry point a failure ends the process
 *   after one diagnostic line on standard error.
 *
 * Units: sizes and positions are device-independent pixels, except where a comment
 * says physical pixels (window creation and the resize handlers); divide those by
 * zezi_xaml_window_scale. Colours are packed 0xAARRGGBB.
 */

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
#define ZEZI_XAML_NOEXCEPT noexcept
extern "C" {
#else
#define ZEZI_XAML_NOEXCEPT
#endif

/* One counted reference to a native element (the host's handle cell). */
typedef struct ZeziXamlHandleCell* ZeziXamlHandle;
/* A window record. The main window and secondary windows share the record type,
 * so the functions that accept either take a ZeziXamlWindow. */
typedef struct ZeziXamlWindowRecord* ZeziXamlWindow;
typedef ZeziXamlWindow ZeziHostWindow;
typedef ZeziXamlWindow ZeziSecondaryWindow;
/* The caller's opaque token of a presentation, handed back unchanged to the
 * result handler. */
typedef void* ZeziResultSink;

/* ---- Callback types --------------------------------------------------------- */

/* Main window closes; the theme was re-applied after a system change. */
typedef void (*ZeziXamlCloseFn)(void) ZEZI_XAML_NOEXCEPT;
typedef void (*ZeziXamlThemeFn)(void) ZEZI_XAML_NOEXCEPT;
/* A posted task. */
typedef void (*ZeziXamlPostFn)(void* data) ZEZI_XAML_NOEXCEPT;
/* Main window activation: 2 active, 3 inactive. */
typedef void (*ZeziXamlActivateFn)(int32_t state) ZEZI_XAML_NOEXCEPT;
/* Main window client size in physical pixels; the height is below the bars. */
typedef void (*ZeziXamlResizeFn)(int32_t width, int32_t height) ZEZI_XAML_NOEXCEPT;
/* A menu item or toolbar button with this id was invoked. */
typedef void (*ZeziXamlMenuFn)(uint64_t id) ZEZI_XAML_NOEXCEPT;
typedef void (*ZeziXamlClickFn)(uint64_t ctx) ZEZI_XAML_NOEXCEPT;
typedef void (*ZeziXamlScrollFn)(uint64_t ctx) ZEZI_XAML_NOEXCEPT;
typedef void (*ZeziXamlBackFn)(uint64_t ctx) ZEZI_XAML_NOEXCEPT;
typedef void (*ZeziXamlWindow2CloseFn)(uint64_t ctx) ZEZI_XAML_NOEXCEPT;
typedef void (*ZeziXamlToggleFn)(uint64_t ctx, int32_t on) ZEZI_XAML_NOEXCEPT;
/* Focus codes: 0 lost, 1 got, 2 Enter pressed in a text box. */
typedef void (*ZeziXamlFocusFn)(uint64_t ctx, int32_t code) ZEZI_XAML_NOEXCEPT;
typedef void (*ZeziXamlSelectFn)(uint64_t ctx, int32_t index) ZEZI_XAML_NOEXCEPT;
/* Secondary window activation: 1 active, 0 inactive. */
typedef void (*ZeziXamlWindow2ActivateFn)(uint64_t ctx, int32_t active) ZEZI_XAML_NOEXCEPT;
/* Secondary window client size in physical pixels, height below the bars. */
typedef void (*ZeziXamlWindow2ResizeFn)(uint64_t ctx, int32_t width, int32_t height) ZEZI_XAML_NOEXCEPT;
typedef void (*ZeziXamlMoveFn)(uint64_t ctx, int32_t from, int32_t to) ZEZI_XAML_NOEXCEPT;
/* Cell press kinds: 0 plain, 1 Ctrl, 2 Shift, 3 Ctrl+Shift, 4 double tap. */
typedef void (*ZeziXamlCellFn)(uint64_t ctx, int32_t index, int32_t kind) ZEZI_XAML_NOEXCEPT;
/* Part 0 content, 1 pane; sizes truncated toward zero. */
typedef void (*ZeziXamlChangeFn)(uint64_t ctx, int32_t part, int32_t width, int32_t height) ZEZI_XAML_NOEXCEPT;
/* Link handler (ctx is the link context of the run), text fields, web view URLs. */
typedef void (*ZeziXamlLinkFn)(uint64_t ctx, const char* link) ZEZI_XAML_NOEXCEPT;
typedef void (*ZeziXamlTextFn)(uint64_t ctx, const char* text) ZEZI_XAML_NOEXCEPT;
typedef void (*ZeziXamlUrlFn)(uint64_t ctx, const char* url) ZEZI_XAML_NOEXCEPT;
/* `final` is nonzero when the user let go of the thumb or the key. */
typedef void (*ZeziXamlSliderFn)(uint64_t ctx, double value, int32_t final_value) ZEZI_XAML_NOEXCEPT;
/* Toolbar kinds: 0 toggle (value 1/0), 1 search text, 2 segment (value = index).
 * The text is never NULL. */
typedef void (*ZeziXamlToolbarFn)(uint64_t id, int32_t kind, int32_t value, const char* text) ZEZI_XAML_NOEXCEPT;
/* Presentation results: kind 0 none, 1 choice (value), 2 text, 3 texts separated by
 * 0x1F. The result carries no meaning. */
typedef int64_t (*ZeziXamlResultFn)(ZeziResultSink sink, int32_t kind, int32_t value,
                                    const char* text) ZEZI_XAML_NOEXCEPT;
/* Whether the canvas takes a key now (nonzero: yes). */
typedef int32_t (*ZeziXamlCanvasKeyFn)(uint64_t ctx) ZEZI_XAML_NOEXCEPT;
/* A list key, sent while the list itself has the focus: 0 Up, 1 Down, 2 Home,
 * 3 End, 4 Enter, 5 Page Up, 6 Page Down; nonzero marks it handled. */
typedef int32_t (*ZeziXamlKeyFn)(uint64_t ctx, int32_t key) ZEZI_XAML_NOEXCEPT;
/* A negative result refuses the move; otherwise the destination row to use. */
typedef int32_t (*ZeziXamlCanMoveFn)(uint64_t ctx, int32_t from, int32_t to) ZEZI_XAML_NOEXCEPT;
/* Canvas key names "ArrowLeft", "ArrowRight", "ArrowUp", "ArrowDown", "0".."9";
 * modifiers 1 Shift, 2 Ctrl, 4 Alt. */
typedef void (*ZeziXamlCanvasTextFn)(uint64_t ctx, const char* key_name, int32_t modifiers) ZEZI_XAML_NOEXCEPT;
typedef void (*ZeziXamlGestureFn)(uint64_t ctx, int32_t code, double a, double b, double c,
                                  double d) ZEZI_XAML_NOEXCEPT;
/* Drag source: the transfer record to drag from (x, y), its length stored through
 * `len` (preset to 0), or NULL to cancel the drag. The host copies the bytes and
 * hands the same pointer and length to the free callback at once. */
typedef uint8_t* (*ZeziXamlPayloadFn)(ZeziXamlHandle element, double x, double y,
                                      uint64_t* len) ZEZI_XAML_NOEXCEPT;
typedef void (*ZeziXamlFreeFn)(uint8_t* data, uint64_t len) ZEZI_XAML_NOEXCEPT;
/* Drop target: `formats` holds one MIME type per line, each ending in "\n";
 * `same_session` is true only for a drag this process started. */
typedef bool (*ZeziXamlAcceptsFn)(ZeziXamlHandle element, double x, double y, const char* formats,
                                  bool same_session) ZEZI_XAML_NOEXCEPT;
/* The dropped transfer record, valid only during the call. */
typedef bool (*ZeziXamlDropFn)(ZeziXamlHandle element, double x, double y, const uint8_t* data,
                               uint64_t len, bool same_session) ZEZI_XAML_NOEXCEPT;
typedef void (*ZeziXamlEvalFn)(uint64_t ctx, uint64_t id, const char* reply) ZEZI_XAML_NOEXCEPT;

/* ---- Window and loop -------------------------------------------------------- */

/* Creates the main window (sizes in physical pixels; a minimum <= 0 means none);
 * visible when it returns. Guarded: NULL after a line on standard error. */
ZeziHostWindow zezi_xaml_window_new(const char* title, int32_t width, int32_t height, int32_t min_width,
                                    int32_t min_height) ZEZI_XAML_NOEXCEPT;
/* A new handle to the window's content canvas; window must not be NULL. */
ZeziXamlHandle zezi_xaml_window_root(ZeziHostWindow window) ZEZI_XAML_NOEXCEPT;
/* A new handle to the layer above the content; NULL when window is NULL. */
ZeziXamlHandle zezi_xaml_window_cover_layer(ZeziHostWindow window) ZEZI_XAML_NOEXCEPT;
/* The root's size in DIPs (NULL window: the main window); 0 without a window. Either
 * output may be NULL. */
void zezi_xaml_window_size(ZeziXamlWindow window, double* width, double* height) ZEZI_XAML_NOEXCEPT;
void zezi_xaml_window_set_title(ZeziXamlWindow window, const char* title) ZEZI_XAML_NOEXCEPT;
/* Does nothing for a NULL window or an empty path. */
void zezi_xaml_window_set_icon(ZeziHostWindow window, const char* path) ZEZI_XAML_NOEXCEPT;
void zezi_xaml_window_show(ZeziHostWindow window) ZEZI_XAML_NOEXCEPT;
/* Shows the window (main or secondary) and brings it to the front. */
void zezi_xaml_window_activate(ZeziXamlWindow window) ZEZI_XAML_NOEXCEPT;
/* Destroys the main window's native window; the record stays and the loop goes on.
 * Posting goes on while a secondary window remains; once no window is left (this
 * call with no secondary window, or the last zezi_xaml_window2_destroy after it)
 * later posts answer 0. */
void zezi_xaml_destroy_window(void) ZEZI_XAML_NOEXCEPT;
/* The toolkit's native main window (host-internal use), or NULL. */
void* zezi_xaml_main_window(void) ZEZI_XAML_NOEXCEPT;
/* Stores the main window's resize handler (the window argument is ignored) and,
 * when the main window exists, calls it once at once with the current size. */
void zezi_xaml_window_on_resize(ZeziHostWindow ignored, ZeziXamlResizeFn handler) ZEZI_XAML_NOEXCEPT;
/* Queues fn(data) to run later on the UI thread; callable from any thread. Nonzero
 * when queued; 0 (fn never runs, the caller keeps data) before the main window
 * exists and once no window is left after zezi_xaml_destroy_window. */
int32_t zezi_xaml_post(ZeziXamlPostFn fn, void* data) ZEZI_XAML_NOEXCEPT;
/* Runs the loop until zezi_xaml_quit; the result carries no meaning. */
int32_t zezi_xaml_run(ZeziHostWindow window) ZEZI_XAML_NOEXCEPT;
/* Ends zezi_xaml_run after the current dispatch; queued tasks do not run. */
void zezi_xaml_quit(int32_t code) ZEZI_XAML_NOEXCEPT;
/* Posts a close request: for the main window the close handler runs (the window
 * stays open); for a secondary window its close handler runs, then it is hidden.
 * The window manager's close button takes the same path. */
void zezi_xaml_window_request_close(ZeziXamlWindow window) ZEZI_XAML_NOEXCEPT;
/* The window's integer scale factor (physical pixels per DIP); 1.0 before the
 * window is realised or for NULL. */
double zezi_xaml_window_scale(ZeziXamlWindow window) ZEZI_XAML_NOEXCEPT;

/* Handler slots, one process-wide pointer each; a later call replaces the earlier
 * one, NULL means nobody listens. */
void zezi_xaml_set_close_handler(ZeziXamlCloseFn handler) ZEZI_XAML_NOEXCEPT;
void zezi_xaml_set_activate_handler(ZeziXamlActivateFn handler) ZEZI_XAML_NOEXCEPT;
void zezi_xaml_set_theme_handler(ZeziXamlThemeFn handler) ZEZI_XAML_NOEXCEPT;
void zezi_xaml_set_menu_handler(ZeziXamlMenuFn handler) ZEZI_XAML_NOEXCEPT;
void zezi_xaml_set_toolbar_handler(ZeziXamlToolbarFn handler) ZEZI_XAML_NOEXCEPT;
void zezi_xaml_set_result_handler(ZeziXamlResultFn handler) ZEZI_XAML_NOEXCEPT;
void zezi_xaml_set_link_handler(ZeziXamlLinkFn handler) ZEZI_XAML_NOEXCEPT;

/* ---- Conventions and theme -------------------------------------------------- */

/* Ends one handle; NULL does nothing. */
void zezi_xaml_release(ZeziXamlHandle handle) ZEZI_XAML_NOEXCEPT;
/* Frees memory an entry point returned. */
void zezi_xaml_free(void* memory) ZEZI_XAML_NOEXCEPT;
/* 1 light, 2 dark, anything else follows the system. Guarded. */
void zezi_xaml_set_theme(uint32_t theme) ZEZI_XAML_NOEXCEPT;
/* 1 when the effective theme is dark, else 0. Partly guarded. */
int32_t zezi_xaml_theme_is_dark(void) ZEZI_XAML_NOEXCEPT;

/* ---- Secondary windows ------------------------------------------------------ */

/* Creates and shows a secondary window (physical pixels); flags nonzero: a fixed-size
 * window on top of the main one. Guarded: NULL after a line on standard error. */
ZeziSecondaryWindow zezi_xaml_window_new2(const char* title, int32_t width, int32_t height, uint64_t ctx,
                                          int32_t flags) ZEZI_XAML_NOEXCEPT;
ZeziXamlHandle zezi_xaml_window2_root(ZeziSecondaryWindow window) ZEZI_XAML_NOEXCEPT;
/* Guarded. */
void zezi_xaml_window2_set_menubar(ZeziSecondaryWindow window, const char* spec) ZEZI_XAML_NOEXCEPT;
/* Guarded: after a failure the toolbar's recording target is cleared. */
void zezi_xaml_window2_set_toolbar(ZeziSecondaryWindow window, const char* spec) ZEZI_XAML_NOEXCEPT;
/* Partly guarded. The close handler is not called. */
void zezi_xaml_window2_destroy(ZeziSecondaryWindow window) ZEZI_XAML_NOEXCEPT;
void zezi_xaml_set_window2_handlers(ZeziXamlWindow2ResizeFn on_resize, ZeziXamlWindow2CloseFn on_close,
                                    ZeziXamlWindow2ActivateFn on_activate) ZEZI_XAML_NOEXCEPT;

/* ---- Snapshot --------------------------------------------------------------- */

/* Writes the window's client area as a PNG. 0 written, 1 no window, 2 empty window,
 * 3 no drawing surface, 4 drawing or encoding failed. Guarded: 9. */
int32_t zezi_xaml_snapshot(ZeziXamlWindow window, const char* path) ZEZI_XAML_NOEXCEPT;

/* ---- Element basics --------------------------------------------------------- */

ZeziXamlHandle zezi_xaml_container_new(void) ZEZI_XAML_NOEXCEPT;
ZeziXamlHandle zezi_xaml_divider_new(void) ZEZI_XAML_NOEXCEPT;
/* horizontal: 0 vertical scrolling, 1 horizontal. A new handle to the content canvas
 * goes to *content when content is not NULL. */
ZeziXamlHandle zezi_xaml_scroll_new(ZeziXamlHandle* content, int32_t horizontal) ZEZI_XAML_NOEXCEPT;
/* Guarded. */
void zezi_xaml_append_child(ZeziXamlHandle parent, ZeziXamlHandle child) ZEZI_XAML_NOEXCEPT;
/* Guarded. */
void zezi_xaml_remove_child(ZeziXamlHandle parent, ZeziXamlHandle child) ZEZI_XAML_NOEXCEPT;
/* Moves the element into the layer (the window's cover layer). Guarded. */
void zezi_xaml_cover_attach(ZeziXamlHandle layer, ZeziXamlHandle element) ZEZI_XAML_NOEXCEPT;
/* Guarded. */
void zezi_xaml_set_frame(ZeziXamlHandle element, int32_t x, int32_t y, int32_t width,
                         int32_t height) ZEZI_XAML_NOEXCEPT;
/* Guarded. */
void zezi_xaml_set_visible(ZeziXamlHandle element, int32_t visible) ZEZI_XAML_NOEXCEPT;
/* Controls only; other elements are left alone. Guarded. */
void zezi_xaml_set_enabled(ZeziXamlHandle element, int32_t enabled) ZEZI_XAML_NOEXCEPT;
/* The element's automation id (the node's id). Guarded. */
void zezi_xaml_set_automation_id(ZeziXamlHandle element, const char* id) ZEZI_XAML_NOEXCEPT;
/* The automation id the element carries, as the platform's accessibility sees it:
   copied into out (at most capacity - 1 bytes and a NUL; nothing when out is NULL
   or capacity is below 1). Returns the id's whole length in bytes, or -1 when the
   element carries none. Guarded; -1 after a failure. */
int32_t zezi_xaml_automation_id(ZeziXamlHandle element, char* out, int32_t capacity) ZEZI_XAML_NOEXCEPT;
/* Gives (focused != 0) or takes away keyboard focus. Guarded. */
void zezi_xaml_focus(ZeziXamlHandle element, uint8_t focused) ZEZI_XAML_NOEXCEPT;
/* 1 when the keyboard focus is on the element or inside it, else 0. Guarded: 0. */
int32_t zezi_xaml_focus_within(ZeziXamlHandle element) ZEZI_XAML_NOEXCEPT;
/* The desired size for the available size (-1: unbounded). Guarded; outputs 0 first. */
void zezi_xaml_measure(ZeziXamlHandle element, double available_width, double available_height, double* width,
                       double* height) ZEZI_XAML_NOEXCEPT;
/* Top edge to first baseline at that height; -1 without text metrics. Guarded: -1. */
double zezi_xaml_baseline(ZeziXamlHandle element, double height) ZEZI_XAML_NOEXCEPT;
/* The size of the last layout pass. Guarded; outputs 0 first. */
void zezi_xaml_actual_size(ZeziXamlHandle element, double* width, double* height) ZEZI_XAML_NOEXCEPT;
/* Scrolls vertically to show top .. top + height of the content. */
void zezi_xaml_scroll_reveal(ZeziXamlHandle scroll, int32_t top, int32_t height, int32_t animate) ZEZI_XAML_NOEXCEPT;

/* ---- Decoration ------------------------------------------------------------- */

/* Easing codes: 1 ease in, 2 ease out, 3 ease in and out (quadratic), 4 ease out
 * with a slight overshoot; anything else linear. */
void zezi_xaml_container_set_bg(ZeziXamlHandle container, uint32_t argb) ZEZI_XAML_NOEXCEPT;
void zezi_xaml_container_set_card(ZeziXamlHandle container, double radius) ZEZI_XAML_NOEXCEPT;
/* Partly guarded. */
void zezi_xaml_container_set_page_bg(ZeziXamlHandle container) ZEZI_XAML_NOEXCEPT;
/* Guarded. */
void zezi_xaml_container_set_corner(ZeziXamlHandle container, double radius) ZEZI_XAML_NOEXCEPT;
void zezi_xaml_container_animate_bg(ZeziXamlHandle container, uint32_t argb, int32_t duration_ms,
                                    uint32_t easing) ZEZI_XAML_NOEXCEPT;
void zezi_xaml_set_opacity(ZeziXamlHandle element, double opacity, int32_t duration_ms,
                           uint32_t easing) ZEZI_XAML_NOEXCEPT;
/* Rotation in degrees, translation in DIPs. */
void zezi_xaml_set_transform(ZeziXamlHandle element, double translate_x, double translate_y, double scale_x,
                             double scale_y, double rotation, int32_t duration_ms,
                             int32_t easing) ZEZI_XAML_NOEXCEPT;

/* ---- Dialogs, pickers and URIs (all guarded) -------------------------------- */

/* buttons: up to three titles separated by 0x1F; roles is not read. The result
 * reaches the result handler; the return value carries no meaning. */
int64_t zezi_xaml_present_dialog(ZeziResultSink sink, const char* title, const char* message, const char* buttons,
                                 const char* roles, ZeziHostWindow window) ZEZI_XAML_NOEXCEPT;
int64_t zezi_xaml_present_prompt(ZeziResultSink sink, const char* title, const char* message,
                                 const char* placeholder, const char* text, const char* ok, const char* cancel,
                                 ZeziHostWindow window) ZEZI_XAML_NOEXCEPT;
/* A second pick while one is pending reports (0, 0, "") for the new sink. */
void zezi_xaml_present_file_open(ZeziResultSink sink, const char* title, const char* filter,
                                 ZeziHostWindow window) ZEZI_XAML_NOEXCEPT;
void zezi_xaml_present_file_save(ZeziResultSink sink, const char* title, const char* default_name,
                                 const char* filter, ZeziHostWindow window) ZEZI_XAML_NOEXCEPT;
void zezi_xaml_cancel_pending(ZeziResultSink sink) ZEZI_XAML_NOEXCEPT;
/* A message in a window of its own, owned by no main window, for a start that
 * ends without one: returns once the person has closed it (its button, Escape or
 * the window's close button), 0; -1 when no window can be made. Runs the loop
 * itself; not while zezi_xaml_run runs. */
int32_t zezi_xaml_show_notice(const char* title, const char* message, const char* button) ZEZI_XAML_NOEXCEPT;
/* Hands the URI to the desktop; the outcome is not reported. */
void zezi_xaml_open_uri(const char* uri) ZEZI_XAML_NOEXCEPT;

/* ---- Labels and text -------------------------------------------------------- */

/* Run style bits of zezi_xaml_label_runs_add. */
enum {
    ZEZI_XAML_RUN_BOLD = 0x01,
    ZEZI_XAML_RUN_ITALIC = 0x02,
    ZEZI_XAML_RUN_MONOSPACE = 0x04,
    ZEZI_XAML_RUN_STRIKETHROUGH = 0x08,
    ZEZI_XAML_RUN_FOREGROUND = 0x10,
    ZEZI_XAML_RUN_BACKGROUND = 0x20,
    ZEZI_XAML_RUN_UNDERLINE = 0x40
};
/* The link context that means "no context". */
#define ZEZI_XAML_NO_LINK_CONTEXT UINT64_MAX

ZeziXamlHandle zezi_xaml_label_new(const char* text) ZEZI_XAML_NOEXCEPT;
/* Drops the runs, then sets the plain text. */
void zezi_xaml_label_set_text(ZeziXamlHandle label, const char* text) ZEZI_XAML_NOEXCEPT;
/* Clears the label for runs; link_context (process-wide, the latest wins) is copied
 * into each link run added after it. */
void zezi_xaml_label_runs_begin(ZeziXamlHandle label, uint64_t link_context) ZEZI_XAML_NOEXCEPT;
/* size_permille: relative to the label's font size; 1000, 0 and negative keep it.
 * An empty link means no link. */
void zezi_xaml_label_runs_add(ZeziXamlHandle label, const char* text, int32_t style, uint32_t foreground,
                              uint32_t background, int32_t size_permille, const char* link) ZEZI_XAML_NOEXCEPT;
/* Alpha 0 restores the theme's colour. */
void zezi_xaml_label_set_color(ZeziXamlHandle label, uint32_t argb) ZEZI_XAML_NOEXCEPT;
/* weight <= 0 means 400. */
void zezi_xaml_label_set_font(ZeziXamlHandle label, double size, int32_t weight, int32_t italic,
                              int32_t tabular) ZEZI_XAML_NOEXCEPT;
/* A comma-separated fallback list, or a font file reference. */
void zezi_xaml_label_set_font_family(ZeziXamlHandle label, const char* family) ZEZI_XAML_NOEXCEPT;
/* At most `lines` lines show (0 or less: any number), the last ending with an
 * ellipsis when the text goes on; of a long text only the start that can show is
 * laid out. */
void zezi_xaml_label_set_lines(ZeziXamlHandle label, int32_t lines) ZEZI_XAML_NOEXCEPT;
/* Nonzero: the text is selectable. */
void zezi_xaml_label_set_option(ZeziXamlHandle label, int32_t selectable) ZEZI_XAML_NOEXCEPT;
/* 1 centre, 2 right, anything else left. Guarded. */
void zezi_xaml_label_set_alignment(ZeziXamlHandle label, int32_t alignment) ZEZI_XAML_NOEXCEPT;
/* Measures text without an element into out[0..7]: width, height, baseline,
 * 0.7 x size, then the rectangle 0, 0, width, height. 0 on success. Guarded: 1. */
int32_t zezi_xaml_measure_text(const char* text, double size, int32_t weight, int32_t italic, const char* family,
                               double* out) ZEZI_XAML_NOEXCEPT;
/* Installed font families as one malloc'd text (free with zezi_xaml_free).
 * Guarded: a new empty text. */
char* zezi_xaml_font_families(void) ZEZI_XAML_NOEXCEPT;

/* ---- Input controls --------------------------------------------------------- */

ZeziXamlHandle zezi_xaml_button_new(const char* title, uint64_t ctx, ZeziXamlClickFn on_click) ZEZI_XAML_NOEXCEPT;
void zezi_xaml_button_set_title(ZeziXamlHandle button, const char* title) ZEZI_XAML_NOEXCEPT;
void zezi_xaml_button_set_style(ZeziXamlHandle button, int32_t style, uint32_t background_argb,
                                uint32_t foreground_argb) ZEZI_XAML_NOEXCEPT;
/* Icon (glyph code in hexadecimal, image name or vector text) and title. The result
 * carries no meaning. Guarded: 0. */
int32_t zezi_xaml_button_set_content(ZeziXamlHandle button, const char* title, const char* glyph,
                                     const char* image, const char* vector, int32_t icon_only) ZEZI_XAML_NOEXCEPT;
ZeziXamlHandle zezi_xaml_toggle_new(int32_t on, uint64_t ctx, ZeziXamlToggleFn on_toggle) ZEZI_XAML_NOEXCEPT;
void zezi_xaml_toggle_set_on(ZeziXamlHandle toggle, int32_t on) ZEZI_XAML_NOEXCEPT;
/* step <= 0: continuous. */
ZeziXamlHandle zezi_xaml_slider_new(double value, double minimum, double maximum, double step, uint64_t ctx,
                                    ZeziXamlSliderFn on_change) ZEZI_XAML_NOEXCEPT;
void zezi_xaml_slider_set_value(ZeziXamlHandle slider, double value) ZEZI_XAML_NOEXCEPT;
ZeziXamlHandle zezi_xaml_textbox_new(const char* text, const char* placeholder, uint64_t ctx,
                                     ZeziXamlTextFn on_change) ZEZI_XAML_NOEXCEPT;
/* Writes only when the text differs, so an echo keeps the caret. */
void zezi_xaml_textbox_set_text(ZeziXamlHandle box, const char* text) ZEZI_XAML_NOEXCEPT;
void zezi_xaml_textbox_set_placeholder(ZeziXamlHandle box, const char* text) ZEZI_XAML_NOEXCEPT;
/* The placeholder comes first here, unlike the text box. */
ZeziXamlHandle zezi_textarea_xaml_new(const char* placeholder, const char* text, uint64_t ctx,
                                      ZeziXamlTextFn on_change) ZEZI_XAML_NOEXCEPT;
void zezi_textarea_xaml_set_text(ZeziXamlHandle area, const char* text) ZEZI_XAML_NOEXCEPT;
/* flag1 editable, flag2 selectable, flag3 spell check. */
void zezi_textarea_xaml_set_flag1(ZeziXamlHandle area, int32_t editable) ZEZI_XAML_NOEXCEPT;
void zezi_textarea_xaml_set_flag2(ZeziXamlHandle area, int32_t selectable) ZEZI_XAML_NOEXCEPT;
void zezi_textarea_xaml_set_flag3(ZeziXamlHandle area, int32_t spell_check) ZEZI_XAML_NOEXCEPT;

/* ---- Pickers and progress --------------------------------------------------- */

/* style: 0 drop-down, 1 segmented, anything else inline; items separated by "\n". */
ZeziXamlHandle zezi_picker_xaml_new(uint32_t style, const char* items, int32_t selected, uint64_t ctx,
                                    ZeziXamlSelectFn on_select) ZEZI_XAML_NOEXCEPT;
void zezi_picker_xaml_set_items(ZeziXamlHandle picker, const char* items) ZEZI_XAML_NOEXCEPT;
void zezi_picker_xaml_set_selected(ZeziXamlHandle picker, int32_t index) ZEZI_XAML_NOEXCEPT;
/* value in thousandths; determinate 0: a spinner. */
ZeziXamlHandle zezi_xaml_progress_new(int32_t determinate, int32_t value) ZEZI_XAML_NOEXCEPT;
void zezi_xaml_progress_set_value(ZeziXamlHandle progress, int32_t value) ZEZI_XAML_NOEXCEPT;

/* ---- Lists ------------------------------------------------------------------ */

ZeziXamlHandle zezi_xaml_list_new(ZeziXamlHandle* content) ZEZI_XAML_NOEXCEPT;
void zezi_xaml_list_on_scroll(ZeziXamlHandle list, uint64_t ctx, ZeziXamlScrollFn on_scroll) ZEZI_XAML_NOEXCEPT;
void zezi_xaml_list_keynav(ZeziXamlHandle list, uint64_t ctx, ZeziXamlKeyFn on_key) ZEZI_XAML_NOEXCEPT;
/* Does nothing when row_height <= 0. */
void zezi_xaml_list_enable_reorder(ZeziXamlHandle content, uint64_t ctx, int32_t row_height,
                                   ZeziXamlCanMoveFn can_move, ZeziXamlMoveFn on_move) ZEZI_XAML_NOEXCEPT;
/* Gives the element a fixed size (a list's content: its scroll extent). */
void zezi_xaml_list_resize(ZeziXamlHandle element, int32_t width, int32_t height) ZEZI_XAML_NOEXCEPT;
/* Outputs 0 first. */
void zezi_xaml_list_scroll_offset(ZeziXamlHandle list, double* offset, double* viewport) ZEZI_XAML_NOEXCEPT;
void zezi_xaml_list_cell_click(ZeziXamlHandle cell, uint64_t ctx, int32_t index,
                               ZeziXamlCellFn on_click) ZEZI_XAML_NOEXCEPT;
void zezi_xaml_cell_set_selected(ZeziXamlHandle cell, int32_t selected) ZEZI_XAML_NOEXCEPT;
/* The key of the row the cell now shows. A later press of a click sequence reaches
 * a button in a list's cell only while the cell shows the row it showed at the
 * sequence's first press. */
void zezi_xaml_list_cell_set_row(ZeziXamlHandle cell, uint64_t row_key) ZEZI_XAML_NOEXCEPT;

/* ---- Navigation ------------------------------------------------------------- */

ZeziXamlHandle zezi_xaml_nav_new(uint64_t ctx, ZeziXamlSelectFn on_select, ZeziXamlChangeFn on_change,
                                 ZeziXamlBackFn on_back, ZeziXamlHandle* content, int32_t flags) ZEZI_XAML_NOEXCEPT;
/* Guarded. */
void zezi_xaml_nav_set_back_visible(ZeziXamlHandle nav, int32_t visible) ZEZI_XAML_NOEXCEPT;
/* Guarded. */
void zezi_xaml_nav_set_title(ZeziXamlHandle nav, const char* title) ZEZI_XAML_NOEXCEPT;
/* Each text has one line per item, separated by "\n"; a vector icon's own line
 * breaks travel as 0x1F. The menu changes in place: an item that stays (equal,
 * or taking the place of a changed one) keeps its entry with its badge, menu,
 * selection and focus; only items that come or go make or drop entries. Guarded. */
void zezi_xaml_nav_set_items(ZeziXamlHandle nav, const char* titles, const char* icon_images,
                             const char* icon_vectors, const char* icon_tints, const char* trailing_images,
                             const char* trailing_vectors, const char* trailing_tints,
                             const char* headers) ZEZI_XAML_NOEXCEPT;
/* The items last set lose `removed` items from `at` on and take, there, `count`
 * items given one line each as for zezi_xaml_nav_set_items (the texts are not read
 * when `count` is 0): the other items keep their entries with their badges, menus,
 * selection and focus, and the new ones show no badge or menu until those are set.
 * A run past the items does nothing. Guarded. */
void zezi_xaml_nav_splice_items(ZeziXamlHandle nav, uint32_t at, uint32_t removed, uint32_t count,
                                const char* titles, const char* icon_images, const char* icon_vectors,
                                const char* icon_tints, const char* trailing_images, const char* trailing_vectors,
                                const char* trailing_tints, const char* headers) ZEZI_XAML_NOEXCEPT;
/* Item `index` of the items last set shows these, one line each as for
 * zezi_xaml_nav_set_items, in place: its header, badge, menu, selection and
 * focus stay. An index past the items does nothing. Guarded. */
void zezi_xaml_nav_set_item(ZeziXamlHandle nav, uint32_t index, const char* title, const char* icon_image,
                            const char* icon_vector, const char* icon_tint, const char* trailing_image,
                            const char* trailing_vector, const char* trailing_tint) ZEZI_XAML_NOEXCEPT;
/* The badge texts of the items last set, one line per item ("\n"-separated): a
 * count shown at the end of the item; an empty or missing line shows none. New
 * items show none until this is called. Guarded. */
void zezi_xaml_nav_set_badges(ZeziXamlHandle nav, const char* badges) ZEZI_XAML_NOEXCEPT;
/* The context menus of the items last set, one menu spec per item (as for
 * zezi_xaml_set_context_menu) separated by the byte 0x1E; an empty or missing
 * spec leaves the item without one. A secondary click on an item opens its menu;
 * a chosen entry goes to the menu handler. New items have none until this is
 * called. Guarded. */
void zezi_xaml_nav_set_item_menus(ZeziXamlHandle nav, const char* menus) ZEZI_XAML_NOEXCEPT;
/* NULL removes the pane header. Guarded. */
void zezi_xaml_nav_set_pane_header(ZeziXamlHandle nav, ZeziXamlHandle element) ZEZI_XAML_NOEXCEPT;
/* 1 LeftMinimal, 2 Top, 3 LeftCompact, anything else Left. Guarded. */
void zezi_xaml_nav_set_pane_mode(ZeziXamlHandle nav, int32_t mode) ZEZI_XAML_NOEXCEPT;
/* A negative or too large index clears the selection. Guarded. */
void zezi_xaml_nav_set_selected(ZeziXamlHandle nav, int32_t index) ZEZI_XAML_NOEXCEPT;
/* Toggles the first live navigation view's sidebar: 1 when it did. Guarded: 0. */
int32_t zezi_xaml_toggle_sidebar(void) ZEZI_XAML_NOEXCEPT;
ZeziXamlHandle zezi_xaml_navlist_new(uint64_t ctx, ZeziXamlSelectFn on_select) ZEZI_XAML_NOEXCEPT;
void zezi_xaml_navlist_set_items(ZeziXamlHandle navlist, const char* titles, const char* headers) ZEZI_XAML_NOEXCEPT;
void zezi_xaml_navlist_set_selected(ZeziXamlHandle navlist, int32_t index) ZEZI_XAML_NOEXCEPT;
ZeziXamlHandle zezi_xaml_inspector_new(uint64_t ctx, double width, int32_t open, int32_t side,
                                       ZeziXamlChangeFn on_change, ZeziXamlHandle* content,
                                       ZeziXamlHandle* pane) ZEZI_XAML_NOEXCEPT;
/* Guarded. */
void zezi_xaml_inspector_set_open(ZeziXamlHandle inspector, int32_t open) ZEZI_XAML_NOEXCEPT;

/* ---- Images ----------------------------------------------------------------- */

/* Copies the bytes under key, replacing an earlier copy: 1; 0 for no data. */
int32_t zezi_xaml_image_register(uint64_t key, const uint8_t* data, int32_t len) ZEZI_XAML_NOEXCEPT;
void zezi_xaml_image_unregister(uint64_t key) ZEZI_XAML_NOEXCEPT;
/* The image functions are partly guarded: a failure gives an image without a
 * picture, or keeps the current picture. */
ZeziXamlHandle zezi_xaml_image_new_cached(uint64_t key, int32_t stretch) ZEZI_XAML_NOEXCEPT;
ZeziXamlHandle zezi_xaml_image_new_bytes(const uint8_t* data, int32_t len, int32_t stretch) ZEZI_XAML_NOEXCEPT;
ZeziXamlHandle zezi_xaml_image_new_uri(const char* location, int32_t stretch) ZEZI_XAML_NOEXCEPT;
void zezi_xaml_image_set_cached(ZeziXamlHandle image, uint64_t key) ZEZI_XAML_NOEXCEPT;
void zezi_xaml_image_set_bytes(ZeziXamlHandle image, const uint8_t* data, int32_t len) ZEZI_XAML_NOEXCEPT;
void zezi_xaml_image_set_uri(ZeziXamlHandle image, const char* location) ZEZI_XAML_NOEXCEPT;
/* NULL for an empty name or a tint with alpha 0. */
ZeziXamlHandle zezi_xaml_icon_new(const char* name, int32_t ignored, uint32_t tint) ZEZI_XAML_NOEXCEPT;
/* NULL when the vector text yields nothing. Guarded: NULL. */
ZeziXamlHandle zezi_xaml_vector_new(const char* text, int32_t stretch, uint32_t tint,
                                    int32_t tint_on) ZEZI_XAML_NOEXCEPT;

/* ---- Menus and toolbar (all guarded) ---------------------------------------- */

/* Menu spec: lines separated by "\n", fields by "\t", no escaping (titles hold
 * neither). Field indices, counted from 0: */
enum {
    ZEZI_MENU_FIELD_KIND = 0,      /* "-", "S", "E", "A", or a role item ("R") */
    ZEZI_MENU_FIELD_ID = 1,        /* "A": unsigned decimal */
    ZEZI_MENU_FIELD_ROLE = 2,      /* decimal, default -1; on "A" the role the action stands for:
                                    * Undo 4 and Redo 5 stay an editable focused text's own */
    ZEZI_MENU_FIELD_KEY = 3,       /* virtual-key code, 0 none */
    ZEZI_MENU_FIELD_MODIFIERS = 4, /* Ctrl 1, Shift 2, Alt 4 */
    ZEZI_MENU_FIELD_ENABLED = 5,   /* exactly "0" disables */
    ZEZI_MENU_FIELD_TITLE = 6,
    ZEZI_MENU_FIELD_GLYPH = 7,     /* hexadecimal glyph code, empty none */
    ZEZI_MENU_FIELD_CHECKED = 8,   /* empty or negative plain, 0 unchecked, else checked */
    ZEZI_MENU_FIELD_COUNT = 9
};
/* Toolbar spec: the same splitting; item lines have these fields, from 0: */
enum {
    ZEZI_TOOLBAR_FIELD_KIND = 0,        /* "B", "T", "M", "G", "L", "F", "-", "X", "g" */
    ZEZI_TOOLBAR_FIELD_KEY = 1,         /* name for later updates, empty: not recorded */
    ZEZI_TOOLBAR_FIELD_ID = 2,          /* unsigned decimal */
    ZEZI_TOOLBAR_FIELD_ENABLED = 3,     /* exactly "0" disables */
    ZEZI_TOOLBAR_FIELD_STATE = 4,       /* exactly "1": on */
    ZEZI_TOOLBAR_FIELD_GLYPH = 5,
    ZEZI_TOOLBAR_FIELD_IMAGE = 6,
    ZEZI_TOOLBAR_FIELD_LABEL = 7,
    ZEZI_TOOLBAR_FIELD_TOOLTIP = 8,
    ZEZI_TOOLBAR_FIELD_TEXT = 9,
    ZEZI_TOOLBAR_FIELD_PLACEHOLDER = 10,
    ZEZI_TOOLBAR_FIELD_SUGGESTIONS = 11, /* separated by 0x1F */
    ZEZI_TOOLBAR_FIELD_VECTOR = 12,      /* 0x1F for line feeds, 0x1E for tabs */
    ZEZI_TOOLBAR_FIELD_PLACEMENT = 13,   /* "content", "secondary", else primary */
    ZEZI_TOOLBAR_FIELD_COUNT = 14
};
/* Segment lines ("g") of a group: */
enum {
    ZEZI_SEGMENT_FIELD_GLYPH = 1,
    ZEZI_SEGMENT_FIELD_IMAGE = 2,
    ZEZI_SEGMENT_FIELD_LABEL = 3,
    ZEZI_SEGMENT_FIELD_COUNT = 4
};
/* The toolbar key of the sidebar toggle, which the host builds no item for. */
#define ZEZI_TOOLBAR_SIDEBAR_TOGGLE_KEY "zezi.sidebar-toggle"

/* Installs the main window's menu bar (none for an empty spec). */
void zezi_xaml_set_menubar(ZeziHostWindow window, const char* spec) ZEZI_XAML_NOEXCEPT;
/* An empty spec removes the element's context menu. */
void zezi_xaml_set_context_menu(ZeziXamlHandle element, const char* spec) ZEZI_XAML_NOEXCEPT;
/* After a failure the toolbar's recording target is cleared. */
void zezi_xaml_set_toolbar(ZeziHostWindow window, const char* spec) ZEZI_XAML_NOEXCEPT;
/* The setters below change recorded items without reporting the change. */
void zezi_xaml_toolbar_set_checked(ZeziXamlWindow window, const char* key, int32_t on) ZEZI_XAML_NOEXCEPT;
void zezi_xaml_toolbar_set_enabled(ZeziXamlWindow window, const char* key, int32_t enabled) ZEZI_XAML_NOEXCEPT;
void zezi_xaml_toolbar_set_selected(ZeziXamlWindow window, const char* key, int32_t index) ZEZI_XAML_NOEXCEPT;
/* list: suggestions separated by 0x1F; NULL means none. */
void zezi_xaml_toolbar_set_suggestions(ZeziXamlWindow window, const char* key,
                                       const char* list) ZEZI_XAML_NOEXCEPT;
void zezi_xaml_toolbar_set_text(ZeziXamlWindow window, const char* key, const char* text) ZEZI_XAML_NOEXCEPT;

/* ---- Canvas and input ------------------------------------------------------- */

/* Guarded: a handle to an empty control. */
ZeziXamlHandle zezi_xaml_canvas_new(uint64_t ctx, ZeziXamlCanvasKeyFn on_key,
                                    ZeziXamlCanvasTextFn on_text) ZEZI_XAML_NOEXCEPT;
/* Replaces the drawing with the scene's `count` numbers; `texts` holds the scene's
 * texts separated by 0x1F. Guarded. */
void zezi_xaml_canvas_render(ZeziXamlHandle canvas, const double* scene, int32_t count,
                             const char* texts) ZEZI_XAML_NOEXCEPT;
/* Guarded. */
void zezi_xaml_enable_gesture(ZeziXamlHandle element, uint64_t ctx, int32_t kind,
                              ZeziXamlGestureFn on_gesture) ZEZI_XAML_NOEXCEPT;
/* 0 clears the request. */
void zezi_xaml_set_cursor(ZeziXamlHandle element, int32_t code) ZEZI_XAML_NOEXCEPT;
/* Guarded. */
void zezi_xaml_enable_focus(ZeziXamlHandle element, uint64_t ctx, ZeziXamlFocusFn on_focus) ZEZI_XAML_NOEXCEPT;

/* ---- Drag and drop ---------------------------------------------------------- */

/* Transfer record: the magic, then a u32 item count, then per item a u32
 * representation count and per representation u32 type length, u32 data length,
 * type bytes, data bytes. All integers little-endian, no padding. */
#define ZEZI_XAML_TRANSFER_MAGIC "QUEDND\x00\x01"
#define ZEZI_XAML_TRANSFER_MAGIC_LEN 8
#define ZEZI_XAML_TRANSFER_FORMAT "application/vnd.zezi.transfer"
#define ZEZI_XAML_TRANSFER_MAX_BYTES 67108864u
#define ZEZI_XAML_TRANSFER_MAX_ITEMS 256u
#define ZEZI_XAML_TRANSFER_MAX_REPRESENTATIONS 32u
#define ZEZI_XAML_TRANSFER_MAX_TYPE_LEN 255u

/* Guarded. */
void zezi_xaml_drag_source(ZeziXamlHandle element, ZeziXamlPayloadFn get_payload,
                           ZeziXamlFreeFn free_payload) ZEZI_XAML_NOEXCEPT;
/* Guarded. */
void zezi_xaml_drop_target(ZeziXamlHandle element, ZeziXamlAcceptsFn accepts,
                           ZeziXamlDropFn drop) ZEZI_XAML_NOEXCEPT;
/* Makes a list cell a drag source for reordering within its list. */
void zezi_xaml_cell_drag(ZeziXamlHandle cell, uint64_t ctx, int32_t index) ZEZI_XAML_NOEXCEPT;

/* ---- Web view --------------------------------------------------------------- */

/* url NULL: ""; site empty: no inline site; entry NULL: "index.html"; root empty:
 * the default folder. Both callbacks may be NULL. */
ZeziXamlHandle zezi_webview_xaml_new(const char* url, uint64_t ctx, ZeziXamlUrlFn on_url, const char* site,
                                     const char* entry, const char* root, ZeziXamlUrlFn on_link) ZEZI_XAML_NOEXCEPT;
void zezi_webview_xaml_navigate(ZeziXamlHandle view, const char* url) ZEZI_XAML_NOEXCEPT;
void zezi_webview_xaml_back(ZeziXamlHandle view) ZEZI_XAML_NOEXCEPT;
void zezi_webview_xaml_forward(ZeziXamlHandle view) ZEZI_XAML_NOEXCEPT;
void zezi_webview_xaml_reload(ZeziXamlHandle view) ZEZI_XAML_NOEXCEPT;
void zezi_webview_xaml_stop(ZeziXamlHandle view) ZEZI_XAML_NOEXCEPT;
/* The reply always reaches the eval handler, with the view's ctx and this id. */
void zezi_webview_xaml_eval(ZeziXamlHandle view, uint64_t id, const char* script) ZEZI_XAML_NOEXCEPT;
void zezi_webview_xaml_set_eval_handler(ZeziXamlEvalFn handler) ZEZI_XAML_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* RIVI_DADU_SYS_ZEZI_XAML_H */
