#pragma once
// Passes that change records rather than remove them.
#include "engine/records.hpp"

namespace parlevo {

// Rewrites the time texts under UTC_KEYS in UTC: RFC 3339 texts as RFC 3339 with "+00:00",
// "%Y-%m-%d %H:%M:%S" texts as "%Y-%m-%dT%H:%M:%SZ"; other values stay. Texts it makes are
// stored in `texts`, which must live as long as the record.
void normalize_utc(ChatRecord& record, Arena& texts);

// Sets "direction" ("Received" or "Sent"), "uid" and "status" from the record's own fields.
// Texts it makes are stored in `texts`, which must live as long as the record.
void enrich_record(ChatRecord& record, Arena& texts);

}  // namespace parlevo
