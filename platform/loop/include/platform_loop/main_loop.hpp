#pragma once
// The UI thread's loop on a GLib main context.
//
//   zezi_platform::MainLoop loop;                       // the default main context
//   zezi::install_ui_hooks([&loop](zezi::LoopTask t) { loop.post(std::move(t)); });
//   loop.run();                                         // until quit()
//
// `post` may be called from any thread. It only queues: the task runs on the
// thread that runs the context, in a later iteration, in the order posted across
// all threads, each exactly once, never inside `post`. One task runs per
// dispatch, so native events interleave with a long queue. Tasks are `noexcept`:
// nothing unwinds into GLib; callers wrap their work in their containment first.

#include <functional>
#include <memory>

typedef struct _GMainContext GMainContext;

namespace zezi_platform {

using LoopTask = std::move_only_function<void() noexcept>;

class MainLoop {
public:
    // Runs on `context` (a reference is taken), or on the global default context.
    explicit MainLoop(GMainContext* context = nullptr);
    // Tasks still queued are released unrun.
    ~MainLoop();
    MainLoop(const MainLoop&) = delete;
    MainLoop& operator=(const MainLoop&) = delete;

    void post(LoopTask task);

    // Runs the context on the calling thread until `quit` (callable from any thread).
    void run();
    void quit();

    GMainContext* context() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

}  // namespace zezi_platform
