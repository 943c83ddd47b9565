#pragma once
// The options pipeline: removal steps, record passes and enrichment, in their fixed order.
#include <optional>
#include <string>

#include "engine/clock.hpp"
#include "engine/options.hpp"
#include "engine/records.hpp"

namespace parlevo {

inline constexpr std::string_view MESSAGE_TYPES[] = {"message", "text"};
inline constexpr std::string_view MEDIA_TYPES[] = {"file", "image", "video", "audio", "media", "sticker", "document"};
inline constexpr std::int64_t LAST_30_DAYS_SECONDS = 2592000;

// Gives the refined list that the writers receive. `input_path` is the input file's path, or
// none for inline data. Cannot fail.
RecordList apply_filters(RecordList records, const ConvertOptions& options,
                         const std::optional<std::string>& input_path);

// The fields a record should have room for beyond its own: the keys the pipeline adds, and a
// new time text when times are normalised, a message when camera data is appended.
std::uint32_t added_keys_room(const ConvertOptions& options);

// True when the options may remove records (de-duplication or a filter preset).
bool removes_records(const ConvertOptions& options);

// The removal steps. Each removes records in place and keeps the order of those that stay.
void retain_unique(RecordList& records);
void retain_messages_only(RecordList& records);
void retain_media_only(RecordList& records);
void retain_last_30_days(RecordList& records);
// Removes nothing unless both dates read as "%Y-%m-%d".
void retain_custom_range(RecordList& records, const std::optional<std::string>& startDate,
                         const std::optional<std::string>& endDate);

// The record tests of the steps.
bool is_media_record(const ChatRecord& record);
// True for a record at or after the cut-off, and for one whose time is missing or unreadable.
bool is_within_cutoff(const ChatRecord& record, ClockTime cutoff);

}  // namespace parlevo
