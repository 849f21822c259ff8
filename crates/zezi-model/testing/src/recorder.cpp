/*
 * Appends a copy of each reported change to records; the callback captures this, so the destructor
 * unregisters it by id.
 */
#include "zezi_model_testing/recorder.hpp"

namespace zezi_model_testing {

ChangeRecorder::ChangeRecorder() : m_id(zezi_model::next_observer_id())
{
    zezi_model::register_change_observer(m_id, [this](const zezi_model::ChangeRecord& r) { records.push_back(r); });
}

ChangeRecorder::~ChangeRecorder() { zezi_model::model_registry_remove(m_id); }

}  // namespace zezi_model_testing
