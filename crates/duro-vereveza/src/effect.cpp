/*
 * Links effects to the signals they read, queues effects whose sources changed and drains that
 * queue. While a body runs, its key sits on the observer stack, so `track_read` records each edge
 * in both nodes; `mark_subscribers` follows those edges to fill `pending_effects`, and
 * `drain_turn` empties that list in sorted waves before it calls the turn-end callbacks. Old edges
 * are dropped before a re-run, so an effect depends on what its latest run read. Runtime borrows
 * close before a body, cleanup or hook is called, because those may borrow again.
 */
#include "duro_vereveza/effect.hpp"

#include <algorithm>
#include <tuple>
#include <unordered_map>

#include "duro_vereveza/runtime.hpp"
#include "internal.hpp"
#include "zezi_base/log.hpp"
#include "zezi_base/panic.hpp"

namespace duro_vereveza {

namespace detail {

void track_read(Runtime& rt, ReactiveKey key)
{
    if (rt.observer_stack.empty()) return;
    const ReactiveKey observer = rt.observer_stack.back();
    if (observer.version == 0 || observer == key) return;
    ReactiveNode* obs = rt.nodes.get(observer);
    ReactiveNode* node = rt.nodes.get(key);
    if (!obs || !node) return;
    // One edge per pair, however often the body reads the signal. `node_clear_sources` relies on
    // this. The search is linear in the distinct sources of the observer.
    if (std::find(obs->sources.begin(), obs->sources.end(), key) != obs->sources.end()) return;
    obs->sources.push_back(key);
    // Each side stores the position of its entry in the other's list. With 2 sources and 5
    // subscribers beforehand, `source_slots` gets 5 and `subscriber_slots` gets 2, which is 3 - 1
    // because `sources` has already grown.
    obs->source_slots.push_back(static_cast<std::uint32_t>(node->subscribers.size()));
    node->subscribers.push_back(observer);
    node->subscriber_slots.push_back(static_cast<std::uint32_t>(obs->sources.size() - 1));
}

// Removes by moving the last entry into the gap, so subscriber order is not kept. Removing slot 0
// of [A, B, C] leaves [C, B], and C's back-index is changed from 2 to 0. `slot` must name an
// existing entry. The observer's own lists are left to the caller.
void unlink_subscriber_at(Runtime& rt, ReactiveNode& source, std::uint32_t slot)
{
    const std::size_t last = source.subscribers.size() - 1;
    if (slot != last) {
        source.subscribers[slot] = source.subscribers[last];
        source.subscriber_slots[slot] = source.subscriber_slots[last];
        if (ReactiveNode* moved = rt.nodes.get(source.subscribers[slot]))
            moved->source_slots[source.subscriber_slots[slot]] = slot;
    }
    source.subscribers.pop_back();
    source.subscriber_slots.pop_back();
}

// The mirror of `unlink_subscriber_at`: it shrinks the observer's lists and repairs the back-index
// held by the source that moved. The entry in the removed source's `subscribers` is not touched
// here.
void unlink_source_at(Runtime& rt, ReactiveNode& observer, std::uint32_t slot)
{
    const std::size_t last = observer.sources.size() - 1;
    if (slot != last) {
        observer.sources[slot] = observer.sources[last];
        observer.source_slots[slot] = observer.source_slots[last];
        if (ReactiveNode* moved = rt.nodes.get(observer.sources[slot]))
            moved->subscriber_slots[observer.source_slots[slot]] = slot;
    }
    observer.sources.pop_back();
    observer.source_slots.pop_back();
}

void mark_subscribers(Runtime& rt, ReactiveKey key)
{
    ReactiveNode* node = rt.nodes.get(key);
    if (!node) return;
    for (auto it = node->subscribers.rbegin(); it != node->subscribers.rend(); ++it) {
        ReactiveNode* sub = rt.nodes.get(*it);
        // A dirty subscriber has been marked by an earlier write, so several writes before a drain
        // lead to one queue entry.
        if (!sub || sub->state == NodeState::Dirty) continue;
        sub->state = NodeState::Dirty;
        if (sub->kind == NodeKind::Effect && !sub->queued) {
            sub->queued = true;
            rt.pending_effects.push_back(*it);
        }
    }
}

// Detaches the node from its sources and hands its cleanups to the caller, which must run them
// after releasing the borrow.
std::vector<Cleanup> node_clear_sources(Runtime& rt, ReactiveKey key)
{
    ReactiveNode* node = rt.nodes.get(key);
    if (!node) return {};
    std::vector<Cleanup> cleanups = std::move(node->cleanups);
    node->cleanups.clear();
    // Since a source lists this node once, the entry moved by each unlink belongs to another
    // observer, and the slots still to be visited here stay correct.
    for (std::size_t i = 0; i < node->sources.size(); ++i)
        if (ReactiveNode* s = rt.nodes.get(node->sources[i])) unlink_subscriber_at(rt, *s, node->source_slots[i]);
    node->sources.clear();
    node->source_slots.clear();
    return cleanups;
}

// Answers the scheduler for the first write only; later ones get null until the drain resets
// `drain_scheduled`. Inside a batch or a drain no hook is needed, as `batch_leave` reports the
// waiting work or the running loop picks it up. Call the hook after the borrow ends.
Hook schedule_after_write(Runtime& rt)
{
    if (rt.batch_depth != 0 || rt.draining || rt.drain_scheduled) return nullptr;
    rt.drain_scheduled = true;
    return rt.drain_scheduler;
}

void batch_enter()
{
    ++runtime_tls().borrow_mut()->batch_depth;
}

bool batch_leave()
{
    auto rt = runtime_tls().borrow_mut();
    if (rt->batch_depth > 0) --rt->batch_depth;
    // True only when the outermost batch has ended with work waiting: depth 2 to 1 answers false,
    // 1 to 0 may answer true.
    return rt->batch_depth == 0 && !rt->draining && (!rt->pending_effects.empty() || rt->turn_end_wanted);
}

}  // namespace detail

namespace {

void observer_push(ReactiveKey key)
{
    runtime_tls().borrow_mut()->observer_stack.push_back(key);
}

// Pops the frame it pushed, also when the body unwinds.
struct ObserverFrame {
    explicit ObserverFrame(ReactiveKey key) { observer_push(key); }
    ~ObserverFrame()
    {
        // The stack can already be empty here if `runtime_reset_after_panic` ran in between.
        if (auto rt = runtime_tls().try_borrow_mut(); rt && !(*rt)->observer_stack.empty())
            (*rt)->observer_stack.pop_back();
    }
    ObserverFrame(const ObserverFrame&) = delete;
    ObserverFrame& operator=(const ObserverFrame&) = delete;
};

void run_cleanups(std::vector<Cleanup>& cleanups)
{
    for (Cleanup& cleanup : cleanups) {
        // Moving the closure out destroys its captures right after its call, before the next
        // cleanup starts.
        Cleanup f = std::move(cleanup);
        f();
    }
}

// Version 3, index 7 packs to 0x300000007. A reused slot has another version and so its own run
// count.
std::uint64_t pack(ReactiveKey key) { return (std::uint64_t{key.version} << 32) | key.index; }

// One wave in drain order: (priority, depth, seq) ascending, gone nodes last.
void order_wave(std::vector<ReactiveKey>& wave)
{
    struct Item {
        bool gone;
        std::uint8_t priority;
        std::uint32_t depth;
        std::uint64_t seq;
        ReactiveKey key;
    };
    std::vector<Item> items;
    items.reserve(wave.size());
    {
        auto rt = runtime_tls().borrow();
        for (const ReactiveKey key : wave) {
            if (const ReactiveNode* node = rt->nodes.get(key))
                items.push_back({false, node->priority, node->depth, node->seq, key});
            else
                items.push_back({true, 0, 0, 0, key});
        }
    }
    // Priority outranks depth: (0, 4, 9) runs before (1, 0, 2). Only nodes equal in both are
    // ordered by `seq`.
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        return std::tie(a.gone, a.priority, a.depth, a.seq) < std::tie(b.gone, b.priority, b.depth, b.seq);
    });
    for (std::size_t i = 0; i < items.size(); ++i) wave[i] = items[i].key;
}

// Re-runs one queued effect when it is still alive and dirty.
void run_queued(ReactiveKey key)
{
    EffectFn body;
    std::vector<Cleanup> cleanups;
    {
        auto rt = runtime_tls().borrow_mut();
        ReactiveNode* node = rt->nodes.get(key);
        // Checked again although `order_wave` looked, since an earlier effect of the wave may have
        // disposed this one.
        if (!node) return;
        node->queued = false;
        if (node->state == NodeState::Clean || !node->effect_fn) return;
        // The shared copy keeps the closure alive should a cleanup or the body dispose the node.
        body = node->effect_fn;
        cleanups = detail::node_clear_sources(*rt, key);
        // Clean and unqueued before the body starts, so a body that writes a signal it has read is
        // queued again for a later wave.
        rt->nodes.get(key)->state = NodeState::Clean;
    }
    // Runs before the frame is pushed, so reads made by cleanups do not subscribe this effect.
    run_cleanups(cleanups);
    ObserverFrame frame(key);
    (*body)();
}

// The 101st and later appearances of an effect in one round are skipped.
void skip_capped(ReactiveKey key, bool first_skip)
{
    std::optional<std::source_location> warn_at;
    {
        auto rt = runtime_tls().borrow_mut();
        ReactiveNode* node = rt->nodes.get(key);
        if (!node) return;
        if (first_skip) warn_at = node->created_at;
        // The edges stay in place, which lets a later write mark and queue the effect again.
        node->state = NodeState::Clean;
        node->queued = false;
    }
    if (warn_at)
        ZEZI_WARN("zezi_reactive",
                  "duro-vereveza: effect created at {} exceeded the re-run cap; skipping it for the rest of this "
                  "drain (the next source write re-arms it)",
                  zezi::format_location(*warn_at));
}

}  // namespace

// Runs the body once, synchronously, before returning the key; only re-runs go through the queue.
// The local `fn` keeps the closure alive if the body disposes its own node.
ReactiveKey effect_new(std::function<void()> body, std::uint8_t priority, std::source_location loc)
{
    if (priority > 1) zezi::panic("duro-vereveza: effect priority class must be 0 or 1");
    ReactiveKey key;
    EffectFn fn = std::make_shared<const std::function<void()>>(std::move(body));
    {
        auto rt = runtime_tls().borrow_mut();
        key = node_insert(*rt, NodeKind::Effect, rt->current_owner, loc);
        ReactiveNode* node = rt->nodes.get(key);
        node->effect_fn = fn;
        node->priority = priority;
    }
    ObserverFrame frame(key);
    (*fn)();
    return key;
}

void drain_turn()
{
    {
        auto rt = runtime_tls().borrow_mut();
        // A nested call returns at once; the outer loop takes whatever was queued.
        if (rt->draining) return;
        rt->draining = true;
    }
    for (std::uint32_t round = 0;; ++round) {
        std::unordered_map<std::uint64_t, std::uint32_t> runs;
        for (;;) {
            std::vector<ReactiveKey> wave;
            // Swapping leaves the list empty, so effects queued during this wave form the next
            // one.
            wave.swap(runtime_tls().borrow_mut()->pending_effects);
            if (wave.empty()) break;
            order_wave(wave);
            for (const ReactiveKey key : wave) {
                const std::uint32_t count = ++runs[pack(key)];
                if (count > kEffectRerunCap) {
                    skip_capped(key, count == kEffectRerunCap + 1);
                    continue;
                }
                run_queued(key);
            }
        }
        std::vector<Hook> callbacks;
        {
            auto rt = runtime_tls().borrow_mut();
            // The flags fall before the callbacks run, so a write or `request_turn_end` made by a
            // callback can schedule a new drain. The list is copied because a callback may
            // register another.
            rt->draining = false;
            rt->drain_scheduled = false;
            rt->turn_end_wanted = false;
            callbacks = rt->turn_end_callbacks;
        }
        for (const Hook& callback : callbacks) (*callback)();
        {
            auto rt = runtime_tls().borrow_mut();
            if (rt->pending_effects.empty()) return;
            // Leaves with `draining` false and the remaining effects still in `pending_effects`
            // for a later drain.
            if (round + 1 == kDrainRoundLimit) break;
            rt->draining = true;
        }
    }
    ZEZI_WARN("zezi_reactive",
              "duro-vereveza: turn-end callbacks still scheduling work after {} rounds; deferring the rest to the "
              "next turn",
              kDrainRoundLimit);
}

void on_turn_end(std::function<void()> callback)
{
    auto hook = std::make_shared<const std::function<void()>>(std::move(callback));
    runtime_tls().borrow_mut()->turn_end_callbacks.push_back(std::move(hook));
}

void request_turn_end()
{
    Hook hook;
    {
        auto rt = runtime_tls().borrow_mut();
        rt->turn_end_wanted = true;
        // Null inside a batch or drain; the flag set above then makes `batch_leave` answer true
        // even with no effect queued.
        hook = detail::schedule_after_write(*rt);
    }
    if (hook) (*hook)();
}

void runtime_reset_after_panic()
{
    auto rt = runtime_tls().borrow_mut();
    // Left set, `draining` would make every `drain_turn` return at once, and a leftover
    // `batch_depth` would keep writes from scheduling one. Nodes, owners, edges and hooks are
    // kept.
    rt->draining = false;
    rt->drain_scheduled = false;
    rt->turn_end_wanted = false;
    rt->batch_depth = 0;
    rt->pending_effects.clear();
    rt->observer_stack.clear();
    rt->current_owner = rt->root_owner;
    // The interrupted drain may have left effects marked queued or dirty that are
    // on no list any more; such marks would stop every later write from queueing
    // them. Clear them, so the next write to a source runs them again.
    rt->nodes.for_each([](ReactiveNode& node) {
        node.queued = false;
        node.state = NodeState::Clean;
    });
}

}  // namespace duro_vereveza
