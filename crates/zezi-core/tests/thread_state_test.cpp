/*
 * Pins down when per-thread records are created and destroyed. The test types write a line to a
 * shared log at these moments; a test touches slots on a fresh thread and compares the log once
 * that thread has ended. Teardown runs newest first, takes in records created while it is under
 * way, and aborts the process if a record's destructor fails. The last test checks the order in
 * which the parts of the UI thread's state let go of the closures they hold.
 */
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "duro_vereveza/duro_vereveza.hpp"
#include "zezi_base_testing/fresh_thread.hpp"
#include "zezi_core/executor.hpp"
#include "zezi_core/lib.hpp"
#include "zezi_core/lifecycle.hpp"
#include "zezi_core/menu.hpp"
#include "zezi_core/nav.hpp"
#include "zezi_core/theme.hpp"
#include "zezi_core/thread_state.hpp"
#include "zezi_core/toolbar.hpp"
#include "zezi_core/windows.hpp"

namespace zezi {
namespace {

using testing::on_fresh_thread;

// Guards g_log, which destructors append to on the ending thread while the test's own thread
// empties it.
std::mutex g_log_mutex;
std::vector<std::string> g_log;

void note(const std::string& event)
{
    std::lock_guard lock(g_log_mutex);
    g_log.push_back(event);
}

// Returns the log and leaves it empty under one lock. Tests also call it first and ignore the
// result, which discards lines left by earlier tests.
std::vector<std::string> take_log()
{
    std::lock_guard lock(g_log_mutex);
    return std::exchange(g_log, {});
}

// The letter makes each instantiation a distinct type, so A, B and C occupy separate slots and
// name themselves in the log.
template <char Name>
struct Record {
    int uses = 0;
    // Keeps a closure alive until the record is destroyed, so a test can show that teardown
    // releases it without calling it.
    std::function<void()> stored_callback;
    Record() { note(std::string("create ") + Name); }
    ~Record() { note(std::string("destroy ") + Name); }
};
using A = Record<'A'>;
using B = Record<'B'>;
using C = Record<'C'>;

TEST(ThreadSlot, RecordsAreDestroyedNewestFirst)
{
    take_log();
    on_fresh_thread([] {
        ThreadSlot<A>::get();
        ThreadSlot<B>::get();
        ThreadSlot<C>::get();
        // A already exists, so this access adds no second "create A" line and does not move A to
        // the newest place in the order.
        ThreadSlot<A>::get();
    });
    EXPECT_EQ(take_log(), (std::vector<std::string>{"create A", "create B", "create C", "destroy C", "destroy B",
                                                    "destroy A"}));
}

TEST(ThreadSlot, TwoAccessorsCreateTheRecordOnceAndEachThreadGetsItsOwn)
{
    take_log();
    on_fresh_thread([] {
        EXPECT_EQ(ThreadSlot<A>::state(), SlotState::NotCreated);
        ThreadSlot<A>::get().uses++;
        // Both accessors must reach the same record: one increment through each gives the 2
        // expected next.
        ThreadSlot<A>::get_or_create()->uses++;
        EXPECT_EQ(ThreadSlot<A>::get().uses, 2);
        EXPECT_EQ(ThreadSlot<A>::state(), SlotState::Alive);
        // The inner thread sees 0 although the outer record holds 2. Its record lives and dies
        // within the outer one's life, so the log shows two creations followed by two
        // destructions.
        on_fresh_thread([] { EXPECT_EQ(ThreadSlot<A>::get().uses, 0); });
    });
    EXPECT_EQ(take_log(), (std::vector<std::string>{"create A", "create A", "destroy A", "destroy A"}));
}

TEST(ThreadSlot, TheReactiveRuntimeIsTornDownInCreationOrderWithTheOtherRecords)
{
    take_log();
    bool callback_ran = false;
    on_fresh_thread([&] {
        ThreadSlot<A>::get();
        // The runtime writes no log lines itself, so an object stored in its context marks the
        // moment it lets go of its contents.
        struct RuntimeProbe {
            ~RuntimeProbe() { note("destroy runtime"); }
        };
        // This first use of the runtime falls between creating A and B, which is why it is torn
        // down after B and before A.
        duro_vereveza::context_provide(std::make_shared<RuntimeProbe>());
        // The cleanup, the drain scheduler and the closure stored in B would all set the same
        // flag, so one check at the end proves that teardown called none of them.
        duro_vereveza::on_cleanup([&] { callback_ran = true; });
        duro_vereveza::set_drain_scheduler([&] { callback_ran = true; });
        ThreadSlot<B>::get().stored_callback = [&] { callback_ran = true; };
    });
    EXPECT_EQ(take_log(), (std::vector<std::string>{"create A", "create B", "destroy B", "destroy runtime",
                                                    "destroy A"}));
    EXPECT_FALSE(callback_ran);
}

// Touches C from B's destructor: C is created during teardown and destroyed in
// the same pass.
struct LateCreator {
    ~LateCreator()
    {
        // C is created before the note is written, so "create C" comes first in the log. C is then
        // the newest record and goes before the older A.
        ThreadSlot<C>::get();
        note("destroy late creator");
    }
};

TEST(ThreadSlot, ARecordCreatedDuringTeardownIsDestroyedInTheSamePass)
{
    take_log();
    on_fresh_thread([] {
        ThreadSlot<A>::get();
        ThreadSlot<LateCreator>::get();
    });
    EXPECT_EQ(take_log(), (std::vector<std::string>{"create A", "create C", "destroy late creator", "destroy C",
                                                    "destroy A"}));
}

// Uses A from a destructor that runs after A's.
struct UseAfterDestruction {
    bool* panicked;
    bool* got_none;
    // A destroyed record is reported in two ways: get_or_create returns null, which a caller can
    // test for, while get panics.
    ~UseAfterDestruction()
    {
        *got_none = ThreadSlot<A>::get_or_create() == nullptr;
        try {
            ThreadSlot<A>::get();
        } catch (const Panic&) {
            *panicked = true;
        }
    }
};

TEST(ThreadSlot, UsingARecordAfterItsDestructionIsAProgrammingError)
{
    bool panicked = false, got_none = false;
    on_fresh_thread([&] {
        // The probe writes through pointers to the test's locals, which works because the fresh
        // thread has finished its teardown before on_fresh_thread returns.
        thread_local UseAfterDestruction probe{&panicked, &got_none};  // older than A: destroyed after it
        (void)probe;
        ThreadSlot<A>::get();
    });
    take_log();
    EXPECT_TRUE(got_none);
    EXPECT_TRUE(panicked);
}

struct FailsOnDestruction {
    // Destructors are noexcept by default, and throwing from one would terminate at once. With
    // noexcept(false) the panic can reach the slot's own code, which reports the text matched
    // below.
    ~FailsOnDestruction() noexcept(false) { panic("record teardown failed"); }
};

TEST(ThreadSlotDeathTest, AFailureWhileDestroyingARecordAbortsTheProcess)
{
    // The statement under test starts a thread, and the threadsafe style re-executes the test
    // binary for the child instead of carrying on from a plain fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The join makes the child wait until the thread's records are being destroyed; without it the
    // failure might not happen before the statement ends.
    EXPECT_DEATH(std::thread([] { ThreadSlot<FailsOnDestruction>::get(); }).join(),
                 "fatal runtime error: a per-thread record failed while being destroyed: record teardown failed");
}

// Notes its release; the closures each part of the UI thread's state stores hold one.
struct Marker {
    explicit Marker(std::string n) : name(std::move(n)) {}
    ~Marker() { note("release " + name); }
    std::string name;
};

// Shared ownership keeps the closures copyable, as std::function requires, and the release is
// noted once, when the last copy is gone.
std::shared_ptr<Marker> marker(std::string name) { return std::make_shared<Marker>(std::move(name)); }

// The poll function has no result and ignores its waker, so the task stays suspended and its frame
// holds the marker until the task itself is destroyed.
Async<void> wait_forever(std::shared_ptr<Marker> held)
{
    co_await poll_fn([](const TaskWaker&) -> std::optional<int> { return std::nullopt; });
    (void)held;
}

// Filled in the reverse of the teardown order, so creation order cannot explain it.
TEST(ThreadContext, PartsAreReleasedInTheirOrderWithoutRunningAnything)
{
    take_log();
    on_fresh_thread([] {
        window_content_store(content_builder([m = marker("windows")](NodeKey) {}));
        set_event_observer([m = marker("event observer")](std::uint64_t, const NativeEventKind&) {});
        (void)toolbar_action_register(toolbar_action([m = marker("toolbar")](const ToolbarValue&) {}));
        install_edit_hook(std::make_shared<const std::function<void(std::uint8_t)>>(
            [m = marker("edit hook")](std::uint8_t) {}));
        install_undo_hook(std::make_shared<const UndoHistory>(UndoHistory{
            [m = marker("undo hook")] {}, [] {}, duro_vereveza::signal_new(false), duro_vereveza::signal_new(false),
            duro_vereveza::signal_new(std::string()), duro_vereveza::signal_new(std::string())}));
        (void)task_spawn(wait_forever(marker("task")));
        nav_set_route_observer([m = marker("navigation")](const std::string&, const std::optional<std::string>&) {});
        (void)menu_registry_insert(menu_handler([m = marker("menu")] {}));
        on_lifecycle(LifecyclePhase::WillTerminate, lifecycle_handler([m = marker("lifecycle")] {}));
    });
    // The log holds release lines alone and one per part, so a part that kept its closure alive
    // past the thread's end would show up as a missing entry.
    EXPECT_EQ(take_log(), (std::vector<std::string>{"release lifecycle", "release menu", "release navigation",
                                                    "release task", "release undo hook", "release edit hook",
                                                    "release toolbar", "release event observer", "release windows"}));
}

}  // namespace
}  // namespace zezi
