#pragma once
// Locks that remember a failure. When a guard is released while an exception
// unwinds through it, the lock is marked poisoned: the data it guards may be half
// changed. Every later acquire stops the program with the lock's message (for
// example "store poisoned").

#include <exception>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>

#include "zezi_base/panic.hpp"

namespace zezi {

namespace detail {
// Marks `poisoned` when destroyed by unwinding that began after it was made.
class PoisonOnUnwind {
public:
    explicit PoisonOnUnwind(bool& poisoned) : m_poisoned(&poisoned), m_exceptions(std::uncaught_exceptions()) {}
    PoisonOnUnwind(PoisonOnUnwind&& other) noexcept
        : m_poisoned(std::exchange(other.m_poisoned, nullptr)), m_exceptions(other.m_exceptions) {}
    ~PoisonOnUnwind()
    {
        if (m_poisoned && std::uncaught_exceptions() > m_exceptions) *m_poisoned = true;
    }
private:
    bool* m_poisoned;
    int m_exceptions;
};
}  // namespace detail

// Exclusive lock around a value.
template <class T>
class PoisonMutex {
public:
    template <class... Args>
    explicit PoisonMutex(std::string poison_message, Args&&... args)
        : m_message(std::move(poison_message)), m_value(std::forward<Args>(args)...) {}

    class Guard {
    public:
        T& operator*() const { return *m_value; }
        T* operator->() const { return m_value; }
    private:
        friend class PoisonMutex;
        Guard(std::unique_lock<std::mutex> lock, bool& poisoned, T& value)
            : m_lock(std::move(lock)), m_poison(poisoned), m_value(&value) {}
        std::unique_lock<std::mutex> m_lock;   // released after m_poison has looked
        detail::PoisonOnUnwind m_poison;
        T* m_value;
    };

    [[nodiscard]] Guard lock()
    {
        std::unique_lock lock(m_mutex);
        if (m_poisoned) panic(m_message);
        return Guard(std::move(lock), m_poisoned, m_value);
    }
    bool is_poisoned() const { std::lock_guard lock(m_mutex); return m_poisoned; }

private:
    std::string m_message;
    mutable std::mutex m_mutex;
    bool m_poisoned = false;
    T m_value;
};

// Reader/writer lock around a value. Only a writer's unwinding poisons it.
template <class T>
class PoisonRwLock {
public:
    template <class... Args>
    explicit PoisonRwLock(std::string poison_message, Args&&... args)
        : m_message(std::move(poison_message)), m_value(std::forward<Args>(args)...) {}

    class ReadGuard {
    public:
        const T& operator*() const { return *m_value; }
        const T* operator->() const { return m_value; }
    private:
        friend class PoisonRwLock;
        ReadGuard(std::shared_lock<std::shared_mutex> lock, const T& value) : m_lock(std::move(lock)), m_value(&value) {}
        std::shared_lock<std::shared_mutex> m_lock;
        const T* m_value;
    };

    class WriteGuard {
    public:
        T& operator*() const { return *m_value; }
        T* operator->() const { return m_value; }
    private:
        friend class PoisonRwLock;
        WriteGuard(std::unique_lock<std::shared_mutex> lock, bool& poisoned, T& value)
            : m_lock(std::move(lock)), m_poison(poisoned), m_value(&value) {}
        std::unique_lock<std::shared_mutex> m_lock;
        detail::PoisonOnUnwind m_poison;
        T* m_value;
    };

    [[nodiscard]] ReadGuard read() const
    {
        std::shared_lock lock(m_mutex);
        if (m_poisoned) panic(m_message);
        return ReadGuard(std::move(lock), m_value);
    }
    [[nodiscard]] WriteGuard write()
    {
        std::unique_lock lock(m_mutex);
        if (m_poisoned) panic(m_message);
        return WriteGuard(std::move(lock), m_poisoned, m_value);
    }

private:
    std::string m_message;
    mutable std::shared_mutex m_mutex;
    bool m_poisoned = false;
    T m_value;
};

}  // namespace zezi
