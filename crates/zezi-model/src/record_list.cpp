/*
 * Stores change records compactly: neighbours that differ only in their row key share one run,
 * which holds the full record once, while m_keys holds a key for every record. A run reaches from
 * its start to the next run's start or the end of the list. Reading a record copies its run's
 * record and puts its own key into path[1]. m_group_starts remembers where appended lists began.
 */
#include "zezi_model/record_list.hpp"

#include <algorithm>

#include "zezi_base/panic.hpp"

namespace zezi_model {

namespace {
// The 0 only fills the place of a record without a row key; readers check the path length and
// leave it unused.
InternedKey row_key_of(const ChangeRecord& record) { return record.path.size() >= 2 ? record.path[1] : 0; }
}  // namespace

ChangeRecord RecordList::operator[](std::size_t index) const
{
    if (index >= size()) zezi::panic("record index past the end of the list");
    // Finds the first run that starts after `index`; the one before it holds the record. With runs
    // at 0 and 3, index 2 falls in the first and index 3 in the second.
    const auto after = std::upper_bound(m_runs.begin(), m_runs.end(), index,
                                        [](std::size_t i, const Run& run) { return i < run.start; });
    ChangeRecord record = std::prev(after)->record;
    if (record.path.size() >= 2) record.path[1] = m_keys[index];
    return record;
}

bool RecordList::continues_last_run(const ChangeRecord& record) const
{
    if (m_runs.empty()) return false;
    const ChangeRecord& last = m_runs.back().record;
    if (record.path.size() < 2 || record.path.size() != last.path.size()) return false;
    for (std::size_t i = 0; i < record.path.size(); ++i)
        if (i != 1 && record.path[i] != last.path[i]) return false;
    return record.kind == last.kind && record.label == last.label && record.origin == last.origin &&
           record.old_value.shares(last.old_value) && record.new_value.shares(last.new_value);
}

void RecordList::push_back(ChangeRecord record)
{
    const InternedKey key = row_key_of(record);
    // The run must start at the size before this record's key is added, so the key goes in last.
    if (!continues_last_run(record)) m_runs.push_back(Run{size(), std::move(record)});
    m_keys.push_back(key);
}

void RecordList::append(RecordList&& other)
{
    const std::size_t offset = size();
    // The group at 0 is implied and not stored. Appending a list with a group start at 2 to five
    // records adds 5 and 7.
    if (offset > 0 && !other.empty()) m_group_starts.push_back(offset);
    for (std::size_t start : other.m_group_starts) m_group_starts.push_back(offset + start);
    for (std::size_t r = 0; r < other.m_runs.size(); ++r) {
        Run& run = other.m_runs[r];
        const std::size_t begin = run.start;
        const std::size_t end = r + 1 < other.m_runs.size() ? other.m_runs[r + 1].start : other.size();
        // The first run of `other` may continue the last one here.
        if (r > 0 || !continues_last_run(run.record)) m_runs.push_back(Run{offset + begin, std::move(run.record)});
        m_keys.insert(m_keys.end(), other.m_keys.begin() + static_cast<std::ptrdiff_t>(begin),
                      other.m_keys.begin() + static_cast<std::ptrdiff_t>(end));
    }
    other.clear();
}

std::vector<ChangeRecord> RecordList::extract()
{
    std::vector<ChangeRecord> out;
    out.reserve(size());
    for (std::size_t r = 0; r < m_runs.size(); ++r) {
        Run& run = m_runs[r];
        const std::size_t end = r + 1 < m_runs.size() ? m_runs[r + 1].start : size();
        for (std::size_t i = run.start; i < end; ++i) {
            // Only the last record of a run may take the shared one by move; the earlier ones
            // still need it to copy from.
            out.push_back(i + 1 == end ? std::move(run.record) : run.record);
            if (out.back().path.size() >= 2) out.back().path[1] = m_keys[i];
        }
    }
    clear();
    return out;
}

// Empties the values of runs that lie wholly inside the range, since a run's other records share
// them. With runs at 0, 3 and 6 in a list of ten, the range 1 to 8 empties only the run at 3.
void RecordList::release_values(std::size_t from, std::size_t to)
{
    to = std::min(to, size());
    if (from >= to) return;
    auto run = std::prev(std::upper_bound(m_runs.begin(), m_runs.end(), from,
                                          [](std::size_t i, const Run& r) { return i < r.start; }));
    if (run->start < from) ++run;
    for (; run != m_runs.end() && run->start < to; ++run) {
        const std::size_t end = std::next(run) != m_runs.end() ? std::next(run)->start : size();
        if (end > to) break;
        run->record.old_value = SharedValue();
        run->record.new_value = SharedValue();
    }
}

void RecordList::clear()
{
    m_runs.clear();
    m_keys.clear();
    m_group_starts.clear();
}

}  // namespace zezi_model
