#pragma once
// Passes that change records rather than remove them.
#include "engine/records.hpp"

namespace parlevo {

// Sets "direction" ("Received" or "Sent"), "uid" and "status" from the record's own fields.
void enrich_record(ChatRecord& record);

}  // namespace parlevo
