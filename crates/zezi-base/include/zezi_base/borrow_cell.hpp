#pragma once
// A cell checked against re-entrant use, for per-thread records. Many readers or
// one writer at a time; a conflicting borrow is a programming error (`Panic`).
// Guards are move-only and release their borrow when destroyed, also during
// unwinding, so a contained failure never leaves a cell stuck.

#include <cstdint>
#include <optional>
#include <utility>

#include "zezi_base/panic.hpp"

namespace zezi {

template <class T>
class BorrowCell {
public:
    template <class... Args>
    explicit BorrowCell(Args&&... args) : m_value(std::forward<Args>(args)...) {}
    BorrowCell(const BorrowCell&) = delete;
    BorrowCell& operator=(const BorrowCell&) = delete;

    class Ref {
    public:
        Ref(Ref&& other) noexcept : m_cell(std::exchange(other.m_cell, nullptr)) {}
        Ref& operator=(Ref&&) = delete;
        ~Ref() { if (m_cell) --m_cell->m_readers; }
        const T& operator*() const { return m_cell->m_value; }
        const T* operator->() const { return &m_cell->m_value; }
    private:
        friend class BorrowCell;
        explicit Ref(const BorrowCell* cell) : m_cell(cell) { ++m_cell->m_readers; }
        const BorrowCell* m_cell;
    };

    class RefMut {
    public:
        RefMut(RefMut&& other) noexcept : m_cell(std::exchange(other.m_cell, nullptr)) {}
        RefMut& operator=(RefMut&&) = delete;
        ~RefMut() { if (m_cell) m_cell->m_writer = false; }
        T& operator*() const { return m_cell->m_value; }
        T* operator->() const { return &m_cell->m_value; }
    private:
        friend class BorrowCell;
        explicit RefMut(BorrowCell* cell) : m_cell(cell) { m_cell->m_writer = true; }
        BorrowCell* m_cell;
    };

    [[nodiscard]] Ref borrow() const
    {
        if (m_writer) panic("already mutably borrowed");
        return Ref(this);
    }
    [[nodiscard]] RefMut borrow_mut()
    {
        if (m_writer || m_readers > 0) panic("already borrowed");
        return RefMut(this);
    }
    [[nodiscard]] std::optional<Ref> try_borrow() const
    {
        if (m_writer) return std::nullopt;
        return Ref(this);
    }
    [[nodiscard]] std::optional<RefMut> try_borrow_mut()
    {
        if (m_writer || m_readers > 0) return std::nullopt;
        return RefMut(this);
    }
    bool is_borrowed() const { return m_writer || m_readers > 0; }
    bool is_borrowed_mut() const { return m_writer; }

private:
    T m_value;
    mutable std::uint32_t m_readers = 0;
    bool m_writer = false;
};

}  // namespace zezi
