#include "engine/pipeline.hpp"

#include <algorithm>
#include <bit>
#include <filesystem>
#include <span>
#include <utility>

#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include "engine/exif.hpp"
#include "engine/fields.hpp"
#include "engine/masking.hpp"
#include "engine/memory.hpp"
#include "engine/passes.hpp"

namespace parlevo {

namespace {

// Runs a pass over each record on all workers. Each worker stores the texts it makes in an
// arena of its own, which the list then keeps.
template <class Pass>
void for_each_record(RecordList& records, Pass pass) {
  tbb::enumerable_thread_specific<std::shared_ptr<Arena>> arenas([] { return std::make_shared<Arena>(); });
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, records.records.size(), 1024),
                    [&](const tbb::blocked_range<std::size_t>& range) {
                      Arena& texts = *arenas.local();
                      for (std::size_t i = range.begin(); i != range.end(); ++i) pass(records.records[i], texts);
                    });
  for (std::shared_ptr<Arena>& arena : arenas) records.arenas.push_back(std::move(arena));
}

// Keeps the records whose mark is set, in order.
void keep_marked(RecordList& records, const PageVector<std::uint8_t>& marks) {
  RecordVector& list = records.records;
  std::size_t next = 0;
  for (std::size_t i = 0; i < list.size(); ++i)
    if (marks[i]) {
      if (next != i) list[next] = std::move(list[i]);
      ++next;
    }
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(next), list.end());
}

// Keeps the records that pass `keep`. The tests are independent, so they run on all workers.
template <class Keep>
void retain_where(RecordList& records, Keep keep) {
  PageVector<std::uint8_t> marks(records.size());
  tbb::parallel_for(std::size_t{0}, records.size(), [&](std::size_t i) { marks[i] = keep(records[i]); });
  keep_marked(records, marks);
}

std::string_view type_of(const ChatRecord& record, FieldScratch& scratch) {
  return first_field(record, TYPE_KEYS, scratch);
}

template <std::size_t N>
bool is_one_of(std::string_view text, const std::string_view (&list)[N]) {
  return std::find(std::begin(list), std::end(list), text) != std::end(list);
}

std::string record_text(const ChatRecord& record) {
  std::string text;
  append_record_json(text, record);
  return text;
}

// The records met so far among those offered, by the hash of their compact JSON text. Texts
// are compared only when two hashes agree, so the set holds no copy of the records.
class SeenRecords {
 public:
  // `slots` has room for slot_count(expected) entries, all EMPTY.
  SeenRecords(const RecordVector& records, const PageVector<std::uint64_t>& hashes, std::span<std::uint32_t> slots)
      : records_(records), hashes_(hashes), slots_(slots) {}

  static constexpr std::uint32_t EMPTY = UINT32_MAX;
  static std::size_t slot_count(std::size_t expected) { return std::bit_ceil(expected * 2 + 2); }

  // True when no record offered before `i` had the same text; records must be offered in order.
  bool is_first_occurrence(std::size_t i) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t s = hashes_[i] & mask;; s = (s + 1) & mask) {
      if (slots_[s] == EMPTY) {
        slots_[s] = static_cast<std::uint32_t>(i);
        return true;
      }
      std::size_t seen = slots_[s];
      if (hashes_[seen] == hashes_[i] && record_text(records_[seen]) == record_text(records_[i])) return false;
    }
  }

 private:
  const RecordVector& records_;
  const PageVector<std::uint64_t>& hashes_;
  std::span<std::uint32_t> slots_;
};

std::uint64_t mix(std::uint64_t hash, std::uint64_t value) {
  hash ^= value + 0x9E3779B97F4A7C15ull + (hash << 6) + (hash >> 2);
  hash *= 0xBF58476D1CE4E5B9ull;
  return hash ^ (hash >> 31);
}

// A hash that depends only on the value's compact JSON text: texts are hashed by their bytes
// (escaping is one-to-one), integers by their value whatever their type, doubles by their bits
// (a double's text never equals an integer's), containers by their parts and keys.
std::uint64_t value_hash(const Value& value, std::uint64_t hash) {
  hash = mix(hash, static_cast<std::uint64_t>(value.kind() == Kind::Uint ? Kind::Int : value.kind()));
  switch (value.kind()) {
    case Kind::Null: return hash;
    case Kind::Bool: return mix(hash, value.as_bool());
    case Kind::Int:
    case Kind::Uint: return mix(hash, value.as_uint64());  // the same bits for the same non-negative value
    case Kind::Double: return mix(hash, std::bit_cast<std::uint64_t>(value.as_double()));
    case Kind::String: return mix(hash, std::hash<std::string_view>{}(value.as_string()));
    case Kind::Array:
      for (const Value& item : value.items()) hash = value_hash(item, hash);
      return mix(hash, value.size());
    case Kind::Object:
      for (const Value& member : value.members()) hash = value_hash(member, mix(hash, member.key()));
      return mix(hash, value.size());
  }
  return hash;
}

std::uint64_t record_hash(const ChatRecord& record) {
  std::uint64_t hash = record.size();
  for (const Value& field : record.fields()) hash = value_hash(field, mix(hash, field.key()));
  return hash;
}

PageVector<std::uint64_t> record_hashes(const RecordVector& records) {
  PageVector<std::uint64_t> hashes(records.size());
  tbb::parallel_for(std::size_t{0}, records.size(), [&](std::size_t i) { hashes[i] = record_hash(records[i]); });
  return hashes;
}

constexpr unsigned HASH_GROUP_BITS = 8;
constexpr std::size_t HASH_GROUPS = std::size_t{1} << HASH_GROUP_BITS;

// The records' indexes ordered by group (the top bits of their hash), in list order within a
// group; group g is members[starts[g] .. starts[g + 1]).
struct HashGroups {
  std::vector<std::size_t> starts;
  PageVector<std::uint32_t> members;
};

// A counting sort on all workers: each block of the list counts its records per group, then
// places them from its own offsets.
HashGroups group_by_hash(const PageVector<std::uint64_t>& hashes) {
  constexpr std::size_t BLOCK = 1 << 16;
  auto group_of = [&](std::size_t i) { return hashes[i] >> (64 - HASH_GROUP_BITS); };
  const std::size_t blocks = (hashes.size() + BLOCK - 1) / BLOCK;
  auto block_range = [&](std::size_t b) { return std::pair(b * BLOCK, std::min(hashes.size(), (b + 1) * BLOCK)); };
  std::vector<std::size_t> offsets(blocks * HASH_GROUPS, 0);  // [group * blocks + block]
  tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
    auto [begin, end] = block_range(b);
    for (std::size_t i = begin; i < end; ++i) ++offsets[group_of(i) * blocks + b];
  });
  HashGroups groups{std::vector<std::size_t>(HASH_GROUPS + 1, 0), PageVector<std::uint32_t>(hashes.size())};
  std::size_t total = 0;
  for (std::size_t slot = 0; slot < offsets.size(); ++slot) {
    if (slot % blocks == 0) groups.starts[slot / blocks] = total;
    total += std::exchange(offsets[slot], total);
  }
  groups.starts[HASH_GROUPS] = total;
  tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
    auto [begin, end] = block_range(b);
    for (std::size_t i = begin; i < end; ++i)
      groups.members[offsets[group_of(i) * blocks + b]++] = static_cast<std::uint32_t>(i);
  });
  return groups;
}

// The date written at the start of a time text: its first 10 bytes in the form "%Y-%m-%d";
// none when the cut falls inside a character or the bytes are no such date.
std::optional<std::chrono::year_month_day> leading_date(std::string_view time) {
  if (time.size() > 10 && (static_cast<unsigned char>(time[10]) & 0xC0) == 0x80) return std::nullopt;
  return parse_date(time.substr(0, 10));
}

std::optional<std::filesystem::path> input_folder(const std::optional<std::string>& input_path) {
  if (!input_path) return std::nullopt;
  return std::filesystem::path(*input_path).parent_path();
}

}  // namespace

void retain_unique(RecordList& records) {
  // Equal records have equal hashes, so the records are split by the top bits of their hash
  // into groups that are searched for repeats on all workers; within a group the records are
  // offered in list order, so the first of equal records stays.
  const PageVector<std::uint64_t> hashes = record_hashes(records.records);
  const HashGroups groups = group_by_hash(hashes);
  std::vector<std::size_t> slot_starts(HASH_GROUPS + 1, 0);
  for (std::size_t g = 0; g < HASH_GROUPS; ++g)
    slot_starts[g + 1] = slot_starts[g] + SeenRecords::slot_count(groups.starts[g + 1] - groups.starts[g]);
  PageVector<std::uint32_t> slots(slot_starts[HASH_GROUPS], SeenRecords::EMPTY);
  PageVector<std::uint8_t> first(records.size());
  tbb::parallel_for(std::size_t{0}, HASH_GROUPS, [&](std::size_t g) {
    SeenRecords seen(records.records, hashes,
                     std::span(slots).subspan(slot_starts[g], slot_starts[g + 1] - slot_starts[g]));
    for (std::size_t m = groups.starts[g]; m < groups.starts[g + 1]; ++m)
      first[groups.members[m]] = seen.is_first_occurrence(groups.members[m]);
  });
  keep_marked(records, first);
}

void retain_messages_only(RecordList& records) {
  retain_where(records, [](const ChatRecord& record) {
    FieldScratch scratch;
    std::string_view type = type_of(record, scratch);
    return type.empty() || is_one_of(type, MESSAGE_TYPES);
  });
}

bool is_media_record(const ChatRecord& record) {
  FieldScratch scratch;
  return is_one_of(type_of(record, scratch), MEDIA_TYPES);
}

void retain_media_only(RecordList& records) { retain_where(records, is_media_record); }

bool is_within_cutoff(const ChatRecord& record, ClockTime cutoff) {
  FieldScratch scratch;
  std::string_view time = first_field(record, TIMESTAMP_KEYS, scratch);
  if (time.empty()) return true;
  std::optional<ClockTime> instant = parse_rfc3339(time);
  if (!instant) instant = parse_naive_utc(time);
  return !instant || *instant >= cutoff;
}

void retain_last_30_days(RecordList& records) {
  const ClockTime cutoff = clock_now() - std::chrono::seconds(LAST_30_DAYS_SECONDS);
  retain_where(records, [&](const ChatRecord& record) { return is_within_cutoff(record, cutoff); });
}

void retain_custom_range(RecordList& records, const std::optional<std::string>& startDate,
                         const std::optional<std::string>& endDate) {
  std::optional<std::chrono::year_month_day> start = startDate ? parse_date(*startDate) : std::nullopt;
  std::optional<std::chrono::year_month_day> end = endDate ? parse_date(*endDate) : std::nullopt;
  if (!start || !end) return;
  retain_where(records, [&](const ChatRecord& record) {
    FieldScratch scratch;
    std::string_view time = first_field(record, TIMESTAMP_KEYS, scratch);
    std::optional<std::chrono::year_month_day> date = time.empty() ? std::nullopt : leading_date(time);
    return !date || (*start <= *date && *date <= *end);
  });
}

RecordList apply_filters(RecordList records, const ConvertOptions& options,
                         const std::optional<std::string>& input_path) {
  // The preset runs before de-duplication, with the same result as after it: equal records
  // pass or fail a preset together, so the first of equal ones left is the first of them all.
  // The cheap preset test leaves fewer records to de-duplicate.
  if (options.filter == "Media Only")
    retain_media_only(records);
  else if (options.filter == "Last 30 Days")
    retain_last_30_days(records);
  else if (options.filter == "Messages Only")
    retain_messages_only(records);
  else if (options.filter == "Custom Range...")
    retain_custom_range(records, options.startDate, options.endDate);
  if (options.deduplicate) retain_unique(records);

  // Each pass reads and changes one record only, so a record goes through all of them in turn
  // before the next: one walk over the list instead of one per pass, with the same result.
  std::optional<PiiPatterns> patterns;
  if (options.PIIMasking) patterns.emplace();
  const bool exif = options.exifExtraction.value_or(false);
  if (exif) prepare_exif_reader();
  const std::optional<std::filesystem::path> folder = exif ? input_folder(input_path) : std::nullopt;
  for_each_record(records, [&](ChatRecord& record, Arena& texts) {
    if (patterns) mask_pii(record, *patterns, texts);
    if (options.utcNormalized) normalize_utc(record, texts);
    if (exif) extract_exif(record, folder, texts);
    enrich_record(record, texts);
  });
  return records;
}

std::uint32_t added_keys_room(const ConvertOptions& options) {
  return ChatRecord::ADDED_KEYS_ROOM + (options.utcNormalized ? 1 : 0) +
         (options.exifExtraction.value_or(false) ? 1 : 0);
}

bool removes_records(const ConvertOptions& options) {
  static constexpr std::string_view PRESETS[] = {"Messages Only", "Media Only", "Last 30 Days", "Custom Range..."};
  return options.deduplicate || std::find(std::begin(PRESETS), std::end(PRESETS), options.filter) != std::end(PRESETS);
}

}  // namespace parlevo
