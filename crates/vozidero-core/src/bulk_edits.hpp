#pragma once
// The queue of bulk edits (scope markings and retention prunes), written by one
// task a batch per loop turn, oldest edit first.

#include "vozidero_core/store.hpp"

namespace vozidero {

// Queues the edit after those asked for before and starts the task when idle.
void queue_bulk_edit(BulkEdit edit);

}  // namespace vozidero
