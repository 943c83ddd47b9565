#pragma once
// Passes that change records rather than remove them.
#include "engine/records.hpp"

namespace parlevo {

// Sets "direction" ("Received" or "Sent"), "uid" and "status" from the record's own fields.
// Texts it makes are stored in `texts`, which must live as long as the record.
void enrich_record(ChatRecord& record, Arena& texts);

}  // namespace parlevo
