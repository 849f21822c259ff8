#pragma once
// A compact sequence of change records, as the undo history keeps them.
//
// A bulk edit records one field change per row for hundreds of thousands of rows,
// and its records differ only in their row key: the same table, field, label and
// kind, and the very same captured old and new values. Consecutive records alike
// but for the row key are kept as one run: the run's record once, and eight bytes
// of key per record. Records of any other shape take a run each, as much as a
// record takes in a plain list. A record reads back equal to the one appended
// (the same path, label, kind and origin, and the same shared values), as a copy.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <iterator>
#include <vector>

#include "zezi_model/change.hpp"

namespace zezi_model {

class RecordList {
public:
    // Reads the records in order, each as a copy.
    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = ChangeRecord;
        using difference_type = std::ptrdiff_t;
        using reference = ChangeRecord;
        using pointer = void;

        const_iterator() = default;
        ChangeRecord operator*() const { return (*m_list)[m_at]; }
        ChangeRecord operator[](difference_type n) const { return (*m_list)[m_at + static_cast<std::size_t>(n)]; }
        const_iterator& operator++() { ++m_at; return *this; }
        const_iterator operator++(int) { auto before = *this; ++m_at; return before; }
        const_iterator& operator--() { --m_at; return *this; }
        const_iterator operator--(int) { auto before = *this; --m_at; return before; }
        const_iterator& operator+=(difference_type n) { m_at += static_cast<std::size_t>(n); return *this; }
        const_iterator& operator-=(difference_type n) { m_at -= static_cast<std::size_t>(n); return *this; }
        friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
        friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
        friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b)
        {
            return static_cast<difference_type>(a.m_at) - static_cast<difference_type>(b.m_at);
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.m_at == b.m_at; }
        friend auto operator<=>(const const_iterator& a, const const_iterator& b) { return a.m_at <=> b.m_at; }

    private:
        friend class RecordList;
        const_iterator(const RecordList* list, std::size_t at) : m_list(list), m_at(at) {}
        const RecordList* m_list = nullptr;
        std::size_t m_at = 0;
    };

    std::size_t size() const { return m_keys.size(); }
    bool empty() const { return m_keys.empty(); }
    // The record at `index` (below `size()`).
    ChangeRecord operator[](std::size_t index) const;
    ChangeRecord front() const { return (*this)[0]; }
    ChangeRecord back() const { return (*this)[size() - 1]; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }
    // How many runs hold the records (for inspection).
    std::size_t run_count() const { return m_runs.size(); }
    // Where each list appended to this one began (after the first), in order: the
    // groups the list was made of, each written in one go when it was made (a batch
    // of a bulk edit), which a replay in steps keeps whole where it can.
    const std::vector<std::size_t>& group_starts() const { return m_group_starts; }

    // Calls `f(record, key)` for each record in order without copying it: `record`
    // is its run's record, `key` its own row key (its path[1], 0 without one).
    template <class F>
    void for_each(F&& f) const
    {
        for (std::size_t r = 0; r < m_runs.size(); ++r) {
            const std::size_t end = r + 1 < m_runs.size() ? m_runs[r + 1].start : size();
            for (std::size_t i = m_runs[r].start; i < end; ++i) f(m_runs[r].record, m_keys[i]);
        }
    }

    void push_back(ChangeRecord record);
    // Appends the records of `other` in order, leaving it empty.
    void append(RecordList&& other);
    void clear();
    // Moves the records out in order, leaving the list empty: the record of a run
    // of one is moved, not copied, so that a list read once whole costs no copy of
    // each record.
    std::vector<ChangeRecord> extract();
    // Empties the old and new values of the records [from, to) whose runs lie
    // whole in that range, for a list whose records there are never read for their
    // values again: what those values hold is let go now rather than with the list.
    void release_values(std::size_t from, std::size_t to);

private:
    struct Run {
        // Index of the run's first record.
        std::size_t start = 0;
        // The run's record; its row key is taken from `m_keys` for each record.
        ChangeRecord record;
    };

    // Whether `record` continues the last run.
    bool continues_last_run(const ChangeRecord& record) const;

    // Deques: an edit grows batch by batch, and nothing is moved as it grows.
    std::deque<Run> m_runs;
    // The row key (path[1]) of every record; 0 for a path without one.
    std::deque<InternedKey> m_keys;
    std::vector<std::size_t> m_group_starts;
};

}  // namespace zezi_model
