#pragma once
// Per-thread records: created the first time a thread touches them, destroyed
// when the thread ends, newest first.
//
//   struct ImageState { ... };                    // its default value is its initial value
//   ImageState& images() { return zezi::ThreadSlot<ImageState>::get(); }
//
// Each slot has a state (not created, alive, destroyed). Its destructor is
// registered on the thread's exit list when the record is created; the C++ runtime
// runs that list newest first, records created while it runs included, and the
// reactive runtime's record rides on the same list. Teardown runs no callback:
// a record's destructor must only release what it holds. Using a record during or
// after its destruction stops the program; a failure while destroying one aborts.

#include <cstdint>
#include <new>
#include <string_view>
#include <typeinfo>

namespace zezi {

enum class SlotState : std::uint8_t { NotCreated = 0, Alive = 1, Destroyed = 2 };

namespace detail {
[[noreturn]] void thread_slot_destroyed(std::string_view type_name);
[[noreturn]] void thread_slot_teardown_failed();
}  // namespace detail

// `Tag` tells apart two slots of one type.
template <class T, class Tag = T>
class ThreadSlot {
public:
    // The alive record, created on first use; none once it was destroyed.
    static T* get_or_create()
    {
        if (t_state == SlotState::Destroyed) return nullptr;
        thread_local Holder holder;
        return holder.value;
    }

    // The record; a programming error once it was destroyed.
    static T& get()
    {
        T* record = get_or_create();
        if (!record) detail::thread_slot_destroyed(typeid(T).name());
        return *record;
    }

    static SlotState state() { return t_state; }

private:
    struct Holder {
        alignas(T) unsigned char storage[sizeof(T)];
        T* value;
        Holder() : value(::new (static_cast<void*>(storage)) T())
        {
            t_state = SlotState::Alive;
        }
        ~Holder()
        {
            t_state = SlotState::Destroyed;
            try {
                value->~T();
            } catch (...) {
                detail::thread_slot_teardown_failed();
            }
        }
    };
    static inline thread_local SlotState t_state = SlotState::NotCreated;
};

}  // namespace zezi
