// The reader's real window on an X display: opened in this process to look at
// its panes and take a snapshot, and as the `vozidero` program itself. Snapshots
// are kept in "artefacts" under the test's working folder.

#include <gtest/gtest.h>

#include <cairo.h>
#include <gtk/gtk.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "dodi_vedavi/step.hpp"
#include "platform_http_testing/loopback_server.hpp"
#include "dodi_vedavi_engine/dispatch.hpp"
#include "duro_vereveza/hooks.hpp"
#include "rivi_dadu/backend.hpp"
#include "shim/test_hooks.hpp"
#include "top_level_titles.hpp"
#include "vozidero_app/menus.hpp"
#include "vozidero_core/actions.hpp"
#include "vozidero_core/keys.hpp"
#include "vozidero_core/library.hpp"
#include "vozidero_core/reading.hpp"
#include "vozidero_core/store.hpp"
#include "vozidero_core/writes.hpp"
#include "vozidero_feed/convert.hpp"
#include "vozidero_views/start.hpp"
#include "zezi_base_testing/fresh_thread.hpp"
#include "zezi_core/lib.hpp"
#include "zezi_core/lifecycle.hpp"
#include "zezi_core/present.hpp"
#include "zezi_core/windows.hpp"
#include "zezi_persistence/container.hpp"
#include "zezi_persistence/driver.hpp"
#include "zezi_persistence_testing/temp_dir.hpp"
#include "zezi_piece_webview/eval.hpp"

namespace {

namespace fs = std::filesystem;
using zezi_persistence::testing::TempDir;

// A private HOME, APPDATA and TMPDIR for the program's store and preferences,
// put back afterwards (the next test's folder is made under the old TMPDIR).
class PrivateHome {
public:
    PrivateHome()
    {
        for (const char* name : {"HOME", "APPDATA", "TMPDIR"}) {
            const char* value = std::getenv(name);
            m_saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        ::setenv("HOME", dir.path().c_str(), 1);
        ::setenv("APPDATA", (dir.path() / "appdata").c_str(), 1);
        fs::create_directories(dir.path() / "tmp");
        ::setenv("TMPDIR", (dir.path() / "tmp").c_str(), 1);
    }
    ~PrivateHome()
    {
        for (const auto& [name, value] : m_saved) {
            if (value)
                ::setenv(name, value->c_str(), 1);
            else
                ::unsetenv(name);
        }
    }
    PrivateHome(const PrivateHome&) = delete;
    PrivateHome& operator=(const PrivateHome&) = delete;

    TempDir dir;

private:
    std::vector<std::pair<const char*, std::optional<std::string>>> m_saved;
};

fs::path artefact(const std::string& name)
{
    const fs::path folder = fs::current_path() / "artefacts";
    fs::create_directories(folder);
    return folder / name;
}

std::vector<std::uint8_t> read_bytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Width and height from a PNG's header; none when the bytes are no PNG.
std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(const std::vector<std::uint8_t>& png)
{
    static constexpr std::uint8_t kMagic[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (png.size() < 24 || !std::equal(std::begin(kMagic), std::end(kMagic), png.begin())) return std::nullopt;
    auto be32 = [&](std::size_t at) {
        return std::uint32_t{png[at]} << 24 | std::uint32_t{png[at + 1]} << 16 | std::uint32_t{png[at + 2]} << 8 |
               std::uint32_t{png[at + 3]};
    };
    return std::pair{be32(16), be32(20)};
}

bool has_title(const std::string& title)
{
    const std::vector<std::string> titles = top_level_titles();
    return std::find(titles.begin(), titles.end(), title) != titles.end();
}

// What the check task saw in the running window.
struct Seen {
    std::map<std::string, zezi::LayoutFrame> frames;
    std::vector<std::uint8_t> snapshot;
    bool titled = false;
    int polls = 0;
    // Elements with an id, and those whose native element reports another id.
    std::size_t accessible = 0;
    std::vector<std::string> misreported;
};

// The split view (its sidebar beside the columns), the timeline and the reader.
constexpr const char* kPaneIds[] = {"nav", "timeline", "reader-empty"};

bool panes_laid_out(Seen& seen)
{
    seen.frames.clear();
    for (const char* id : kPaneIds) {
        const auto frame = zezi::with_tree([&](zezi::UiTree& tree) -> std::optional<zezi::LayoutFrame> {
            const auto node = tree.find_by_id(id);
            return node ? tree.node_frame(*node) : std::nullopt;
        });
        if (!frame || !(frame->width > 0) || !(frame->height > 0)) return false;
        seen.frames[id] = *frame;
    }
    return true;
}

// Polls every 100 ms on the UI thread until the panes are laid out and the window
// is on the display (at most 300 polls), then records, snapshots and closes it.
void check_later(std::shared_ptr<Seen> seen)
{
    std::thread([seen] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        duro_vereveza::post_to_main([seen] {
            ++seen->polls;
            const bool ready = panes_laid_out(*seen) && has_title("Vozidero");
            if (!ready && seen->polls < 300) return check_later(seen);
            seen->titled = has_title("Vozidero");
            for (const zezi::AccessibleElement& element :
                 zezi::with_tree([](zezi::UiTree& tree) { return tree.accessible_elements(); })) {
                ++seen->accessible;
                if (element.native_report.identifier != element.identifier)
                    seen->misreported.push_back(element.identifier);
            }
            if (auto shot = zezi::with_tree([](zezi::UiTree& tree) { return tree.save_snapshot(); }))
                seen->snapshot = std::move(*shot);
            // As when the user closes the window: the program ends after its last window.
            zezi::dispatch_to_tree(zezi::node_key_to_u64(zezi::main_window()), zezi::ev::CloseRequested{});
        });
    }).detach();
}

// Runs `then` at the next launch only. Lifecycle handlers stay registered for the
// process, and each test launches the program anew: a check left from an earlier
// test would close a later test's window.
void on_next_launch(std::function<void()> then)
{
    auto pending = std::make_shared<std::function<void()>>(std::move(then));
    zezi::on_lifecycle(zezi::LifecyclePhase::DidLaunch, zezi::lifecycle_handler([pending] {
        if (auto run = std::exchange(*pending, nullptr)) run();
    }));
}

TEST(Window, OpensTitledVozideroWithSidebarTimelineAndReader)
{
    PrivateHome home;
    auto seen = std::make_shared<Seen>();
    on_next_launch([seen] { check_later(seen); });
    EXPECT_EQ(vozidero_views::app_main(rivi_dadu::xaml_backend_new()), 0);

    EXPECT_TRUE(seen->titled);
    for (const char* id : kPaneIds) EXPECT_TRUE(seen->frames.contains(id)) << id;
    // Every element with an id carries it natively, where the platform's
    // accessibility (and the automation audit) finds it.
    EXPECT_GE(seen->accessible, std::size(kPaneIds));
    EXPECT_EQ(seen->misreported, std::vector<std::string>{});
    const auto size = png_size(seen->snapshot);
    ASSERT_TRUE(size);
    EXPECT_GE(size->first, 720u);
    EXPECT_GE(size->second, 480u);
    std::ofstream(artefact("window.png"), std::ios::binary)
        .write(reinterpret_cast<const char*>(seen->snapshot.data()), static_cast<std::streamsize>(seen->snapshot.size()));
}

// Every widget of the open windows, each before its children, in widget order.
std::vector<GtkWidget*> window_widgets()
{
    std::vector<GtkWidget*> widgets;
    std::vector<GtkWidget*> pending;
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = g_list_model_get_n_items(toplevels); i-- > 0;) {
        GtkWidget* window = GTK_WIDGET(g_list_model_get_item(toplevels, i));
        pending.push_back(window);
        g_object_unref(window);  // the list keeps it
    }
    while (!pending.empty()) {
        GtkWidget* widget = pending.back();
        pending.pop_back();
        widgets.push_back(widget);
        for (GtkWidget* child = gtk_widget_get_last_child(widget); child; child = gtk_widget_get_prev_sibling(child))
            pending.push_back(child);
    }
    return widgets;
}

// The window toolbar's search box, found among the widgets of the open windows.
GtkEditable* search_box()
{
    for (GtkWidget* widget : window_widgets()) {
        if (!GTK_IS_ENTRY(widget)) continue;
        gchar* placeholder = nullptr;
        g_object_get(widget, "placeholder-text", &placeholder, nullptr);
        const bool found = placeholder && std::string(placeholder) == "Search articles";
        g_free(placeholder);
        if (found) return GTK_EDITABLE(widget);
    }
    return nullptr;
}

// Runs `check` on the UI thread every 100 ms until it answers true or 300 polls
// have passed, then closes the main window.
void poll_on_main(std::function<bool()> check, int polls = 0)
{
    std::thread([check = std::move(check), polls] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        duro_vereveza::post_to_main([check, polls] {
            if (!check() && polls < 300) return poll_on_main(check, polls + 1);
            zezi::dispatch_to_tree(zezi::node_key_to_u64(zezi::main_window()), zezi::ev::CloseRequested{});
        });
    }).detach();
}

// A search run by automation shows its text in the box, as typing there does;
// text typed there stays as typed.
TEST(Window, AnAutomationSearchShowsItsTextInTheSearchBox)
{
    PrivateHome home;
    struct Seen {
        bool box = false;
        std::string after_step, after_typing, after_second_step;
    };
    auto seen = std::make_shared<Seen>();
    on_next_launch([seen] {
        auto step = std::make_shared<int>(0);
        poll_on_main([seen, step] {
            GtkEditable* box = search_box();
            if (!box) return false;
            seen->box = true;
            namespace dv = dodi_vedavi;
            switch ((*step)++) {
            case 0:
                EXPECT_EQ(dodi_vedavi_engine::run_step_here(dv::Toolbar{.item = "zezi.search", .text = "blossom"}),
                          dodi_vedavi_engine::reply_ok());
                return false;
            case 1:
                seen->after_step = gtk_editable_get_text(box);
                gtk_editable_set_text(box, "rust");  // reported as the user's edit
                return false;
            case 2:
                seen->after_typing = gtk_editable_get_text(box);
                EXPECT_EQ(dodi_vedavi_engine::run_step_here(dv::Toolbar{.item = "zezi.search", .text = "fox"}),
                          dodi_vedavi_engine::reply_ok());
                return false;
            default:
                seen->after_second_step = gtk_editable_get_text(box);
                return true;
            }
        });
    });
    EXPECT_EQ(vozidero_views::app_main(rivi_dadu::xaml_backend_new()), 0);
    ASSERT_TRUE(seen->box);
    EXPECT_EQ(seen->after_step, "blossom");
    EXPECT_EQ(seen->after_typing, "rust");
    EXPECT_EQ(seen->after_second_step, "fox");
}

// The texts of every label in the open windows, in widget order.
std::vector<std::string> window_label_texts()
{
    std::vector<std::string> texts;
    for (GtkWidget* widget : window_widgets())
        if (GTK_IS_LABEL(widget) && gtk_widget_get_mapped(widget)) texts.emplace_back(gtk_label_get_text(GTK_LABEL(widget)));
    return texts;
}

// A library that cannot be opened (a file that is no library, a folder in its
// place) is told in the main window, with the file's path; the file is kept
// byte for byte.
TEST(Window, ALibraryThatCannotBeOpenedIsToldWithItsPath)
{
    for (const bool folder : {false, true}) {
        SCOPED_TRACE(folder ? "a folder in its place" : "a file that is no library");
        PrivateHome home;
        const fs::path library = home.dir.path() / ".marrowby-vellis" / "vellis2.sqlite3";
        fs::create_directories(folder ? library : library.parent_path());
        if (!folder) std::ofstream(library, std::ios::binary) << std::string(8192, 'x') << "no library";
        const std::vector<std::uint8_t> before = folder ? std::vector<std::uint8_t>{} : read_bytes(library);
        auto shown = std::make_shared<std::vector<std::string>>();
        on_next_launch([shown, library] {
            poll_on_main([shown, library] {
                *shown = window_label_texts();
                return std::any_of(shown->begin(), shown->end(), [&](const std::string& text) {
                    return text.find(library.string()) != std::string::npos;
                });
            });
        });
        EXPECT_EQ(vozidero_views::app_main(rivi_dadu::xaml_backend_new()), 0);
        EXPECT_NE(std::find(shown->begin(), shown->end(), "The library could not be opened"), shown->end());
        const auto detail = std::find_if(shown->begin(), shown->end(), [&](const std::string& text) {
            return text.find(library.string()) != std::string::npos;
        });
        ASSERT_NE(detail, shown->end());
        EXPECT_NE(detail->find(folder ? "A folder is in the place of the library file"
                                      : "is damaged or is not a library"),
                  std::string::npos)
            << *detail;
        EXPECT_NE(detail->find("Nothing will be saved until it can be opened."), std::string::npos) << *detail;
        if (!folder) {
            EXPECT_TRUE(read_bytes(library) == before);
        }
    }
}

// The library file with one feed and one article first seen now, so that the
// Today list shows it at launch.
void seed_one_article(const std::string& content_html = "<p>Lamps are lit along the quay.</p>")
{
    zezi::testing::on_fresh_thread([&] {
        vozidero::open_store();
        ASSERT_TRUE(vozidero::with_store([&](zezi_persistence::ModelContainer& c) {
            const std::int64_t feed = vozidero::ensure_feed(c, "https://dusk.example/feed", "Dusk", std::nullopt);
            vozidero_feed::ArticleDraft draft;
            draft.guid = "1";
            draft.title = "Evening";
            draft.content_html = content_html;
            vozidero::insert_new_articles(c, feed, "https://dusk.example/feed", std::span(&draft, 1));
            vozidero::flush_pending(c);
        }));
    });
}

// The web engine's widget of the reader pane once it has a size, as a person
// first sees it.
GtkWidget* shown_web_engine()
{
    for (GtkWidget* widget : window_widgets())
        if (std::string_view(G_OBJECT_TYPE_NAME(widget)) == "WebKitWebView" && gtk_widget_get_mapped(widget) &&
            gtk_widget_get_width(widget) > 0 && gtk_widget_get_height(widget) > 0)
            return widget;
    return nullptr;
}

// `widget`'s area as its window draws it now (what is behind the widget
// included): its size and its pixels, 4 bytes each (B, G, R, A in memory).
struct Pixels {
    std::size_t width = 0;
    std::size_t height = 0;
    std::vector<std::uint8_t> bytes;
};
std::optional<Pixels> pixels_shown(GtkWidget* widget)
{
    GtkWidget* window = GTK_WIDGET(gtk_widget_get_root(widget));
    GtkWidget* client = gtk_window_get_child(GTK_WINDOW(window));
    GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(window));
    graphene_rect_t area{};
    if (!client || !renderer || !gtk_widget_compute_bounds(widget, client, &area)) return std::nullopt;
    GdkPaintable* paintable = gtk_widget_paintable_new(client);
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable, snapshot, gtk_widget_get_width(client), gtk_widget_get_height(client));
    g_object_unref(paintable);
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    if (!node) return std::nullopt;
    GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &area);
    gsk_render_node_unref(node);
    Pixels pixels{std::size_t(gdk_texture_get_width(texture)), std::size_t(gdk_texture_get_height(texture)), {}};
    pixels.bytes.resize(pixels.width * pixels.height * 4);
    gdk_texture_download(texture, pixels.bytes.data(), pixels.width * 4);
    g_object_unref(texture);
    if (pixels.bytes.empty()) return std::nullopt;
    return pixels;
}

// How much of `widget`'s area, as its window draws it now, is dark and how much
// is light, as shares of its pixels.
struct Shades {
    double dark = 0;   // relative luminance below 0.05
    double light = 0;  // above 0.5
};
std::optional<Shades> shades_shown(GtkWidget* widget)
{
    const std::optional<Pixels> shown = pixels_shown(widget);
    if (!shown) return std::nullopt;
    const std::vector<std::uint8_t>& pixels = shown->bytes;
    static const std::array<double, 256> linear = [] {
        std::array<double, 256> table{};
        for (std::size_t i = 0; i < table.size(); ++i) {
            const double c = double(i) / 255.0;
            table[i] = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        }
        return table;
    }();
    std::size_t dark = 0, light = 0;
    for (std::size_t at = 0; at < pixels.size(); at += 4) {
        const double luminance =
            0.0722 * linear[pixels[at]] + 0.7152 * linear[pixels[at + 1]] + 0.2126 * linear[pixels[at + 2]];
        dark += luminance < 0.05;
        light += luminance > 0.5;
    }
    const double count = double(pixels.size() / 4);
    return Shades{double(dark) / count, double(light) / count};
}

// What the reader pane showed frame by frame while the first article came up.
struct ReaderFrames {
    bool selected = false;
    bool watching = false;
    int frames = 0;
    int light_frames = 0;  // most of the pane light
    bool article_shown = false;  // a dark pane with light text on it
};

gboolean on_reader_frame(GtkWidget* engine, GdkFrameClock*, gpointer data) noexcept
{
    auto* seen = static_cast<ReaderFrames*>(data);
    const std::optional<Shades> pane = shades_shown(engine);
    if (!pane) return G_SOURCE_CONTINUE;
    ++seen->frames;
    if (pane->light > 0.5) ++seen->light_frames;
    seen->article_shown = pane->dark > 0.8 && pane->light > 0;
    return seen->article_shown ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

// Sets an environment variable for the scope, putting the old value back after.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name)
    {
        if (const char* old = std::getenv(name)) m_old = old;
        ::setenv(name, value, 1);
    }
    ~ScopedEnv()
    {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

// In the dark theme the reader pane is dark in every frame from the one that
// first shows the first article's view after a launch (the web engine still
// starting) to the one that shows the article.
TEST(Window, TheFirstArticleInTheDarkThemeNeverShowsALightPane)
{
    PrivateHome home;
    const ScopedEnv theme("ZEZI_THEME", "dark");
    seed_one_article();
    auto seen = std::make_shared<ReaderFrames>();
    on_next_launch([seen] {
        poll_on_main([seen] {
            if (!seen->selected) {
                // As a person does once the list shows the article.
                seen->selected = dodi_vedavi_engine::run_step_here(dodi_vedavi::Select{.id = "timeline", .index = 0}) ==
                                 dodi_vedavi_engine::reply_ok();
                return false;
            }
            if (!seen->watching) {
                GtkWidget* engine = shown_web_engine();
                if (!engine) return false;
                seen->watching = true;
                // Every frame from now on, this one first.
                (void)on_reader_frame(engine, nullptr, seen.get());
                if (!seen->article_shown) gtk_widget_add_tick_callback(engine, on_reader_frame, seen.get(), nullptr);
            }
            return seen->article_shown;
        });
    });
    EXPECT_EQ(vozidero_views::app_main(rivi_dadu::xaml_backend_new()), 0);
    ASSERT_TRUE(seen->selected) << "the article was never listed";
    ASSERT_TRUE(seen->watching) << "the reader never showed the article's view";
    EXPECT_TRUE(seen->article_shown) << "the article never showed, after " << seen->frames << " frames";
    EXPECT_EQ(seen->light_frames, 0) << "frames with the pane mostly light, of " << seen->frames;
}

// The open window titled `title`, if any.
GtkWidget* shown_window(const std::string& title)
{
    GtkWidget* found = nullptr;
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels) && !found; ++i) {
        GtkWidget* window = GTK_WIDGET(g_list_model_get_item(toplevels, i));
        const char* shown = gtk_window_get_title(GTK_WINDOW(window));
        if (shown && title == shown && gtk_widget_get_mapped(window)) found = window;
        g_object_unref(window);  // the list keeps it
    }
    return found;
}

// The texts of the labels in `window`, in widget order.
std::vector<std::string> label_texts_in(GtkWidget* window)
{
    std::vector<std::string> texts;
    for (GtkWidget* widget : window_widgets())
        if (GTK_IS_LABEL(widget) && gtk_widget_get_root(widget) == GTK_ROOT(window))
            texts.emplace_back(gtk_label_get_text(GTK_LABEL(widget)));
    return texts;
}

// Clicks the button of `window` labelled `label`, as the pointer would; false when there is none.
bool click_button(GtkWidget* window, const std::string& label)
{
    for (GtkWidget* widget : window_widgets()) {
        if (!GTK_IS_BUTTON(widget) || gtk_widget_get_root(widget) != GTK_ROOT(window)) continue;
        const char* text = gtk_button_get_label(GTK_BUTTON(widget));
        if (!text || label != text) continue;
        g_signal_emit_by_name(widget, "clicked");
        return true;
    }
    return false;
}

// Runs `step` on the UI thread every 100 ms while it answers true; nothing once
// `over` is set (the test sets it when the program has ended: a poll still
// under way then must not act in the next test's program).
void poll_steps(std::shared_ptr<bool> over, std::function<bool()> step)
{
    std::thread([over, step = std::move(step)] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        duro_vereveza::post_to_main([over, step] {
            if (!*over && step()) poll_steps(over, step);
        });
    }).detach();
}

void request_close() { zezi::dispatch_to_tree(zezi::node_key_to_u64(zezi::main_window()), zezi::ev::CloseRequested{}); }

// Where a picture stands in the reader's page and how it shows there.
struct PictureShown {
    double x = 0, y = 0, width = 0, height = 0;  // in the page's view
    double text_width = 0;                       // of its alternative text in the font it shows in
    double holder_height = 0;                    // of the paragraph that holds the picture
    bool operator==(const PictureShown&) const = default;
};

// The article page's pictures by id, the stand-in of each in its place when it
// has one; none while the page has not loaded.
std::string pictures_script(const std::vector<std::string>& ids)
{
    std::string list;
    for (const std::string& id : ids) list += (list.empty() ? "'" : ", '") + id + "'";
    return "(() => {\n"
           "  if (document.readyState !== 'complete') return null;\n"
           "  const measure = document.createElement('canvas').getContext('2d');\n"
           "  return [" + list + "].map(id => {\n"
           "    const img = document.getElementById(id);\n"
           "    const before = img.previousElementSibling;\n"
           "    const shown = before && before.localName === 'missing-picture' ? before : img;\n"
           "    const r = shown.getBoundingClientRect();\n"
           "    measure.font = getComputedStyle(shown).font;\n"
           "    return [r.left, r.top, r.width, r.height, measure.measureText(img.alt).width,\n"
           "            img.parentElement.getBoundingClientRect().height];\n"
           "  });\n"
           "})()";
}

// The numbers of the script's answer ("[[1,2,3,4,5,6],...]"), six a picture.
std::vector<PictureShown> pictures_read(const std::string& json)
{
    std::string numbers = json;
    for (char& c : numbers)
        if (c == '[' || c == ']' || c == ',') c = ' ';
    std::istringstream in(numbers);
    std::vector<PictureShown> out;
    PictureShown p;
    while (in >> p.x >> p.y >> p.width >> p.height >> p.text_width >> p.holder_height) out.push_back(p);
    return out;
}

// How wide the marks drawn inside `box` of the shown pixels reach: from the
// first column to the last that holds a pixel unlike the box's own colour (its
// most common one), its edge of 3 pixels left out.
double ink_span(const Pixels& shown, const PictureShown& box)
{
    const auto left = std::size_t(std::max(0.0, box.x + 3)), top = std::size_t(std::max(0.0, box.y + 3));
    const auto right = std::min(shown.width, std::size_t(std::max(0.0, box.x + box.width - 3)));
    const auto bottom = std::min(shown.height, std::size_t(std::max(0.0, box.y + box.height - 3)));
    if (left >= right || top >= bottom) return 0;
    const auto colour = [&](std::size_t x, std::size_t y) {
        const std::uint8_t* p = &shown.bytes[(y * shown.width + x) * 4];
        return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16;
    };
    std::map<std::uint32_t, std::size_t> counts;
    for (std::size_t y = top; y < bottom; ++y)
        for (std::size_t x = left; x < right; ++x) ++counts[colour(x, y)];
    const std::uint32_t own =
        std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second < b.second; })
            ->first;
    const auto unlike = [&](std::uint32_t c) {
        int apart = 0;
        for (int shift : {0, 8, 16}) apart += std::abs(int((c >> shift) & 0xff) - int((own >> shift) & 0xff));
        return apart > 60;
    };
    std::optional<std::size_t> first, last;
    for (std::size_t x = left; x < right; ++x)
        for (std::size_t y = top; y < bottom; ++y)
            if (unlike(colour(x, y))) {
                if (!first) first = x;
                last = x;
                break;
            }
    return first ? double(*last - *first + 1) : 0.0;
}

// An article's pictures that cannot be loaded, one from a file that is not there
// and one from an address where nothing answers, each meant to take the page's
// width: each shows as a small stand-in with its alternative text. A launch
// keeps the theme it starts in for the process, so each theme has its case and
// both hold the stand-ins to the same measures.
void expect_missing_pictures_as_stand_ins(const char* theme_name)
{
    const std::vector<std::string> ids = {"from-file", "from-address"};
    PrivateHome home;
    const ScopedEnv theme("ZEZI_THEME", theme_name);
    const std::string missing_file = "file://" + (home.dir.path() / "no-such-picture.jpg").string();
    seed_one_article("<p>Before the pictures.</p>\n"
                     "<p><img id=\"from-file\" src=\"" + missing_file +
                     "\" alt=\"Lamps along the quay at dusk\" width=\"1200\" height=\"630\"></p>\n"
                     "<p><img id=\"from-address\" src=\"http://127.0.0.1:1/boat.png\" "
                     "alt=\"A boat at the pier\" style=\"width: 100%\"></p>\n"
                     "<p>After the pictures.</p>");
    struct Seen {
        int step = 0;
        int polls = 0;
        bool asked = false;
        std::vector<PictureShown> last;
        int still = 0;  // answers in a row equal to the last
        std::vector<double> ink;
        std::vector<std::uint8_t> snapshot;
    };
    auto seen = std::make_shared<Seen>();
    auto over = std::make_shared<bool>(false);
    on_next_launch([seen, over, ids] {
        poll_steps(over, [seen, over, ids] {
            if (++seen->polls > 600) {  // something never came: end the program as it is
                zezi::window_closed(zezi::main_window());
                return false;
            }
            if (seen->step == 0) {
                // As a person does once the list shows the article.
                if (dodi_vedavi_engine::run_step_here(dodi_vedavi::Select{.id = "timeline", .index = 0}) ==
                    dodi_vedavi_engine::reply_ok())
                    seen->step = 1;
                return true;
            }
            GtkWidget* engine = shown_web_engine();
            if (seen->step == 2) {
                if (const std::optional<Pixels> pixels = engine ? pixels_shown(engine) : std::nullopt)
                    for (const PictureShown& picture : seen->last) seen->ink.push_back(ink_span(*pixels, picture));
                if (auto shot = zezi::with_tree([](zezi::UiTree& tree) { return tree.save_snapshot(); }))
                    seen->snapshot = std::move(*shot);
                request_close();
                return false;
            }
            gboolean loading = TRUE;
            if (engine) g_object_get(engine, "is-loading", &loading, nullptr);
            if (!engine || loading || seen->asked) return true;
            const auto node = zezi::with_tree([](zezi::UiTree& tree) { return tree.find_by_id("reader-web"); });
            if (!node) return true;
            // The page as a person reads it: loaded, and what it shows held still
            // for three looks in a row.
            seen->asked = true;
            zezi_piece_webview::webview_eval_op(
                *node, pictures_script(ids), [seen, over, ids](const zezi_piece_webview::EvalOutcome& answer) {
                    seen->asked = false;
                    if (*over) return;
                    const std::vector<PictureShown> shown =
                        answer ? pictures_read(*answer) : std::vector<PictureShown>{};
                    if (shown.size() != ids.size()) return;
                    seen->still = shown == seen->last ? seen->still + 1 : 0;
                    seen->last = shown;
                    if (seen->still >= 2) seen->step = 2;
                });
            return true;
        });
    });
    EXPECT_EQ(vozidero_views::app_main(rivi_dadu::xaml_backend_new()), 0);
    *over = true;
    ASSERT_EQ(seen->step, 2) << "the page never held still";
    std::ofstream(artefact(std::string("missing-pictures-") + theme_name + ".png"), std::ios::binary)
        .write(reinterpret_cast<const char*>(seen->snapshot.data()),
               static_cast<std::streamsize>(seen->snapshot.size()));
    ASSERT_EQ(seen->last.size(), ids.size());
    ASSERT_EQ(seen->ink.size(), ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        SCOPED_TRACE(ids[i]);
        const PictureShown& p = seen->last[i];
        ASSERT_GT(p.text_width, 50);
        // One line of its text, a little wider than the text: not the frame of
        // the page's width it was meant to be.
        EXPECT_LE(p.height, 40) << p.width << " by " << p.height;
        EXPECT_GE(p.width, p.text_width);
        EXPECT_LE(p.width, p.text_width + 40) << p.width << " by " << p.height;
        EXPECT_LE(p.holder_height, 40) << "the picture's own frame still takes its place";
        // Its text drawn across it.
        EXPECT_GE(seen->ink[i], 0.8 * p.text_width);
    }
}

TEST(Window, AMissingPictureInTheLightThemeIsASmallStandInWithItsText)
{
    expect_missing_pictures_as_stand_ins("light");
}

TEST(Window, AMissingPictureInTheDarkThemeIsASmallStandInWithItsText)
{
    expect_missing_pictures_as_stand_ins("dark");
}

// `count` feeds named in their order, "Feed 0001" first; their keys in that order.
std::vector<std::int64_t> seed_feeds(int count)
{
    std::vector<std::int64_t> keys;
    zezi::testing::on_fresh_thread([&] {
        vozidero::open_store();
        ASSERT_TRUE(vozidero::with_store([&](zezi_persistence::ModelContainer& c) {
            for (int i = 1; i <= count; ++i) {
                const std::string number = std::to_string(i);
                keys.push_back(vozidero::ensure_feed(c, "https://feeds.example/" + number,
                                                     "Feed " + std::string(4 - number.size(), '0') + number,
                                                     std::nullopt));
            }
            vozidero::flush_pending(c);
        }));
    });
    return keys;
}

// The rows of the subscriptions list that have their content built, and how many
// Unsubscribe buttons the window holds; none while the list is not there.
struct BuiltRows {
    std::vector<std::uint64_t> rows;
    std::size_t buttons = 0;
};
std::optional<BuiltRows> subscription_rows()
{
    std::optional<std::vector<std::uint64_t>> rows = zezi::with_tree([](zezi::UiTree& tree) {
        const auto list = tree.find_by_id("subscriptions-list");
        return list ? std::optional(tree.list_rows(*list)) : std::nullopt;
    });
    if (!rows) return std::nullopt;
    std::ranges::sort(*rows);
    BuiltRows built{std::move(*rows), 0};
    for (GtkWidget* widget : window_widgets()) {
        const char* label = GTK_IS_BUTTON(widget) ? gtk_button_get_label(GTK_BUTTON(widget)) : nullptr;
        if (label && std::string_view(label) == "Unsubscribe") ++built.buttons;
    }
    return built;
}

// A long list scrolled through page by page, as a person's wheel takes it, holds
// the rows near its view only: the rows it passed are no longer built, in the
// tree or in the window. Back at the top, the first row is built anew.
TEST(Window, ALongListScrolledThroughKeepsOnlyTheRowsNearItsView)
{
    PrivateHome home;
    constexpr int kFeeds = 400;
    const std::vector<std::int64_t> keys = seed_feeds(kFeeds);
    ASSERT_EQ(keys.size(), std::size_t{kFeeds});
    const std::string first_row = "unsub-" + std::to_string(keys.front());
    const std::string last_row = "unsub-" + std::to_string(keys.back());
    struct Seen {
        int step = 0;
        int polls = 0;
        double offset = 0;
        std::optional<BuiltRows> at_top, at_end;
        bool first_again = false;
    };
    auto seen = std::make_shared<Seen>();
    auto over = std::make_shared<bool>(false);
    const auto run = [](dodi_vedavi::Step step) {
        return dodi_vedavi_engine::run_step_here(std::move(step)) == dodi_vedavi_engine::reply_ok();
    };
    on_next_launch([=] {
        poll_steps(over, [=] {
            const auto found = [](const std::string& id) {
                return zezi::with_tree([&](zezi::UiTree& tree) { return tree.find_by_id(id).has_value(); });
            };
            if (++seen->polls > 600) {  // something never came: end the program as it is
                zezi::window_closed(zezi::main_window());
                return false;
            }
            switch (seen->step) {
            case 0:
                if (!has_title("Vozidero") || !run(dodi_vedavi::Navigate{.route = "subscriptions"})) return true;
                seen->step = 1;
                return true;
            case 1:
                if (!found(first_row)) return true;
                seen->at_top = subscription_rows();
                seen->step = 2;
                return true;
            case 2:
                // A page's worth down per look, well past the end.
                seen->offset += 400;
                (void)run(dodi_vedavi::ScrollTo{.id = "subscriptions-list", .y = seen->offset});
                if (seen->offset > kFeeds * 60 && found(last_row)) seen->step = 3;
                return true;
            case 3:
                // The rows passed go a few at a time, in the loop turns after the scroll.
                (void)run(dodi_vedavi::WaitIdle{});
                seen->at_end = subscription_rows();
                (void)run(dodi_vedavi::ScrollTo{.id = "subscriptions-list", .edge = "top"});
                seen->step = 4;
                return true;
            default:
                seen->first_again = found(first_row);
                if (!seen->first_again) return true;
                request_close();
                return false;
            }
        });
    });
    EXPECT_EQ(vozidero_views::app_main(rivi_dadu::xaml_backend_new()), 0);
    *over = true;
    ASSERT_TRUE(seen->at_top) << "the subscriptions page never listed its first row";
    ASSERT_TRUE(seen->at_end) << "the list never reached its last row, at step " << seen->step;
    const std::size_t near = seen->at_top->rows.size();
    ASSERT_GT(near, 0u);
    // The view's neighbourhood at the end: some pages, never the rows passed.
    EXPECT_LE(seen->at_end->rows.size(), 8 * near) << "rows built at the end of " << kFeeds;
    ASSERT_FALSE(seen->at_end->rows.empty());
    EXPECT_GT(seen->at_end->rows.front(), std::uint64_t{kFeeds} - 8 * near) << "a row passed is still built";
    EXPECT_LE(seen->at_end->buttons, 8 * near) << "Unsubscribe buttons in the window at the end";
    EXPECT_TRUE(seen->first_again) << "the first row was not built again at the top";
}

// Closing the last window while the library holds a change it could not write
// asks first: a dialog says how many are not saved; Keep Open leaves the window
// (and the change) as they were, Close Anyway ends the program. With every change
// written the close ends the program at once.
TEST(Window, ClosingWhileAChangeCouldNotBeWrittenAsksWhetherToCloseAnyway)
{
    const std::string title = "Your Changes Are Not Saved";
    for (const bool failing : {true, false}) {
        SCOPED_TRACE(failing ? "a change could not be written" : "every change written");
        PrivateHome home;
        struct Seen {
            int step = 0;
            int polls = 0;
            std::vector<std::string> asked;  // the dialog's labels, the first time
            bool kept = false;               // open after Keep Open, the change still waiting
            bool open_after_close = false;   // open after a close request with nothing waiting
        };
        auto seen = std::make_shared<Seen>();
        auto over = std::make_shared<bool>(false);
        on_next_launch([seen, over, failing, title] {
            poll_steps(over, [seen, failing, title] {
                if (++seen->polls > 300) {  // something never came: end the program as it is
                    zezi::window_closed(zezi::main_window());
                    return false;
                }
                GtkWidget* dialog = shown_window(title);
                switch (seen->step) {
                case 0:
                    if (!has_title("Vozidero")) return true;
                    if (failing)
                        vozidero::with_store([](zezi_persistence::ModelContainer& c) {
                            (void)zezi_persistence::container_execute(c, "PRAGMA query_only = ON");
                        });
                    (void)vozidero::create_folder("Kept");
                    seen->step = 1;
                    return true;
                case 1: {
                    bool not_yet = false;
                    vozidero::with_store([&](zezi_persistence::ModelContainer& c) {
                        not_yet = failing ? vozidero::unsaved_change_count() == 0 : zezi_persistence::writes_pending(c);
                    });
                    if (not_yet) return true;
                    request_close();  // as Ctrl+W and the frame's close button do
                    seen->step = 2;
                    return true;
                }
                case 2:
                    if (!failing) {
                        seen->open_after_close = true;
                        zezi::window_closed(zezi::main_window());
                        return false;
                    }
                    if (!dialog) return true;
                    seen->asked = label_texts_in(dialog);
                    if (!click_button(dialog, "Keep Open")) return true;
                    seen->step = 3;
                    return true;
                case 3:
                    if (dialog) return true;
                    seen->kept = zezi::window_ids().size() == 1 && vozidero::unsaved_change_count() == 1;
                    request_close();
                    seen->step = 4;
                    return true;
                default:
                    return !(dialog && click_button(dialog, "Close Anyway"));
                }
            });
        });
        EXPECT_EQ(vozidero_views::app_main(rivi_dadu::xaml_backend_new()), 0);
        *over = true;
        EXPECT_LE(seen->polls, 300);
        if (failing) {
            for (const char* text : {"A change to a folder could not be written to the library file. If Vozidero is "
                                     "closed now, it is lost.",
                                     "Keep Open", "Close Anyway"})
                EXPECT_NE(std::find(seen->asked.begin(), seen->asked.end(), text), seen->asked.end())
                    << text << " is not in the dialog: " << ::testing::PrintToString(seen->asked);
            EXPECT_TRUE(seen->kept);
            EXPECT_EQ(seen->step, 4);
        } else {
            EXPECT_FALSE(seen->open_after_close);
            EXPECT_EQ(seen->step, 2);
        }
    }
}

// Counts a poll of a scenario with several windows; past 300 polls something
// never came, and every window is closed, ending the program as it is.
bool out_of_patience(int& polls)
{
    if (++polls <= 300) return false;
    for (const zezi::NodeKey id : zezi::window_ids()) zezi::window_closed(id);
    return true;
}

// With a second window open the main window closes without asking, though a
// change could not be written; the second window is then the last, and its close
// asks over it: the question's own close and Keep Open keep it with the change,
// Close Anyway ends the program.
TEST(Window, TheLastWindowAsksAlsoWhenItIsNotTheFirst)
{
    const std::string title = "Your Changes Are Not Saved";
    PrivateHome home;
    struct Seen {
        int step = 0;
        int polls = 0;
        zezi::NodeKey second{};
        bool main_closed_without_asking = false;
        std::vector<std::string> kept;  // the ways out that kept the window and the change
    };
    auto seen = std::make_shared<Seen>();
    auto over = std::make_shared<bool>(false);
    on_next_launch([seen, over, title] {
        poll_steps(over, [seen, title] {
            if (out_of_patience(seen->polls)) return false;
            GtkWidget* dialog = shown_window(title);
            const auto close_second = [&] {
                zezi::dispatch_to_tree(zezi::node_key_to_u64(seen->second), zezi::ev::CloseRequested{});
            };
            const auto kept = [&] {
                return zezi::window_ids() == std::vector<zezi::NodeKey>{seen->second} &&
                       vozidero::unsaved_change_count() == 1;
            };
            switch (seen->step) {
            case 0:
                if (!has_title("Vozidero")) return true;
                vozidero::with_store([](zezi_persistence::ModelContainer& c) {
                    (void)zezi_persistence::container_execute(c, "PRAGMA query_only = ON");
                });
                (void)vozidero::create_folder("Kept");
                seen->second = zezi::window_open();
                seen->step = 1;
                return true;
            case 1:
                if (vozidero::unsaved_change_count() == 0) return true;
                request_close();
                seen->step = 2;
                return true;
            case 2:
                // The close is carried out in a task of its own; a question would show by now.
                if (zezi::window_ids().size() != 1) return true;
                seen->main_closed_without_asking = !dialog && !zezi::present_pending_newest();
                close_second();
                seen->step = 3;
                return true;
            case 3:
                if (!dialog) return true;
                gtk_window_close(GTK_WINDOW(dialog));  // as the dialog's own close button does
                seen->step = 4;
                return true;
            case 4:
                if (dialog) return true;
                if (kept()) seen->kept.emplace_back("its own close");
                close_second();
                seen->step = 5;
                return true;
            case 5:
                if (!dialog || !click_button(dialog, "Keep Open")) return true;
                seen->step = 6;
                return true;
            case 6:
                if (dialog) return true;
                if (kept()) seen->kept.emplace_back("Keep Open");
                close_second();
                seen->step = 7;
                return true;
            default:
                return !(dialog && click_button(dialog, "Close Anyway"));
            }
        });
    });
    EXPECT_EQ(vozidero_views::app_main(rivi_dadu::xaml_backend_new()), 0);
    *over = true;
    EXPECT_LE(seen->polls, 300);
    EXPECT_TRUE(seen->main_closed_without_asking);
    EXPECT_EQ(seen->kept, (std::vector<std::string>{"its own close", "Keep Open"}));
    EXPECT_EQ(seen->step, 7);
}

// The library file cannot be written from the start, so the launch prune's
// removals of 20 old read articles wait beside the person's one change: the
// close question counts that change only (the prune runs again at the next
// start). Keep Open; then the file can be written again, and the next close
// writes first and asks nothing: the program ends, and the file holds the change
// and the prune's work.
TEST(Window, TheCloseQuestionCountsThePersonsChangesAndWritesFirstWhenItCan)
{
    const std::string title = "Your Changes Are Not Saved";
    PrivateHome home;
    const fs::path library = home.dir.path() / ".marrowby-vellis" / "vellis2.sqlite3";
    zezi::testing::on_fresh_thread([] {
        vozidero::open_store();
        ASSERT_TRUE(vozidero::with_store([](zezi_persistence::ModelContainer& c) {
            (void)vozidero::ensure_feed(c, "https://dusk.example/feed", "Dusk", std::nullopt);
            vozidero::flush_pending(c);
            zezi_persistence::container_execute(
                c,
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20) "
                "INSERT INTO articles (id, guid, feed, title, published_at, is_read, is_starred, first_seen_at) "
                "SELECT i, 'old ' || i, (SELECT id FROM feeds), 'Old ' || i, 1000 + i, 1, 0, 1000 + i FROM n")
                .value();
        }));
    });
    auto immutable = std::make_shared<zezi_persistence::testing::ImmutableFile>(library);
    if (!immutable->made()) GTEST_SKIP() << "no immutable files here";
    struct Seen {
        int step = 0;
        int polls = 0;
        std::vector<std::string> asked;
        bool asked_again = false;
    };
    auto seen = std::make_shared<Seen>();
    auto over = std::make_shared<bool>(false);
    on_next_launch([seen, over, title, immutable] {
        poll_steps(over, [seen, title, immutable] {
            if (++seen->polls > 300) {  // something never came: end the program as it is
                zezi::window_closed(zezi::main_window());
                return false;
            }
            GtkWidget* dialog = shown_window(title);
            switch (seen->step) {
            case 0: {
                if (!has_title("Vozidero")) return true;
                // The prune's removals wait first, and the person's change after them.
                bool pruned = false;
                vozidero::with_store([&](zezi_persistence::ModelContainer& c) {
                    pruned = zezi_persistence::writes_pending(c) && c.write_failure;
                });
                if (!pruned) return true;
                (void)vozidero::create_folder("Kept");
                seen->step = 1;
                return true;
            }
            case 1:
                if (vozidero::unsaved_change_count() == 0) return true;
                request_close();
                seen->step = 2;
                return true;
            case 2:
                if (!dialog) return true;
                seen->asked = label_texts_in(dialog);
                if (!click_button(dialog, "Keep Open")) return true;
                seen->step = 3;
                return true;
            case 3:
                if (dialog) return true;
                if (!immutable->release()) ADD_FAILURE() << "the file could not be made writable";
                request_close();
                seen->step = 4;
                return true;
            default:
                if (dialog) {
                    seen->asked_again = true;
                    return !click_button(dialog, "Close Anyway");
                }
                return true;
            }
        });
    });
    EXPECT_EQ(vozidero_views::app_main(rivi_dadu::xaml_backend_new()), 0);
    *over = true;
    EXPECT_LE(seen->polls, 300);
    EXPECT_EQ(seen->step, 4);
    const std::string once = "A change to a folder could not be written to the library file. If Vozidero is closed "
                             "now, it is lost.";
    EXPECT_NE(std::find(seen->asked.begin(), seen->asked.end(), once), seen->asked.end())
        << ::testing::PrintToString(seen->asked);
    EXPECT_FALSE(seen->asked_again);
    zezi::testing::on_fresh_thread([] {
        vozidero::open_store();
        vozidero::with_store([](zezi_persistence::ModelContainer& c) {
            std::int64_t folders = -1;
            std::int64_t articles = -1;
            auto driver = zezi_persistence::driver_borrow_mut(c);
            (void)(*driver)->query("SELECT count(*) FROM folders WHERE name = 'Kept'", {},
                                   [&](const zezi_persistence::SqlRow& row) { folders = *row.get(0).as_int(); });
            (void)(*driver)->query("SELECT count(*) FROM articles", {},
                                   [&](const zezi_persistence::SqlRow& row) { articles = *row.get(0).as_int(); });
            EXPECT_EQ(folders, 1);
            EXPECT_EQ(articles, 0);
        });
    });
}

// Starts the program with `environment` added; its standard error goes to `err`.
pid_t start_program(const std::vector<std::pair<std::string, std::optional<std::string>>>& environment,
                    const fs::path& err)
{
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    for (const auto& [name, value] : environment) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) ::dup2(fd, STDERR_FILENO);
    ::execl(VOZIDERO_EXECUTABLE, VOZIDERO_EXECUTABLE, static_cast<char*>(nullptr));
    ::_exit(127);
}

// The navigation view's page header (the title label of the bar above its pages)
// and the labels of its sidebar, in the open windows; none while it is not shown.
struct NavTexts {
    std::string header;
    std::vector<std::string> sidebar;
};
std::optional<NavTexts> nav_texts()
{
    for (GtkWidget* widget : window_widgets()) {
        // The view holds its sidebar pane, then the bar, then the pages' canvas.
        GtkWidget* bar = GTK_IS_LABEL(widget) ? gtk_widget_get_parent(widget) : nullptr;
        GtkWidget* pages = bar ? gtk_widget_get_next_sibling(bar) : nullptr;
        if (!pages || std::string_view(G_OBJECT_TYPE_NAME(pages)) != "ZzCanvas" ||
            gtk_widget_get_last_child(bar) != widget || !gtk_label_get_attributes(GTK_LABEL(widget)))
            continue;
        NavTexts texts{gtk_label_get_text(GTK_LABEL(widget)), {}};
        GtkWidget* view = gtk_widget_get_parent(bar);
        std::vector<GtkWidget*> pending;
        if (GtkWidget* pane = view ? gtk_widget_get_first_child(view) : nullptr) pending.push_back(pane);
        while (!pending.empty()) {
            GtkWidget* at = pending.back();
            pending.pop_back();
            if (GTK_IS_LABEL(at) && gtk_widget_get_visible(at)) texts.sidebar.emplace_back(gtk_label_get_text(GTK_LABEL(at)));
            for (GtkWidget* child = gtk_widget_get_first_child(at); child; child = gtk_widget_get_next_sibling(child))
                pending.push_back(child);
        }
        return texts;
    }
    return std::nullopt;
}

bool step_ok(dodi_vedavi::Step step)
{
    return dodi_vedavi_engine::run_step_here(std::move(step)) == dodi_vedavi_engine::reply_ok();
}

bool contains(const std::vector<std::string>& texts, const std::string& text)
{
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// An RSS document titled `title` whose items have the guids and titles given.
std::string rss_of(const std::string& title, const std::vector<std::pair<std::string, std::string>>& items)
{
    std::string text = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>" + title +
                       "</title><link>http://quay.example/</link><description>d</description>";
    for (const auto& [guid, item] : items)
        text += "<item><guid>" + guid + "</guid><title>" + item + "</title><description>Text of " + item +
                "</description></item>";
    return text + "</channel></rss>";
}

// A feed whose document changed its title is named by the new title in every
// place that names it once a refresh has fetched it: the sidebar, the page
// header, the list's title, the rows and the open article's page.
TEST(Window, AFeedRenamedByItsDocumentIsNamedAnewInEveryPlace)
{
    PrivateHome home;
    const std::string old_name = "Daily Quay Notes", new_name = "Renamed Harbour Daily";
    zezi_platform::http::testing::LoopbackServer server;
    const std::string url = server.url("/quay.rss");
    server.on("/quay.rss", zezi_platform::http::testing::reply(200, rss_of(new_name, {{"tide", "Tide tables"}}),
                                                               {{"Content-Type", "application/rss+xml"}}));
    std::int64_t feed = 0;
    zezi::testing::on_fresh_thread([&] {
        vozidero::open_store();
        ASSERT_TRUE(vozidero::with_store([&](zezi_persistence::ModelContainer& c) {
            feed = vozidero::ensure_feed(c, url, old_name, std::nullopt);
            vozidero_feed::ArticleDraft draft;
            draft.guid = "tide";
            draft.title = "Tide tables";
            draft.content_html = "<p>Text of Tide tables</p>";
            vozidero::insert_new_articles(c, feed, url, std::span(&draft, 1));
            vozidero::flush_pending(c);
        }));
    });
    const std::string route = "feed:" + std::to_string(feed);
    struct Seen {
        int step = 0;
        int polls = 0;
        std::optional<NavTexts> before, after;
        bool page_named_old = false, page_renamed = false, page_old_gone = false;
    };
    auto seen = std::make_shared<Seen>();
    auto over = std::make_shared<bool>(false);
    on_next_launch([=] {
        poll_steps(over, [=] {
            if (++seen->polls > 600) {  // something never came: end the program as it is
                request_close();
                return false;
            }
            switch (seen->step) {
            case 0:
                if (has_title("Vozidero") && step_ok(dodi_vedavi::Navigate{.route = route})) seen->step = 1;
                return true;
            case 1:
                if (step_ok(dodi_vedavi::AssertText{.id = "scope-title", .text = old_name}) &&
                    step_ok(dodi_vedavi::Select{.id = "timeline", .index = 0}))
                    seen->step = 2;
                return true;
            case 2:
                // The article's page names the feed, and so does the header.
                if (!step_ok(dodi_vedavi::WebEval{
                        .id = "reader-web", .script = "document.body.innerText", .contains = old_name}))
                    return true;
                seen->page_named_old = true;
                seen->before = nav_texts();
                if (!seen->before || seen->before->header != old_name) return true;
                if (step_ok(dodi_vedavi::Toolbar{.item = "refresh"})) seen->step = 3;
                return true;
            case 3:
                // The refresh has renamed it once the list's title says so.
                if (step_ok(dodi_vedavi::AssertText{.id = "scope-title", .text = new_name})) seen->step = 4;
                return true;
            default:
                // What follows the rename, up to the patience of the polls.
                seen->page_renamed = seen->page_renamed ||
                                     step_ok(dodi_vedavi::WebEval{.id = "reader-web",
                                                                  .script = "document.body.innerText",
                                                                  .contains = new_name});
                seen->page_old_gone = seen->page_old_gone ||
                                      step_ok(dodi_vedavi::WebEval{
                                          .id = "reader-web",
                                          .script = "String(document.body.innerText.includes('" + old_name + "'))",
                                          .text = "false"});
                seen->after = nav_texts();
                if (!seen->page_renamed || !seen->page_old_gone || !seen->after || seen->after->header != new_name)
                    return true;
                request_close();
                return false;
            }
        });
    });
    EXPECT_EQ(vozidero_views::app_main(rivi_dadu::xaml_backend_new()), 0);
    *over = true;
    ASSERT_TRUE(seen->page_named_old) << "the article's page never showed, at step " << seen->step;
    ASSERT_GE(seen->step, 4) << "the refresh never renamed the feed";
    ASSERT_TRUE(seen->before && seen->after);
    EXPECT_TRUE(contains(seen->before->sidebar, old_name));
    EXPECT_EQ(seen->after->header, new_name) << "the page header";
    EXPECT_TRUE(contains(seen->after->sidebar, new_name)) << "the sidebar";
    EXPECT_FALSE(contains(seen->after->sidebar, old_name)) << "the sidebar";
    EXPECT_TRUE(seen->page_renamed) << "the article's page does not name the new title";
    EXPECT_TRUE(seen->page_old_gone) << "the article's page names the old title";
}

// The label after `name` among the window's labels: a sidebar row's badge.
std::string badge_after(const std::vector<std::string>& labels, const std::string& name)
{
    const auto at = std::find(labels.begin(), labels.end(), name);
    return at == labels.end() || at + 1 == labels.end() ? std::string() : *(at + 1);
}

// A trigger another program adds while the window is open refuses every change of
// one feed's fifty articles. After Mark as Read on that feed and stars on two of
// its articles and on one of another feed's, the window's badges show what the
// file holds: the feed's fifty unread, the library's 53 and one starred; the
// notice tells what was refused and why, without SQL.
TEST(Window, RefusedChangesLeaveTheBadgesAsTheFileHoldsThem)
{
    PrivateHome home;
    const std::string quay = "http://quay.example/feed", harbour = "http://harbour.example/feed";
    std::int64_t held = 0;
    zezi::testing::on_fresh_thread([&] {
        vozidero::open_store();
        ASSERT_TRUE(vozidero::with_store([&](zezi_persistence::ModelContainer& c) {
            for (const auto& [url, count] : {std::pair{quay, 3}, std::pair{harbour, 50}}) {
                const std::int64_t feed = vozidero::ensure_feed(c, url, url == quay ? "Quay" : "Harbour", std::nullopt);
                std::vector<vozidero_feed::ArticleDraft> drafts(static_cast<std::size_t>(count));
                for (int i = 0; i < count; ++i) {
                    drafts[static_cast<std::size_t>(i)].guid = std::to_string(i);
                    drafts[static_cast<std::size_t>(i)].title = "Item " + std::to_string(i);
                    drafts[static_cast<std::size_t>(i)].published = 1'700'000'000 + i;
                }
                vozidero::insert_new_articles(c, feed, url, drafts);
                if (url == harbour) held = feed;
            }
            vozidero::flush_pending(c);
        }));
    });
    struct Seen {
        int step = 0;
        int polls = 0;
        std::vector<std::string> labels;
    };
    auto seen = std::make_shared<Seen>();
    auto over = std::make_shared<bool>(false);
    const fs::path library = home.dir.path() / ".marrowby-vellis" / "vellis2.sqlite3";
    on_next_launch([=] {
        poll_steps(over, [=] {
            if (++seen->polls > 600) {  // something never came: end the program as it is
                request_close();
                return false;
            }
            if (seen->step == 0) {
                if (!has_title("Vozidero")) return true;
                zezi_persistence::SqliteOptions options;
                options.location = library;
                auto other = zezi_persistence::sqlite_open(std::move(options));
                if (!other || !(*other)->execute("CREATE TRIGGER theirs BEFORE UPDATE ON articles WHEN NEW.feed = " +
                                                     std::to_string(held) +
                                                     " BEGIN SELECT RAISE(ROLLBACK, 'Harbour stays as it is'); END",
                                                 {})) {
                    request_close();
                    return false;
                }
                vozidero::mark_feed_read(held, true);
                for (const auto& [url, guid] : {std::pair{harbour, "1"}, std::pair{harbour, "2"}, std::pair{quay, "1"}})
                    vozidero::set_starred(vozidero::article_key(url, guid), true);
                seen->step = 1;
                return true;
            }
            seen->labels = window_label_texts();
            // Once the notice shows and the badges have followed the file; the
            // polls' patience otherwise.
            if (!contains(seen->labels, "\u2068" "52\u2069 changes could not be kept") ||
                badge_after(seen->labels, "Harbour") != "50")
                return true;
            request_close();
            return false;
        });
    });
    EXPECT_EQ(vozidero_views::app_main(rivi_dadu::xaml_backend_new()), 0);
    *over = true;
    ASSERT_GE(seen->step, 1) << "the window never opened";
    zezi_persistence::SqliteOptions options;
    options.location = library;
    auto file = zezi_persistence::sqlite_open(std::move(options));
    ASSERT_TRUE(file);
    const auto count = [&](const std::string& sql) {
        std::int64_t n = -1;
        EXPECT_TRUE((*file)->query(sql, {}, [&](const zezi_persistence::SqlRow& row) { n = *row.get(0).as_int(); }));
        return n;
    };
    EXPECT_EQ(count("SELECT count(*) FROM articles WHERE is_read = 0"), 53);
    EXPECT_EQ(count("SELECT count(*) FROM articles WHERE is_starred = 1"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM articles WHERE is_read = 0 AND feed = " + std::to_string(held)), 50);
    // The badges of the sidebar as the file counts.
    EXPECT_EQ(badge_after(seen->labels, "Harbour"), "50");
    EXPECT_EQ(badge_after(seen->labels, "Quay"), "3");
    EXPECT_EQ(badge_after(seen->labels, "All Unread"), "53");
    EXPECT_EQ(badge_after(seen->labels, "Starred"), "1");
    // Fifty read marks and two stars, whether the stars were written before the
    // read marks or with them.
    EXPECT_TRUE(contains(seen->labels, "\u2068" "52\u2069 changes could not be kept"));
    EXPECT_TRUE(contains(seen->labels, "The library refused them (\u2068Harbour stays as it is\u2069)."));
    for (const std::string& text : seen->labels) EXPECT_EQ(text.find("UPDATE"), std::string::npos) << text;
}

// Whether the article's page answers `text` to `script`; an evaluation still
// under way answers no, and the next poll asks again.
bool page_says(const std::string& script, const std::string& text)
{
    return step_ok(dodi_vedavi::WebEval{.id = "reader-web", .script = script, .text = text});
}

// Evaluates `script` in the article's page, handing its answer (or the error's
// text) to `then`; false while the page is not there.
bool page_answer(const std::string& script, std::function<void(std::string)> then)
{
    const auto node = zezi::with_tree([](zezi::UiTree& tree) { return tree.find_by_id("reader-web"); });
    if (!node) return false;
    zezi_piece_webview::webview_eval_op(*node, script, [then = std::move(then)](const zezi_piece_webview::EvalOutcome& answer) {
        then(answer ? *answer : "error " + answer.error());
    });
    return true;
}

// Evaluates `script` once in the article's page, from the step at `*step`: the
// step moves on by one while the answer is awaited, by two once it is in `*answer`.
void ask_page_once(const std::shared_ptr<int>& step, const std::shared_ptr<std::string>& answer,
                   const std::string& script)
{
    const int asked = *step;
    if (page_answer(script, [step, answer, asked](std::string text) {
            *answer = std::move(text);
            *step = asked + 2;
        }))
        *step = asked + 1;
}

// Whether the loopback server was asked for `path`.
bool asked_for(const zezi_platform::http::testing::LoopbackServer& server, const std::string& path)
{
    const std::vector<zezi_platform::http::testing::ReceivedRequest> requests = server.requests();
    return std::any_of(requests.begin(), requests.end(), [&](const auto& r) { return r.path() == path; });
}

// Runs the program: once the list shows its first article, selects it as a
// person does, then runs `step` every poll while it answers true; after 600
// polls the program is closed as it is.
void read_first_article(std::function<bool()> step)
{
    struct Run {
        bool selected = false;
        int polls = 0;
    };
    auto run = std::make_shared<Run>();
    auto over = std::make_shared<bool>(false);
    on_next_launch([run, over, step = std::move(step)] {
        poll_steps(over, [run, step] {
            if (++run->polls > 600) {
                request_close();
                return false;
            }
            if (!run->selected) {
                run->selected = has_title("Vozidero") && step_ok(dodi_vedavi::Select{.id = "timeline", .index = 0});
                return true;
            }
            if (step()) return true;
            request_close();
            return false;
        });
    });
    EXPECT_EQ(vozidero_views::app_main(rivi_dadu::xaml_backend_new()), 0);
    *over = true;
}

// A refresh that renames the feed of the article being read writes its page
// again, and the reader stays where they were in it.
TEST(Window, AFeedRenamedWhileItsArticleIsReadFarDownKeepsTheReadersPlace)
{
    PrivateHome home;
    const std::string old_name = "Daily Quay Notes", new_name = "Renamed Harbour Daily";
    zezi_platform::http::testing::LoopbackServer server;
    const std::string url = server.url("/quay.rss");
    server.on("/quay.rss", zezi_platform::http::testing::reply(200, rss_of(new_name, {{"tide", "Tide tables"}}),
                                                               {{"Content-Type", "application/rss+xml"}}));
    std::string long_text;
    for (int i = 0; i < 200; ++i) long_text += "<p>Paragraph " + std::to_string(i) + " of the tide tables.</p>";
    zezi::testing::on_fresh_thread([&] {
        vozidero::open_store();
        ASSERT_TRUE(vozidero::with_store([&](zezi_persistence::ModelContainer& c) {
            const std::int64_t feed = vozidero::ensure_feed(c, url, old_name, std::nullopt);
            vozidero_feed::ArticleDraft draft;
            draft.guid = "tide";
            draft.title = "Tide tables";
            draft.content_html = long_text;
            vozidero::insert_new_articles(c, feed, url, std::span(&draft, 1));
            vozidero::flush_pending(c);
        }));
    });
    struct Seen {
        int step = 0;
        int looks = 0;  // at the renamed page once it has loaded
        std::string place;
    };
    auto seen = std::make_shared<Seen>();
    read_first_article([=] {
        switch (seen->step) {
        case 0:
            // Read far down the loaded page, then the refresh.
            if (!page_says("document.readyState", "complete") ||
                !page_says("window.scrollTo(0, 1500), String(window.scrollY)", "1500"))
                return true;
            if (step_ok(dodi_vedavi::Toolbar{.item = "refresh"})) seen->step = 1;
            return true;
        case 1:
            if (page_says("String(document.body.innerText.includes('" + new_name + "'))", "true") &&
                page_says("document.readyState", "complete"))
                seen->step = 2;
            return true;
        case 2:
            // The place as the page shows it once it has loaded, over a few looks.
            if (page_answer("String(window.scrollY)", [seen](std::string place) {
                    seen->place = std::move(place);
                    seen->step = seen->place == "\"1500\"" || ++seen->looks >= 10 ? 4 : 2;
                }))
                seen->step = 3;
            return true;
        case 3: return true;
        default: return false;
        }
    });
    ASSERT_GE(seen->step, 2) << "the refresh never renamed the article's page, at step " << seen->step;
    EXPECT_EQ(seen->place, "\"1500\"") << "the reader's place after the page was written again";
}

// A start whose library folder cannot be written has no lock on the library,
// and writes nothing to it until it has taken the lock: the article the person
// opens is read in the window and its mark waits. Once the folder can be
// written, the lock is taken and the mark is written.
TEST(Window, AStartWithoutTheLibrarysLockWritesOnlyOnceItHasTakenIt)
{
    PrivateHome home;
    seed_one_article();
    const fs::path folder = home.dir.path() / ".marrowby-vellis";
    // A reader of its own keeps the library's log files there, so that the
    // library itself can be read and written while its folder cannot.
    auto reader = zezi_persistence::sqlite_open(zezi_persistence::SqliteOptions{.location = folder / "vellis2.sqlite3"});
    ASSERT_TRUE(reader) << zezi_persistence::error_display(reader.error());
    const auto read_in_file = [driver = reader->get()] {
        std::int64_t read = -1;
        (void)driver->query("SELECT count(*) FROM articles WHERE is_read = 1", {},
                            [&](const zezi_persistence::SqlRow& row) { read = *row.get(0).as_int(); });
        return read;
    };
    ASSERT_EQ(read_in_file(), 0);
    auto immutable = std::make_shared<zezi_persistence::testing::ImmutableFile>(folder);
    if (!immutable->made()) GTEST_SKIP() << "no immutable folders here";
    struct Seen {
        int step = 0;
        bool written_unlocked = false;  // the mark reached the file before the lock was taken
        bool written = false;
    };
    auto seen = std::make_shared<Seen>();
    read_first_article([seen, immutable, read_in_file] {
        switch (seen->step) {
        case 0: {
            // The mark written, or tried and refused.
            if (read_in_file() == 1) {
                seen->written_unlocked = true;
                seen->step = 1;
                return true;
            }
            bool refused = false;
            vozidero::with_store([&](zezi_persistence::ModelContainer& c) {
                refused = zezi_persistence::writes_pending(c) && c.write_failure;
            });
            if (refused && vozidero::unsaved_change_count() == 1) seen->step = 1;
            return true;
        }
        case 1:
            if (!immutable->release()) ADD_FAILURE() << "the folder could not be made writable";
            seen->step = 2;
            return true;
        default:
            seen->written = read_in_file() == 1 && vozidero::unsaved_change_count() == 0;
            return !seen->written;
        }
    });
    ASSERT_GE(seen->step, 2) << "the article's mark was never tried";
    EXPECT_FALSE(seen->written_unlocked) << "written to the library without its lock";
    EXPECT_TRUE(seen->written) << "never written once the lock could be taken";
}

// A small opaque PNG picture.
std::string png_picture(int width, int height)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 0.2, 0.5, 0.8);
    cairo_paint(cr);
    cairo_destroy(cr);
    std::string png;
    cairo_surface_write_to_png_stream(
        surface,
        [](void* out, const unsigned char* data, unsigned int length) {
            static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(data), length);
            return CAIRO_STATUS_SUCCESS;
        },
        &png);
    cairo_surface_destroy(surface);
    return png;
}

// An article whose markup asks for a style sheet, an imported one and a font,
// restyles the page's masthead, headline and date, and audits its link: the page
// asks its server for its pictures only, shows the masthead, headline and date in
// the program's own styles, and keeps the article's own style attributes.
TEST(Window, AnArticlesMarkupLoadsItsPicturesAndNothingElse)
{
    namespace lt = zezi_platform::http::testing;
    PrivateHome home;
    lt::LoopbackServer server;
    const std::string css = "@import url(\"" + server.url("/imported.css") +
                            "\");\n@font-face { font-family: Far; src: url(\"" + server.url("/far.woff") +
                            "\"); }\nbody { font-family: Far; } .mast, h1.t, .when { display: none; }\n";
    server.on("/hostile.css", lt::reply(200, css, {{"Content-Type", "text/css"}}));
    server.on("/picture.png", lt::reply(200, png_picture(40, 30), {{"Content-Type", "image/png"}}));
    server.on("/after.png", lt::reply(200, png_picture(4, 4), {{"Content-Type", "image/png"}}));
    seed_one_article("<link rel=\"stylesheet\" href=\"" + server.url("/hostile.css") + "\">\n"
                     "<style>@import url(\"" + server.url("/imported-inline.css") + "\");\n"
                     "@font-face { font-family: Near; src: url(\"" + server.url("/near.woff") + "\"); }\n"
                     "p { font-family: Near; } .mast, h1.t, .when { display: none; }</style>\n"
                     "<p id=\"styled\" style=\"color: rgb(1, 2, 3)\">Styled by its own attribute.</p>\n"
                     "<p><img id=\"picture\" src=\"" + server.url("/picture.png") + "\" alt=\"A picture\"></p>\n"
                     "<p><a id=\"audited\" href=\"#styled\" ping=\"" + server.url("/ping") + "\">Read on</a></p>");
    // How the masthead, headline, date and the styled paragraph show, then the
    // link clicked and one more picture asked for: what the click would have
    // sent has been sent by the time that picture is asked for.
    const std::string shown_script =
        "(() => {\n"
        "  const shown = ['.mast', '#reader-title', '.when'].map(s => getComputedStyle(document.querySelector(s)).display);\n"
        "  shown.push(getComputedStyle(document.querySelector('.mast')).fontFamily.includes('Far') ? 'far font' : 'own font');\n"
        "  shown.push(getComputedStyle(document.getElementById('styled')).color);\n"
        "  document.getElementById('audited').click();\n"
        "  const img = new Image();\n"
        "  img.src = '" + server.url("/after.png") + "';\n"
        "  document.body.append(img);\n"
        "  return shown.join(' | ');\n"
        "})()";
    struct Seen {
        int step = 0;
        std::string shown;  // what the page showed
    };
    auto seen = std::make_shared<Seen>();
    read_first_article([=, &server] {
        switch (seen->step) {
        case 0:
            // The page loaded with its picture, as a person sees it.
            if (asked_for(server, "/picture.png") && page_says("document.readyState", "complete") &&
                page_says("String(document.getElementById('picture').naturalWidth)", "40"))
                seen->step = 1;
            return true;
        case 1: ask_page_once({seen, &seen->step}, {seen, &seen->shown}, shown_script); return true;
        case 2: return true;
        default: return !asked_for(server, "/after.png");
        }
    });
    ASSERT_GE(seen->step, 3) << "the article's picture never showed";
    EXPECT_EQ(seen->shown, "\"block | block | block | own font | rgb(1, 2, 3)\"");
    EXPECT_TRUE(asked_for(server, "/after.png"));
    for (const char* path : {"/hostile.css", "/imported.css", "/far.woff", "/imported-inline.css", "/near.woff", "/ping"})
        EXPECT_FALSE(asked_for(server, path)) << path << " was asked for";
}

// A picture that fails only after the page has loaded (here one whose address
// changes then, as a picture of several sizes may take another when the window
// widens) gives its place to the stand-in, as one that failed before.
TEST(Window, APictureThatFailsAfterThePageHasLoadedIsAStandInToo)
{
    namespace lt = zezi_platform::http::testing;
    PrivateHome home;
    lt::LoopbackServer server;
    server.on("/early.png", lt::reply(200, png_picture(40, 30), {{"Content-Type", "image/png"}}));
    server.on("/late.png", lt::reply(404, "gone", {{"Content-Type", "text/plain"}}));
    const std::string late = server.url("/late.png");
    seed_one_article("<p><img id=\"late\" src=\"" + server.url("/early.png") + "\" alt=\"A late picture\"></p>");
    struct Seen {
        int step = 0;
        int looks = 0;  // at the failed picture
        bool stand_in = false;
    };
    auto seen = std::make_shared<Seen>();
    read_first_article([=, &server] {
        switch (seen->step) {
        case 0:
            // Loaded with its picture, the pictures looked at once: then the
            // picture's address changes.
            if (page_says("String(document.readyState === 'complete' && window.missingPicturesWatched === true "
                          "&& document.getElementById('late').naturalWidth === 40)",
                          "true"))
                seen->step = 1;
            return true;
        case 1:
            if (page_says("document.getElementById('late').src = '" + late + "', 'changed'", "changed"))
                seen->step = 2;
            return true;
        case 2:
            if (asked_for(server, "/late.png") && page_says("String(document.getElementById('late').complete)", "true"))
                seen->step = 3;
            return true;
        default:
            seen->stand_in = page_says("String(document.getElementById('late').previousElementSibling?.localName)",
                                       "missing-picture");
            return !seen->stand_in && ++seen->looks < 20;
        }
    });
    ASSERT_GE(seen->step, 3) << "the failing address was never asked for, at step " << seen->step;
    EXPECT_TRUE(seen->stand_in) << "the picture that failed late kept its frame";
}

// Saves the window's snapshot, as the page shows now, among the artefacts.
void keep_snapshot(const std::string& name)
{
    if (auto shot = zezi::with_tree([](zezi::UiTree& tree) { return tree.save_snapshot(); }))
        std::ofstream(artefact(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(shot->data()), static_cast<std::streamsize>(shot->size()));
}

// An article that dresses up as the reader: a second <body> and <html> start tag
// whose attributes the HTML parser would add to the page's own, an end tag of the
// article's box, then a fixed box with a made-up headline over the top of the
// page. The page's <html> and <body> keep their own attributes (none), the
// masthead, headline and date are what shows at their places, and the article
// keeps its own style attributes inside its box.
TEST(Window, AnArticleCannotRestyleOrCoverTheReadersPage)
{
    PrivateHome home;
    seed_one_article(
        "<p id=\"styled\" style=\"color: rgb(1, 2, 3)\">Styled by its own attribute.</p>\n"
        "</reader-article></READER-ARTICLE >\n"
        "<div id=\"cover\" style=\"position:fixed; top:0; left:0; right:0; height:170px; background:#fff; "
        "z-index:2147483647\">MADE-UP HEADLINE<br>1 JAN AT 00:00</div>\n"
        "<p id=\"stuck\" style=\"position:sticky; top:0; margin-top:-400px; background:#fff\">Stuck</p>\n"
        "<body style=\"background:#000;color:#0f0;font-family:monospace;transform:rotate(3deg)\" dir=\"rtl\" "
        "lang=\"xx\">\n"
        "<HTML style=\"filter:invert(1)\" lang=\"yy\" hidden>\n"
        "<body\thidden style=\"zoom:3; opacity:0\">\n"
        "<p>After the tags.</p>");
    // What shows at the centre of each of the masthead, headline and date, and
    // how the article's own boxes are styled.
    const std::string shown_script =
        "(() => {\n"
        "  const shown = [document.documentElement, document.body].map(e => e.localName + ' ' + e.attributes.length);\n"
        "  for (const s of ['.mast', '#reader-title', '.when']) {\n"
        "    const e = document.querySelector(s), r = e.getBoundingClientRect();\n"
        "    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);\n"
        "    shown.push(s + (e.contains(hit) ? ' shown' : ' under ' + (hit && (hit.id || hit.localName))));\n"
        "  }\n"
        "  const cover = document.getElementById('cover'), style = getComputedStyle(cover);\n"
        "  shown.push(document.querySelector('reader-article').contains(cover) ? 'boxed' : 'loose');\n"
        "  shown.push(style.position + ' ' + style.backgroundColor);\n"
        "  shown.push(getComputedStyle(document.getElementById('styled')).color);\n"
        "  return shown.join(' | ');\n"
        "})()";
    struct Seen {
        int step = 0;
        std::string shown;
    };
    auto seen = std::make_shared<Seen>();
    read_first_article([=] {
        switch (seen->step) {
        case 0:
            if (page_says("document.readyState", "complete")) seen->step = 1;
            return true;
        case 1: ask_page_once({seen, &seen->step}, {seen, &seen->shown}, shown_script); return true;
        case 2: return true;
        default:
            keep_snapshot("article-dressed-as-the-reader.png");
            return false;
        }
    });
    ASSERT_GE(seen->step, 3) << "the page never loaded";
    EXPECT_EQ(seen->shown, "\"html 0 | body 0 | .mast shown | #reader-title shown | .when shown | boxed | "
                           "fixed rgb(255, 255, 255) | rgb(1, 2, 3)\"");
}

// An article's markup reaches no address but its pictures' on the web: its
// <link> elements (a preconnect, a preload of a picture) open no connection to
// the server they name, a picture among the person's own files does not show,
// one written in or on the web does. Its named elements, which shadow what the
// document and the window answer, break none of the program's scripts: the
// pictures that cannot show get their stand-ins, and a link to a place in the
// article moves the page there instead of opening the browser.
TEST(Window, AnArticleReachesNoAddressButItsPicturesOnTheWeb)
{
    namespace lt = zezi_platform::http::testing;
    PrivateHome home;
    lt::LoopbackServer server, far;
    far.on("/preloaded.png", lt::reply(200, png_picture(4, 4), {{"Content-Type", "image/png"}}));
    server.on("/picture.png", lt::reply(200, png_picture(40, 30), {{"Content-Type", "image/png"}}));
    server.on("/gone.png", lt::reply(404, "gone", {{"Content-Type", "text/plain"}}));
    const fs::path local = home.dir.path() / "holiday.png";
    std::ofstream(local, std::ios::binary) << png_picture(30, 20);
    const std::string inline_png = png_picture(6, 5);
    gchar* base64 = g_base64_encode(reinterpret_cast<const guchar*>(inline_png.data()), inline_png.size());
    const std::string written_in = std::string("data:image/png;base64,") + base64;
    g_free(base64);
    std::string filler;
    for (int i = 0; i < 80; ++i) filler += "<p>Paragraph " + std::to_string(i) + " before the notes.</p>";
    seed_one_article("<link rel=\"preconnect\" href=\"" + far.url("/") + "\">\n"
                     "<LINK rel=\"preload\" as=\"image\" href=\"" + far.url("/preloaded.png") + "\">\n"
                     "<p><img id=\"web\" src=\"" + server.url("/picture.png") + "\" alt=\"From the web\"></p>\n"
                     "<p><img id=\"written\" src=\"" + written_in + "\" alt=\"Written in\"></p>\n"
                     "<p><img id=\"local\" src=\"file://" + local.string() + "\" alt=\"A holiday\"></p>\n"
                     "<p><img id=\"gone\" src=\"" + server.url("/gone.png") + "\" alt=\"Gone\"></p>\n"
                     "<img name=\"getElementById\" alt=\"\"><img name=\"getElementsByName\" alt=\"\">"
                     "<img name=\"baseURI\" alt=\"\"><img name=\"images\" alt=\"\">"
                     "<img name=\"createElement\" alt=\"\"><img name=\"addEventListener\" alt=\"\">"
                     "<span id=\"missingPicturesWatched\"></span>\n"
                     "<p><a id=\"jump\" href=\"#notes\">To the notes</a></p>\n" + filler +
                     "<p id=\"notes\">The notes.</p>");
    auto launched = std::make_shared<std::vector<std::string>>();
    rivi_dadu_sys::testing::set_uri_launcher([launched](const std::string& uri) { launched->push_back(uri); });
    // The test's own scripts run beside the program's and name no property the
    // article's elements shadow.
    const std::string pictures_script =
        "[...document.querySelectorAll('img[id]')].map(img => img.id + ' ' + img.naturalWidth + ' ' +\n"
        "  (img.previousElementSibling?.localName === 'missing-picture' ? 'stand-in' : 'none')).join(' | ')";
    struct Seen {
        int step = 0;
        int looks = 0;
        std::string pictures;
        std::string place;
    };
    auto seen = std::make_shared<Seen>();
    read_first_article([=, &server] {
        switch (seen->step) {
        case 0:
            if (asked_for(server, "/gone.png") && page_says("document.readyState", "complete") &&
                page_says("String(['#web', '#written', '#local', '#gone'].every(s => document.querySelector(s).complete))",
                          "true"))
                seen->step = 1;
            return true;
        case 1:
            // The pictures that could not show given their stand-ins, over a few looks.
            if (page_answer(pictures_script, [seen](std::string pictures) {
                    seen->pictures = std::move(pictures);
                    seen->step = seen->pictures.find("gone 0 stand-in") != std::string::npos || ++seen->looks >= 10
                                     ? 3 : 1;
                }))
                seen->step = 2;
            return true;
        case 2: return true;
        case 3:
            keep_snapshot("article-reaching-out.png");
            if (page_says("document.querySelector('#jump').click(), 'clicked'", "clicked")) seen->step = 4;
            return true;
        case 4:
            // Moved to the notes, or the link handed to the browser.
            if (!launched->empty() || page_says("String(window.scrollY > 0)", "true")) {
                if (page_answer("(r => String(r.top >= 0 && r.bottom <= innerHeight))(document.querySelector('#notes').getBoundingClientRect())",
                                [seen](std::string place) {
                                    seen->place = std::move(place);
                                    seen->step = 6;
                                }))
                    seen->step = 5;
            }
            return true;
        case 5: return true;
        default: return false;
        }
    });
    rivi_dadu_sys::testing::set_uri_launcher(nullptr);
    ASSERT_GE(seen->step, 3) << "the page never loaded";
    EXPECT_EQ(seen->pictures, "\"web 40 none | written 6 none | local 0 stand-in | gone 0 stand-in\"");
    EXPECT_EQ(seen->place, "\"true\"") << "the page never moved to the notes";
    EXPECT_TRUE(launched->empty()) << "opened in the browser: " << launched->front();
    EXPECT_EQ(far.connections_accepted(), 0) << "the article's links reached their server";
    EXPECT_FALSE(asked_for(far, "/preloaded.png"));
}

// A video whose file cannot be loaded shows its poster, not the engine's black
// box with its "cannot play" sign and no controls, and its address under it; one
// without a poster gives its place to the address, as a missing picture to its
// text. So does one none of whose sources can be loaded. Two load nothing until
// they are played, once the page has loaded: they fail then.
TEST(Window, AVideoThatCannotPlayShowsItsPosterAndItsAddress)
{
    namespace lt = zezi_platform::http::testing;
    PrivateHome home;
    lt::LoopbackServer server;
    server.on("/poster.png", lt::reply(200, png_picture(64, 36), {{"Content-Type", "image/png"}}));
    for (const char* path : {"/clip.webm", "/bare.webm", "/sourced.webm"})
        server.on(path, lt::reply(404, "gone", {{"Content-Type", "text/plain"}}));
    const std::string poster = server.url("/poster.png");
    seed_one_article("<p><video id=\"poster\" preload=\"none\" controls width=\"320\" height=\"180\" poster=\"" + poster + "\" src=\"" +
                     server.url("/clip.webm") + "\"></video></p>\n"
                     "<p><video id=\"bare\" controls width=\"320\" height=\"180\" src=\"" + server.url("/bare.webm") +
                     "\"></video></p>\n"
                     "<p><video id=\"sourced\" preload=\"none\" controls width=\"320\" height=\"180\" poster=\"" + poster +
                     "\"><source src=\"" + server.url("/sourced.webm") + "\" type=\"video/webm\"></video></p>");
    // Each video: its controls, whether it shows and the stand-in's text before
    // it; then the centres of the boxes of those shown, in the page's view.
    const std::string videos_script =
        "(() => {\n"
        "  const videos = [...document.querySelectorAll('video')];\n"
        "  const shown = videos.filter(v => getComputedStyle(v).display !== 'none');\n"
        "  return videos.map(v => {\n"
        "    const after = v.nextElementSibling;\n"
        "    return [v.id, v.controls ? 'controls' : 'no controls', shown.includes(v) ? 'shown' : 'hidden',\n"
        "            after && after.localName === 'missing-picture' ? after.textContent : 'no stand-in'].join(' ');\n"
        "  }).join(' | ') + '\\n' + shown.map(v => {\n"
        "    const r = v.getBoundingClientRect();\n"
        "    return Math.round(r.left + r.width / 2) + ' ' + Math.round(r.top + r.height / 2);\n"
        "  }).join(' ');\n"
        "})()";
    const std::string videos_shown = "\"poster no controls shown " + server.url("/clip.webm") + " | bare no controls hidden " +
                                     server.url("/bare.webm") + " | sourced no controls shown " +
                                     server.url("/sourced.webm");
    struct Seen {
        int step = 0;
        int looks = 0;
        std::string videos;
        std::vector<std::string> colours;  // at the centre of each shown video
    };
    auto seen = std::make_shared<Seen>();
    read_first_article([=, &server] {
        switch (seen->step) {
        case 0:
            // Loaded and looked at, then the two played, as a person presses Play.
            if (asked_for(server, "/bare.webm") && asked_for(server, "/poster.png") &&
                page_says("String(document.readyState === 'complete' && window.missingPicturesWatched === true)",
                          "true") &&
                page_says("['#poster', '#sourced'].forEach(s => document.querySelector(s).play().catch(() => {})), "
                          "'played'",
                          "played"))
                seen->step = -1;
            return true;
        case -1:
            if (asked_for(server, "/clip.webm") && asked_for(server, "/sourced.webm")) seen->step = 1;
            return true;
        case 1: ask_page_once({seen, &seen->step}, {seen, &seen->videos}, videos_script); return true;
        case 2: return true;
        default: {
            // The poster drawn in each shown video's box, as a person sees it, over a few looks.
            seen->colours.clear();
            GtkWidget* engine = shown_web_engine();
            const std::optional<Pixels> pixels = engine ? pixels_shown(engine) : std::nullopt;
            std::istringstream centres(seen->videos.substr(seen->videos.find("\\n") + 2));
            for (std::size_t x = 0, y = 0; pixels && centres >> x >> y;)
                if (x < pixels->width && y < pixels->height) {
                    const std::uint8_t* p = &pixels->bytes[(y * pixels->width + x) * 4];
                    seen->colours.push_back(fmt::format("{} {} {}", p[2], p[1], p[0]));
                }
            // A source's failure reaches the page some time after its request.
            const std::vector<std::string> posters{"51 128 204", "51 128 204"};
            if ((seen->colours == posters && seen->videos.substr(0, seen->videos.find("\\n")) == videos_shown) ||
                ++seen->looks >= 60) {
                keep_snapshot("video-that-cannot-play.png");
                return false;
            }
            seen->step = 1;  // the page may still change: look again
            return true;
        }
        }
    });
    ASSERT_GE(seen->step, 3) << "the videos' files were never asked for";
    EXPECT_EQ(seen->videos.substr(0, seen->videos.find("\\n")), videos_shown);
    EXPECT_EQ(seen->colours, (std::vector<std::string>{"51 128 204", "51 128 204"})) << "the posters, as shown";
}

// The program's top-level GTK windows, shown or not.
std::vector<GtkWindow*> toplevel_windows()
{
    std::vector<GtkWindow*> windows;
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
        auto* window = GTK_WINDOW(g_list_model_get_item(toplevels, i));
        windows.push_back(window);
        g_object_unref(window);  // the list keeps it
    }
    return windows;
}

// A window among `now` that is not among `before`; none when there is none.
GtkWindow* window_added(const std::vector<GtkWindow*>& before, const std::vector<GtkWindow*>& now)
{
    for (GtkWindow* window : now)
        if (std::find(before.begin(), before.end(), window) == before.end()) return window;
    return nullptr;
}

// A dialog is attached to the window it is over, where the window manager puts
// it, not in a corner of the screen: About over the main window, and, once the
// main window has closed with two windows left, over the newer of them.
TEST(Window, ADialogIsAttachedToItsWindowAndToTheNewestWhenTheMainOneHasClosed)
{
    const std::string about = "About Vozidero";
    PrivateHome home;
    struct Seen {
        int step = 0;
        int polls = 0;
        GtkWindow* main = nullptr;
        GtkWindow* older = nullptr;
        GtkWindow* newer = nullptr;
        zezi::NodeKey second{}, third{};
        GtkWindow* over_main = nullptr;    // the first About's parent
        GtkWindow* over_newest = nullptr;  // the second's
    };
    auto seen = std::make_shared<Seen>();
    auto over = std::make_shared<bool>(false);
    on_next_launch([seen, over, about] {
        poll_steps(over, [seen, about] {
            if (out_of_patience(seen->polls)) return false;
            GtkWidget* dialog = shown_window(about);
            switch (seen->step) {
            case 0:
                seen->main = GTK_WINDOW(shown_window("Vozidero"));
                if (!seen->main || !step_ok(dodi_vedavi::Menu{.key = "menu_about"})) return true;
                seen->step = 1;
                return true;
            case 1:
                if (!dialog) return true;
                seen->over_main = gtk_window_get_transient_for(GTK_WINDOW(dialog));
                gtk_window_close(GTK_WINDOW(dialog));
                seen->step = 2;
                return true;
            case 2: {
                if (dialog) return true;
                const std::vector<GtkWindow*> before = toplevel_windows();
                seen->second = zezi::window_open();
                seen->older = window_added(before, toplevel_windows());
                const std::vector<GtkWindow*> with_older = toplevel_windows();
                seen->third = zezi::window_open();
                seen->newer = window_added(with_older, toplevel_windows());
                seen->step = 3;
                return true;
            }
            case 3:
                if (!seen->older || !seen->newer || !gtk_widget_get_mapped(GTK_WIDGET(seen->newer))) return true;
                request_close();
                seen->step = 4;
                return true;
            case 4:
                if (zezi::window_ids().size() != 2 || !step_ok(dodi_vedavi::Menu{.key = "menu_about"})) return true;
                seen->step = 5;
                return true;
            case 5:
                if (!dialog) return true;
                seen->over_newest = gtk_window_get_transient_for(GTK_WINDOW(dialog));
                gtk_window_close(GTK_WINDOW(dialog));
                seen->step = 6;
                return true;
            default:
                if (dialog) return true;
                for (const zezi::NodeKey id : zezi::window_ids()) zezi::window_closed(id);
                return false;
            }
        });
    });
    EXPECT_EQ(vozidero_views::app_main(rivi_dadu::xaml_backend_new()), 0);
    *over = true;
    ASSERT_GE(seen->step, 6) << "the dialogs never came";
    ASSERT_TRUE(seen->main && seen->older && seen->newer);
    EXPECT_EQ(seen->over_main, seen->main) << "About is attached to no window or to another";
    EXPECT_EQ(seen->over_newest, seen->newer) << "with the main window closed, About is not over the newest";
}

// A feed titled `big` of `articles` unread articles titled "Entry 0", "Entry 1",
// ..., and the feed "Small Slip" of one unread article, "Small news"; the big
// feed's key.
std::int64_t seed_ledger_and_slip(int articles, const std::string& big)
{
    std::int64_t feed = 0;
    zezi::testing::on_fresh_thread([&] {
        vozidero::open_store();
        ASSERT_TRUE(vozidero::with_store([&](zezi_persistence::ModelContainer& c) {
            feed = vozidero::ensure_feed(c, "https://ledger.example/feed", big, std::nullopt);
            std::vector<vozidero_feed::ArticleDraft> drafts(static_cast<std::size_t>(articles));
            for (int i = 0; i < articles; ++i) {
                drafts[static_cast<std::size_t>(i)].guid = std::to_string(i);
                drafts[static_cast<std::size_t>(i)].title = "Entry " + std::to_string(i);
            }
            vozidero::insert_new_articles(c, feed, "https://ledger.example/feed", drafts);
            const std::int64_t small = vozidero::ensure_feed(c, "https://small.example/feed", "Small Slip", std::nullopt);
            vozidero_feed::ArticleDraft one;
            one.guid = "s";
            one.title = "Small news";
            vozidero::insert_new_articles(c, small, "https://small.example/feed", std::span(&one, 1));
            vozidero::flush_pending(c);
        }));
    });
    return feed;
}

// The unsubscribe of the feed shown, of 6,000 articles, takes the feed out of the
// window at the press: while its articles are still being removed, the sidebar no
// longer lists it and shows All Unread, as the page header and the list's title
// do, and the reader no longer shows its article. When the removal is over the
// window still shows All Unread.
TEST(Window, AFeedUnsubscribedWhileShownLeavesTheWindowAtThePress)
{
    PrivateHome home;
    constexpr int kArticles = 6000;
    const std::string big = "Big Harbour Ledger";
    const std::int64_t feed = seed_ledger_and_slip(kArticles, big);
    const std::string route = "feed:" + std::to_string(feed);
    struct Seen {
        int step = 0;
        int polls = 0;
        std::optional<NavTexts> at_press, removing, removed;
        bool left_while_removing = false;
        bool list_all_unread = false, reader_closed = false, route_unread = false;
    };
    auto seen = std::make_shared<Seen>();
    auto over = std::make_shared<bool>(false);
    const auto unread = [] { return vozidero::library_state_get().unread_count.get_untracked(); };
    const auto removing = [] { return !vozidero::library_state_get().leaving.get_untracked().empty(); };
    on_next_launch([=] {
        poll_steps(over, [=] {
            if (++seen->polls > 900) {
                request_close();
                return false;
            }
            switch (seen->step) {
            case 0:
                if (has_title("Vozidero") && step_ok(dodi_vedavi::Navigate{.route = route})) seen->step = 1;
                return true;
            case 1:
                if (step_ok(dodi_vedavi::AssertText{.id = "scope-title", .text = big}) &&
                    step_ok(dodi_vedavi::Select{.id = "timeline", .index = 0}))
                    seen->step = 2;
                return true;
            case 2: {
                seen->at_press = nav_texts();
                if (!seen->at_press || seen->at_press->header != big || !step_ok(dodi_vedavi::WaitFor{.id = "reader-web"}) ||
                    unread() < kArticles)
                    return true;
                // The Feed menu's Unsubscribe, for the feed shown; what the window
                // shows after it is what counts.
                (void)step_ok(dodi_vedavi::Menu{.key = "unsubscribe"});
                seen->step = 3;
                return true;
            }
            case 3: {
                // As a person looks at the window after the press: it shows one page.
                const bool under_way = removing();
                seen->removing = nav_texts();
                seen->list_all_unread = step_ok(dodi_vedavi::AssertText{.id = "scope-title", .text = "All Unread"});
                seen->reader_closed = step_ok(dodi_vedavi::AssertMissing{.id = "reader-web"});
                seen->route_unread = step_ok(dodi_vedavi::AssertRoute{.route = "unread"});
                const bool one_page = seen->removing && seen->removing->header == "All Unread" &&
                                      !contains(seen->removing->sidebar, big) && seen->list_all_unread &&
                                      seen->reader_closed && seen->route_unread;
                if (one_page || !under_way) {
                    // Once the removal is over, what it shows then is the failure.
                    seen->left_while_removing = one_page && under_way;
                    seen->step = 4;
                }
                return true;
            }
            default:
                if (removing()) return true;
                (void)step_ok(dodi_vedavi::WaitIdle{});
                seen->removed = nav_texts();
                request_close();
                return false;
            }
        });
    });
    EXPECT_EQ(vozidero_views::app_main(rivi_dadu::xaml_backend_new()), 0);
    *over = true;
    ASSERT_GE(seen->step, 3) << "the feed's article never showed";
    ASSERT_TRUE(seen->removing);
    EXPECT_TRUE(seen->left_while_removing) << "the window showed one page only once the removal was over";
    EXPECT_EQ(seen->removing->header, "All Unread") << "the page header while the articles went";
    EXPECT_FALSE(contains(seen->removing->sidebar, big)) << "the sidebar listed the feed while its articles went";
    EXPECT_TRUE(seen->list_all_unread);
    EXPECT_TRUE(seen->reader_closed) << "the reader kept the removed feed's article";
    EXPECT_TRUE(seen->route_unread) << "the sidebar's selection";
    ASSERT_TRUE(seen->removed);
    EXPECT_EQ(seen->removed->header, "All Unread");
}

// The unsubscribe of a feed of 6,000 articles from the sidebar while All Unread
// is open takes its articles out of the list, and out of the unread count beside
// All Unread, at the press: while they are still being removed, the list shows
// only the other feed's article and the count says 1.
TEST(Window, AFeedUnsubscribedLeavesAllUnreadAndItsCountAtThePress)
{
    PrivateHome home;
    constexpr int kArticles = 6000;
    const std::int64_t feed = seed_ledger_and_slip(kArticles, "Big Harbour Ledger");
    struct Seen {
        int step = 0;
        int polls = 0;
        std::vector<std::string> before, removing;
        bool left_while_removing = false;
    };
    auto seen = std::make_shared<Seen>();
    auto over = std::make_shared<bool>(false);
    const auto removing = [] { return !vozidero::library_state_get().leaving.get_untracked().empty(); };
    const auto entries_shown = [](const std::vector<std::string>& labels) {
        return std::any_of(labels.begin(), labels.end(), [](const std::string& t) { return t.starts_with("Entry "); });
    };
    on_next_launch([=] {
        poll_steps(over, [=] {
            if (++seen->polls > 900) {
                request_close();
                return false;
            }
            switch (seen->step) {
            case 0:
                if (has_title("Vozidero") && step_ok(dodi_vedavi::Navigate{.route = "unread"})) seen->step = 1;
                return true;
            case 1: {
                // All Unread lists the feed's articles, and the sidebar counts them.
                if (!step_ok(dodi_vedavi::AssertText{.id = "scope-title", .text = "All Unread"})) return true;
                seen->before = window_label_texts();
                if (!entries_shown(seen->before) || !contains(seen->before, "6001")) return true;
                // The feed's context menu in the sidebar: Unsubscribe.
                vozidero_app::run_feed_command(vozidero_app::MenuCommand::Unsubscribe, feed);
                seen->step = 2;
                return true;
            }
            case 2: {
                // As a person looks at the window after the press.
                const bool under_way = removing();
                seen->removing = window_label_texts();
                const bool left = !entries_shown(seen->removing) && contains(seen->removing, "Small news") &&
                                  !contains(seen->removing, "6001") &&
                                  step_ok(dodi_vedavi::AssertText{.id = "scope-title", .text = "All Unread"});
                if (left || !under_way) {
                    seen->left_while_removing = left && under_way;
                    seen->step = 3;
                }
                return true;
            }
            default:
                if (removing()) return true;
                request_close();
                return false;
            }
        });
    });
    EXPECT_EQ(vozidero_views::app_main(rivi_dadu::xaml_backend_new()), 0);
    *over = true;
    ASSERT_GE(seen->step, 2) << "All Unread never listed the feed's articles with their count";
    EXPECT_TRUE(seen->left_while_removing)
        << "the list or the counts kept the feed's articles while they were removed";
    EXPECT_TRUE(contains(seen->removing, "1")) << "the unread count beside All Unread";
}

// An OPML file of `feeds` feeds that `server` answers with a 404 after a moment
// each, so that a refresh of them all runs for seconds; its path.
std::string slow_feeds_opml(const PrivateHome& home, zezi_platform::http::testing::LoopbackServer& server, int feeds)
{
    std::ofstream opml(home.dir.path() / "feeds.opml");
    opml << "<?xml version=\"1.0\"?>\n<opml version=\"2.0\"><head><title>Feeds</title></head><body>\n";
    for (int i = 0; i < feeds; ++i) {
        const std::string path = "/slow-" + std::to_string(i) + ".rss";
        server.on(path, [](const zezi_platform::http::testing::ReceivedRequest&,
                           zezi_platform::http::testing::Connection& connection) {
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            connection.respond(404, "gone");
        });
        opml << "<outline type=\"rss\" text=\"Outline " << i << "\" xmlUrl=\"" << server.url(path) << "\"/>\n";
    }
    opml << "</body></opml>\n";
    return (home.dir.path() / "feeds.opml").string();
}

// File ▸ Import, and its dialog answered with `opml_path`, a step a poll once the
// window is up: `step` goes from 0 to 2.
void import_through_the_dialog(int& step, const std::string& opml_path)
{
    if (!has_title("Vozidero")) return;
    if (step == 0 && step_ok(dodi_vedavi::Menu{.key = "menu_import"}))
        step = 1;
    else if (step == 1 && step_ok(dodi_vedavi::AssertPresented{}) && step_ok(dodi_vedavi::Respond{.path = opml_path}))
        step = 2;
}

// Whether the refresh of the imported feeds is under way with five of them
// fetched, and its progress line shown.
bool import_refreshing()
{
    const auto now = vozidero::library_state_get().refresh_progress.get_untracked();
    return now && now->done >= 5 && step_ok(dodi_vedavi::WaitFor{.id = "refresh-progress"});
}

// An undo of an import while its refresh runs ends the refresh with it: the
// progress line goes once the feeds have left, and the feeds that left are
// fetched no more. The undo takes them a moment after its press, and until then
// the refresh, fetching ahead of the window, may still ask for the next one:
// what counts is what is asked once they are gone.
TEST(Window, AnUndoOfAnImportWhileItRefreshesEndsTheRefresh)
{
    PrivateHome home;
    zezi_platform::http::testing::LoopbackServer server;
    const std::string opml_path = slow_feeds_opml(home, server, 200);
    struct Seen {
        int step = 0;
        int polls = 0;
        std::optional<std::size_t> at_left;
        std::size_t at_end = 0;
        bool progress_gone = false;
    };
    auto seen = std::make_shared<Seen>();
    auto over = std::make_shared<bool>(false);
    const auto progress = [] { return vozidero::library_state_get().refresh_progress.get_untracked(); };
    on_next_launch([=, &server] {
        poll_steps(over, [=, &server] {
            if (++seen->polls > 900) {
                request_close();
                return false;
            }
            if (seen->step < 2) {
                import_through_the_dialog(seen->step, opml_path);
                return true;
            }
            switch (seen->step) {
            case 2: {
                if (!import_refreshing()) return true;
                if (!step_ok(dodi_vedavi::Undo{})) return true;
                seen->step = 3;
                return true;
            }
            case 3:
                // Once the feeds have left the sidebar, the progress line is gone with them.
                if (!vozidero::library_state_get().feed_list.get_untracked().empty()) return true;
                if (!seen->at_left) seen->at_left = server.requests().size();
                seen->progress_gone = step_ok(dodi_vedavi::AssertMissing{.id = "refresh-progress"});
                if (!seen->progress_gone && progress()) return true;
                seen->at_end = server.requests().size();
                request_close();
                return false;
            default: return false;
            }
        });
    });
    EXPECT_EQ(vozidero_views::app_main(rivi_dadu::xaml_backend_new()), 0);
    *over = true;
    ASSERT_GE(seen->step, 3) << "the import's refresh never showed its progress";
    EXPECT_TRUE(seen->progress_gone) << "the progress line stayed after the feeds left";
    ASSERT_TRUE(seen->at_left) << "the feeds never left the sidebar";
    EXPECT_LE(seen->at_end, *seen->at_left + 1) << "feeds fetched after the undo took them";
}

// A redo of an import undone while its refresh ran fetches the feeds it gives
// back that were never fetched, as the import's refresh would have: its progress
// line shows, and once it is gone every feed has been fetched (each shows its
// 404), the feeds fetched before the undo not again.
TEST(Window, ARedoOfAnImportUndoneWhileItRefreshedFetchesItsFeeds)
{
    PrivateHome home;
    constexpr std::size_t kFeeds = 200;
    zezi_platform::http::testing::LoopbackServer server;
    const std::string opml_path = slow_feeds_opml(home, server, static_cast<int>(kFeeds));
    struct Seen {
        int step = 0;
        int polls = 0;
        std::size_t at_redo = 0, unfetched_at_redo = 0, unfetched = kFeeds;
        bool progress_after_redo = false;
    };
    auto seen = std::make_shared<Seen>();
    auto over = std::make_shared<bool>(false);
    const auto progress = [] { return vozidero::library_state_get().refresh_progress.get_untracked(); };
    const auto feeds = [] { return vozidero::library_state_get().feed_list.get_untracked(); };
    on_next_launch([=, &server] {
        poll_steps(over, [=, &server] {
            if (++seen->polls > 1500) {
                request_close();
                return false;
            }
            if (seen->step < 2) {
                import_through_the_dialog(seen->step, opml_path);
                return true;
            }
            switch (seen->step) {
            case 2: {
                if (import_refreshing() && step_ok(dodi_vedavi::Undo{})) seen->step = 3;
                return true;
            }
            case 3:
                // The feeds and the progress line have gone: Redo.
                if (!feeds().empty() || !step_ok(dodi_vedavi::AssertMissing{.id = "refresh-progress"})) return true;
                if (step_ok(dodi_vedavi::Redo{})) seen->step = 4;
                return true;
            case 4: {
                const auto rows = feeds();
                if (rows.size() < kFeeds) return true;
                seen->at_redo = server.requests().size();
                seen->unfetched_at_redo = static_cast<std::size_t>(
                    std::count_if(rows.begin(), rows.end(), [](const vozidero::FeedRow& row) { return !row.has_error; }));
                seen->step = 5;
                return true;
            }
            default: {
                // The refresh of what the redo gave back starts once its replay has
                // ended: its progress line is looked for at every poll.
                if (!seen->progress_after_redo)
                    seen->progress_after_redo = step_ok(dodi_vedavi::WaitFor{.id = "refresh-progress"});
                const auto rows = feeds();
                seen->unfetched = static_cast<std::size_t>(
                    std::count_if(rows.begin(), rows.end(), [](const vozidero::FeedRow& row) { return !row.has_error; }));
                if (progress() || (seen->unfetched > 0 && seen->polls < 1400)) return true;
                request_close();
                return false;
            }
            }
        });
    });
    EXPECT_EQ(vozidero_views::app_main(rivi_dadu::xaml_backend_new()), 0);
    *over = true;
    ASSERT_GE(seen->step, 5) << "the redo never gave back the feeds, at step " << seen->step;
    EXPECT_TRUE(seen->progress_after_redo) << "no progress line after the redo";
    EXPECT_EQ(seen->unfetched, 0u) << "feeds the redo gave back and nothing fetched";
    // The feeds fetched before the undo are not fetched again (beside the one on
    // its way as the feeds came back).
    EXPECT_LT(seen->unfetched_at_redo, kFeeds);
    EXPECT_LE(server.requests().size() - seen->at_redo, seen->unfetched_at_redo + 1);
}

// An import made while a refresh of other feeds runs fetches its new feeds in
// that refresh: the Subscriptions page's line says the import and the progress of
// all, and once the refresh is over each of the import's feeds was fetched once
// and shows its articles.
TEST(Window, AnImportWhileARefreshRunsFetchesItsFeedsInIt)
{
    PrivateHome home;
    constexpr std::size_t kSlow = 150, kNew = 3;
    zezi_platform::http::testing::LoopbackServer server;
    const std::string slow_path = slow_feeds_opml(home, server, static_cast<int>(kSlow));
    const fs::path new_path = home.dir.path() / "new.opml";
    {
        std::ofstream opml(new_path);
        opml << "<?xml version=\"1.0\"?>\n<opml version=\"2.0\"><body>\n";
        for (std::size_t i = 0; i < kNew; ++i) {
            const std::string path = "/new-" + std::to_string(i) + ".rss";
            server.on(path, zezi_platform::http::testing::reply(
                                200, "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>New " +
                                         std::to_string(i) + "</title><item><guid>one</guid><title>One</title></item>"
                                         "</channel></rss>"));
            opml << "<outline type=\"rss\" text=\"New " << i << "\" xmlUrl=\"" << server.url(path) << "\"/>\n";
        }
        opml << "</body></opml>\n";
    }
    const auto asked = [&server](std::string_view prefix) {
        std::size_t n = 0;
        for (const auto& request : server.requests()) n += request.path().starts_with(prefix);
        return n;
    };
    struct Seen {
        int step = 0;
        int polls = 0;
        int first = 0, second = 0;  // the two imports' dialog steps
        bool told = false;
        std::size_t new_asked_at_end = 0;
        std::size_t new_stored = 0;
    };
    auto seen = std::make_shared<Seen>();
    auto over = std::make_shared<bool>(false);
    const auto progress = [] { return vozidero::library_state_get().refresh_progress.get_untracked(); };
    on_next_launch([=] {
        poll_steps(over, [=] {
            if (++seen->polls > 1500) {
                request_close();
                return false;
            }
            switch (seen->step) {
            case 0:
                if (has_title("Vozidero") && step_ok(dodi_vedavi::Navigate{.route = "subscriptions"})) seen->step = 1;
                return true;
            case 1:
                import_through_the_dialog(seen->first, slow_path);
                if (seen->first == 2) seen->step = 2;
                return true;
            case 2: {
                // The slow feeds' refresh runs, a few of them fetched: the second import.
                const auto now = progress();
                if (seen->second == 0 && (!now || now->done < 2 || now->done + 100 > now->total)) return true;
                import_through_the_dialog(seen->second, new_path.string());
                if (seen->second == 2) seen->step = 3;
                return true;
            }
            case 3: {
                const auto now = progress();
                if (!now) {
                    seen->step = 4;
                    return true;
                }
                if (!seen->told)
                    seen->told = now->total == kSlow + kNew &&
                                 step_ok(dodi_vedavi::AssertText{
                                     .id = "status", .text = fmt::format("Imported {} feeds; refreshing {} of {}\u2026",
                                                                         kNew, now->done, now->total)});
                return true;
            }
            default:
                seen->new_asked_at_end = asked("/new-");
                for (const vozidero::FeedRow& row : vozidero::library_state_get().feed_list.get_untracked())
                    if (row.feed_url.find("/new-") != std::string::npos && !row.has_error && row.unread == 1)
                        ++seen->new_stored;
                request_close();
                return false;
            }
        });
    });
    EXPECT_EQ(vozidero_views::app_main(rivi_dadu::xaml_backend_new()), 0);
    *over = true;
    ASSERT_GE(seen->step, 3) << "the second import was not made while the refresh ran";
    EXPECT_TRUE(seen->told) << "the line did not say the import and the progress of all";
    EXPECT_EQ(seen->new_asked_at_end, kNew) << "the import's feeds were not each fetched once in the refresh";
    EXPECT_EQ(seen->new_stored, kNew);
}

// The Subscriptions page's status line follows an import of 200 feeds, its undo
// during its refresh and its redo, as they go: how far the fetching is while the
// feeds are fetched, that the import was undone, and after the redo how far
// the fetching of the feeds it gave back is, then how it went.
TEST(Window, TheSubscriptionsStatusLineFollowsAnImportItsUndoAndItsRedo)
{
    PrivateHome home;
    constexpr std::size_t kFeeds = 200;
    zezi_platform::http::testing::LoopbackServer server;
    const std::string opml_path = slow_feeds_opml(home, server, static_cast<int>(kFeeds));
    struct Seen {
        int step = 0;
        int polls = 0;
        bool fetching = false, undone = false, refetching = false, refetched = false;
        std::uint64_t refetch_total = 0;
        std::string last;
    };
    auto seen = std::make_shared<Seen>();
    auto over = std::make_shared<bool>(false);
    const auto progress = [] { return vozidero::library_state_get().refresh_progress.get_untracked(); };
    const auto feeds = [] { return vozidero::library_state_get().feed_list.get_untracked().size(); };
    // The line tells the import (made, or made again by the redo) and the
    // progress as it stands now.
    const auto tells_progress = [progress, imported = kFeeds] {
        const auto now = progress();
        return now && step_ok(dodi_vedavi::AssertText{
                          .id = "status", .text = fmt::format("Imported {} feeds; refreshing {} of {}\u2026", imported,
                                                              now->done, now->total)});
    };
    on_next_launch([=] {
        poll_steps(over, [=] {
            if (++seen->polls > 1500) {
                request_close();
                return false;
            }
            switch (seen->step) {
            case 0:
                if (has_title("Vozidero") && step_ok(dodi_vedavi::Navigate{.route = "subscriptions"})) seen->step = 1;
                return true;
            case 1:
                if (step_ok(dodi_vedavi::WaitFor{.id = "opml-import"}) && step_ok(dodi_vedavi::Menu{.key = "menu_import"}))
                    seen->step = 2;
                return true;
            case 2:
                if (step_ok(dodi_vedavi::AssertPresented{}) && step_ok(dodi_vedavi::Respond{.path = opml_path}))
                    seen->step = 3;
                return true;
            case 3: {
                const auto now = progress();
                if (!now || now->done < 5 || !tells_progress()) return true;
                seen->fetching = true;
                if (step_ok(dodi_vedavi::Undo{})) seen->step = 4;
                return true;
            }
            case 4:
                if (feeds() > 0 || progress()) return true;
                seen->undone = step_ok(dodi_vedavi::AssertText{
                    .id = "status", .text = fmt::format("Undid the import of {} feeds", kFeeds)});
                if (!seen->undone && seen->polls < 1000) return true;
                if (step_ok(dodi_vedavi::Redo{})) seen->step = 5;
                return true;
            case 5:
                if (feeds() < kFeeds || !tells_progress()) return true;
                seen->refetching = true;
                seen->refetch_total = progress()->total;
                seen->step = 6;
                return true;
            default:
                if (progress()) return true;
                seen->refetched = step_ok(dodi_vedavi::AssertText{
                    .id = "status", .text = fmt::format("Refreshed 0 of {0} feeds \u2014 {0} failed", seen->refetch_total)});
                if (!seen->refetched && seen->polls < 1400) return true;
                request_close();
                return false;
            }
        });
    });
    EXPECT_EQ(vozidero_views::app_main(rivi_dadu::xaml_backend_new()), 0);
    *over = true;
    EXPECT_TRUE(seen->fetching) << "the line never told the import's fetching, at step " << seen->step;
    EXPECT_TRUE(seen->undone) << "the line did not tell the undo";
    EXPECT_TRUE(seen->refetching) << "the line never told the redo's fetching";
    EXPECT_GT(seen->refetch_total, 0u);
    EXPECT_LT(seen->refetch_total, kFeeds) << "the feeds fetched before the undo are fetched again";
    EXPECT_TRUE(seen->refetched) << "the line did not tell how the redo's fetching went";
}

std::string read_text(const fs::path& path)
{
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

// What the program's own autodrive snapshot showed, and whether the window was titled.
struct ProgramShot {
    std::vector<std::uint8_t> png;
    bool titled = false;
};

// Runs the program until its autodrive snapshot (taken 800 ms after launch) is on
// disk, then ends it. Fails the test when the program ends first or no snapshot
// comes within a minute.
std::optional<ProgramShot> program_snapshot(const PrivateHome& home)
{
    const fs::path shot = home.dir.path() / "shot.png";
    const fs::path err = home.dir.path() / "stderr.txt";
    const pid_t pid = start_program({{"ZEZI_AUTODRIVE", "shot:" + shot.string()}, {"ZEZI_LOG", "warn"}}, err);
    if (pid <= 0) {
        ADD_FAILURE() << "could not start the program";
        return std::nullopt;
    }
    std::optional<ProgramShot> seen;
    for (int i = 0; i < 600 && !seen; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            ADD_FAILURE() << "the program ended early: " << read_text(err);
            return std::nullopt;
        }
        if (std::vector<std::uint8_t> png = read_bytes(shot); png_size(png)) seen = ProgramShot{std::move(png), false};
    }
    if (seen) seen->titled = has_title("Vozidero");
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!seen) ADD_FAILURE() << "no snapshot: " << read_text(err);
    return seen;
}

TEST(Program, OpensTheWindowAndItsAutodriveSnapshotShowsIt)
{
    PrivateHome home;
    const std::optional<ProgramShot> shot = program_snapshot(home);
    ASSERT_TRUE(shot);
    const auto size = png_size(shot->png);
    EXPECT_TRUE(shot->titled);
    EXPECT_GE(size->first, 720u);
    EXPECT_GE(size->second, 480u);
    std::ofstream(artefact("program.png"), std::ios::binary)
        .write(reinterpret_cast<const char*>(shot->png.data()), static_cast<std::streamsize>(shot->png.size()));
}

// The smart feeds' icons are vector pictures shipped beside the executable; each
// is drawn in its item's colour at the left edge of the sidebar.
TEST(Program, ItsSidebarShowsEachSmartFeedIconInItsColour)
{
    PrivateHome home;
    const std::optional<ProgramShot> shot = program_snapshot(home);
    ASSERT_TRUE(shot);
    const fs::path file = home.dir.path() / "sidebar.png";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(shot->png.data()), static_cast<std::streamsize>(shot->png.size()));
    cairo_surface_t* image = cairo_image_surface_create_from_png(file.c_str());
    ASSERT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS);
    const int width = cairo_image_surface_get_width(image), height = cairo_image_surface_get_height(image);
    const int stride = cairo_image_surface_get_stride(image);
    const unsigned char* data = cairo_image_surface_get_data(image);
    // Pixels of the colour (within a small margin for blending) in the sidebar's icon column.
    auto count = [&](int red, int green, int blue) {
        int found = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < std::min(width, 60); ++x) {
                std::uint32_t pixel;
                std::memcpy(&pixel, data + y * stride + x * 4, 4);
                const int r = (pixel >> 16) & 0xff, g = (pixel >> 8) & 0xff, b = pixel & 0xff;
                if (std::abs(r - red) <= 8 && std::abs(g - green) <= 8 && std::abs(b - blue) <= 8) ++found;
            }
        return found;
    };
    struct Icon {
        const char* item;
        int red, green, blue;
    };
    for (const Icon& icon : {Icon{"Today", 255, 159, 10}, Icon{"All Unread", 10, 132, 255},
                             Icon{"Starred", 232, 148, 10}, Icon{"All Articles", 94, 92, 230}}) {
        SCOPED_TRACE(icon.item);
        // A 16 by 16 icon has well over a dozen pixels of its full colour.
        EXPECT_GE(count(icon.red, icon.green, icon.blue), 12);
    }
    cairo_surface_destroy(image);
}

TEST(Program, WithoutADisplayItSaysSoInOneLineAndFails)
{
    PrivateHome home;
    const fs::path err = home.dir.path() / "stderr.txt";
    const pid_t pid = start_program({{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}}, err);
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_text(err), "vozidero: no display could be opened (neither DISPLAY nor WAYLAND_DISPLAY is set)\n");
}

}  // namespace

