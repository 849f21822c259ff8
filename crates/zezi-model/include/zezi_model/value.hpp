#pragma once
// Shared type-erased values: immutable snapshots of a field or of a whole row that
// travel in change records and come back to a table on undo and redo. Each carries
// the exact type identity of what it holds; readers accept only that type.

#include <any>
#include <memory>
#include <typeinfo>
#include <utility>

namespace zezi_model {

class SharedValue {
public:
    SharedValue() = default;

    template <class T>
    static SharedValue of(T value)
    {
        SharedValue v;
        v.m_cell = std::make_shared<const std::any>(std::in_place_type<T>, std::move(value));
        return v;
    }

    explicit operator bool() const { return m_cell != nullptr; }
    // The held value's type; `typeid(void)` when empty.
    const std::type_info& type() const { return m_cell ? m_cell->type() : typeid(void); }
    template <class T>
    bool holds() const { return m_cell && m_cell->type() == typeid(T); }
    // The value when it is exactly a `T`, else null.
    template <class T>
    const T* get() const { return m_cell ? std::any_cast<T>(m_cell.get()) : nullptr; }
    long use_count() const { return m_cell.use_count(); }
    // Both hold the very same captured value (or both are empty).
    bool shares(const SharedValue& other) const { return m_cell == other.m_cell; }

private:
    std::shared_ptr<const std::any> m_cell;
};

}  // namespace zezi_model
