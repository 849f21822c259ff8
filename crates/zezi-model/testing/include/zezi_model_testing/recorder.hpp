#pragma once
// Test support: a change observer that keeps a copy of every record it sees, and a
// small model to exercise generic table code without the application's models.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "zezi_model/change.hpp"
#include "zezi_model/model.hpp"

namespace zezi_model_testing {

// Registers itself as a change observer for its lifetime.
class ChangeRecorder {
public:
    ChangeRecorder();
    ~ChangeRecorder();
    ChangeRecorder(const ChangeRecorder&) = delete;
    ChangeRecorder& operator=(const ChangeRecorder&) = delete;

    std::vector<zezi_model::ChangeRecord> records;
    std::uint64_t id() const { return m_id; }

private:
    std::uint64_t m_id;
};

// Makes changes observed on the thread (as a live model store does) for its lifetime.
struct ObservedScope {
    ObservedScope() { zezi_model::live_store_added(); }
    ~ObservedScope() { zezi_model::live_store_removed(); }
};

// A row of the test model "items".
struct Item {
    zezi_model::RowId id;
    std::string title;
    bool flag = false;
    std::optional<std::string> note;
    double position = 0.0;
    std::optional<zezi_model::One<Item>> parent;
    bool operator==(const Item&) const = default;
};

inline Item item(std::int64_t id, std::string title, bool flag = false)
{
    Item row;
    row.id = zezi_model::RowId{id};
    row.title = std::move(title);
    row.flag = flag;
    return row;
}

}  // namespace zezi_model_testing

template <>
struct zezi_model::ModelTraits<zezi_model_testing::Item> {
    using R = zezi_model_testing::Item;
    static constexpr std::string_view table = "items";
    static constexpr auto fields = std::tuple{field<&R::id>("id"),     field<&R::title>("title"),
                                              field<&R::flag>("flag"), field<&R::note>("note"),
                                              field<&R::position>("position"), field<&R::parent>("parent")};
    static InternedKey key(const R& row) { return id_key(row); }
};
