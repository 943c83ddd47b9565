#include "writers/package.hpp"

#include <isa-l.h>
#include <minizip/zip.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/task_arena.h>

#include "engine/failures.hpp"
#include "engine/files.hpp"

namespace parlevo {

namespace {

// Without the large-file marking, sizes and offsets are 32-bit fields (0xFFFFFFFF means ZIP64).
constexpr std::uint64_t ZIP32_LIMIT = 0xFFFFFFFFu;
// The deflate window: a chunk may refer this far back into the one before it.
constexpr std::size_t WINDOW_BYTES = std::size_t{32} << 10;
constexpr int DEFLATE_LEVEL = Z_DEFAULT_COMPRESSION;

std::expected<void, std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

std::expected<void, std::string> fail_large() {
  return fail(zip_error_text({ZipErrorKind::UnsupportedArchive, "large archive (4 GiB or more) not supported"}));
}

std::expected<void, std::string> fail_many() {
  return fail(zip_error_text({ZipErrorKind::UnsupportedArchive, "too many entries (more than 65,534) not supported"}));
}

// ---- deflate in chunks

// ISA-L's level 2 (measured on chat text: twelve times zlib's default speed, output a seventh
// larger); zlib's default level writes the flags of a normal deflate entry.
constexpr int ISAL_LEVEL = 2;
constexpr std::size_t ISAL_LEVEL_BUFFER = ISAL_DEF_LVL2_DEFAULT;

class ChunkCompressor {
 public:
  // Compresses `chunk` after `history` (its preceding bytes, up to a window) into `out`; a chunk
  // that is not the last ends in a full flush, on a byte boundary.
  void compress(std::string_view history, std::string_view chunk, bool last, std::string& out) {
    if (level_buffer_.empty()) level_buffer_.resize(ISAL_LEVEL_BUFFER);
    isal_deflate_init(&stream_);
    stream_.level = ISAL_LEVEL;
    stream_.level_buf = level_buffer_.data();
    stream_.level_buf_size = static_cast<std::uint32_t>(level_buffer_.size());
    stream_.flush = FULL_FLUSH;
    stream_.end_of_stream = last ? 1 : 0;
    if (!history.empty())
      isal_deflate_set_dict(&stream_, bytes_of(history), static_cast<std::uint32_t>(history.size()));
    out.resize(chunk.size() + chunk.size() / 8 + 1024);
    stream_.next_in = bytes_of(chunk);
    stream_.avail_in = static_cast<std::uint32_t>(chunk.size());
    std::size_t written = 0;
    for (;;) {
      stream_.next_out = reinterpret_cast<std::uint8_t*>(out.data() + written);
      stream_.avail_out = static_cast<std::uint32_t>(out.size() - written);
      if (isal_deflate(&stream_) != COMP_OK) throw std::runtime_error("deflate failed");
      written = out.size() - stream_.avail_out;
      bool done = stream_.avail_in == 0 && (last ? stream_.internal_state.state == ZSTATE_END : stream_.avail_out != 0);
      if (done) break;
      out.append(out.size() + 1024, '\0');
    }
    out.erase(written);
  }

 private:
  static std::uint8_t* bytes_of(std::string_view text) {
    return reinterpret_cast<std::uint8_t*>(const_cast<char*>(text.data()));
  }
  isal_zstream stream_{};
  std::vector<std::uint8_t> level_buffer_;
};

std::size_t default_workers(const DeflateSettings& settings) {
  return settings.workers ? settings.workers : static_cast<std::size_t>(tbb::this_task_arena::max_concurrency());
}

std::uint32_t crc_of(std::string_view text) {
  return crc32_gzip_refl(0, reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

// A whole text as the same stream ParallelDeflate makes of it, on one thread.
void deflate_whole(std::string_view text, std::size_t chunk_bytes, ChunkCompressor& compressor, std::string& chunk_out,
                   std::string& out) {
  out.clear();
  std::size_t begin = 0;
  for (; text.size() - begin > chunk_bytes; begin += chunk_bytes) {
    std::size_t history = std::min(begin, WINDOW_BYTES);
    compressor.compress(text.substr(begin - history, history), text.substr(begin, chunk_bytes), false, chunk_out);
    out += chunk_out;
  }
  std::size_t history = std::min(begin, WINDOW_BYTES);
  compressor.compress(text.substr(begin - history, history), text.substr(begin), true, chunk_out);
  out += chunk_out;
}

// One raw deflate stream made of chunks compressed in parallel. The chunks are cut at fixed
// offsets of the text and each starts with the window before it as its dictionary, so the
// stream depends on the text alone.
class ParallelDeflate {
 public:
  ParallelDeflate(const DeflateSettings& settings, ByteDestination out)
      : chunk_(std::max<std::size_t>(settings.chunk_bytes, 1)), out_(std::move(out)) {
    std::size_t workers = default_workers(settings);
    if (settings.workers) arena_.emplace(static_cast<int>(settings.workers));
    // A chunk a worker: more chunks a batch took more memory (each compressor holds about 0.7 MB)
    // and were no faster.
    batch_ = workers;
    streams_ = std::vector<ChunkCompressor>(batch_);
    outputs_.resize(batch_);
    crcs_.resize(batch_);
  }

  std::expected<void, std::string> feed(std::string_view bytes) {
    pending_.append(bytes);
    // A chunk is compressed once a byte after it has come: only then is it known not to be the last.
    while (pending_.size() - start_ > chunk_ * batch_)
      if (auto done = compress(batch_, false); !done) return done;
    keep_only_history();
    return {};
  }

  std::expected<void, std::string> finish() {
    while (pending_.size() - start_ > chunk_)
      if (auto done = compress(std::min(batch_, (pending_.size() - start_ - 1) / chunk_), false); !done) return done;
    return compress(1, true);
  }

  std::uint32_t crc() const { return crc_; }
  std::uint64_t text_size() const { return text_size_; }
  std::uint64_t compressed_size() const { return compressed_size_; }

 private:
  // Compresses `count` chunks from start_ (the last one final when `last`) and hands them on.
  std::expected<void, std::string> compress(std::size_t count, bool last) {
    auto one = [&](std::size_t c) {
      std::size_t begin = start_ + c * chunk_;
      std::string_view text(pending_);
      std::string_view chunk = text.substr(begin, last ? std::string_view::npos : chunk_);
      std::size_t history = std::min(begin, WINDOW_BYTES);
      streams_[c].compress(text.substr(begin - history, history), chunk, last, outputs_[c]);
      crcs_[c] = crc_of(chunk);
    };
    auto all = [&] { tbb::parallel_for(std::size_t{0}, count, one); };
    if (arena_)
      arena_->execute(all);
    else
      all();
    for (std::size_t c = 0; c < count; ++c) {
      std::size_t length = last ? pending_.size() - start_ : chunk_;
      crc_ = static_cast<std::uint32_t>(crc32_combine64(crc_, crcs_[c], static_cast<z_off64_t>(length)));
      text_size_ += length;
      compressed_size_ += outputs_[c].size();
      // Refused as soon as the text passes what the entry's size field holds, not at its end.
      if (text_size_ >= ZIP32_LIMIT) return fail_large();
      if (auto written = out_(outputs_[c]); !written) return written;
      start_ += length;
    }
    return {};
  }

  void keep_only_history() {
    std::size_t drop = start_ - std::min(start_, WINDOW_BYTES);
    if (drop == 0) return;
    pending_.erase(0, drop);
    start_ -= drop;
  }

  std::size_t chunk_, batch_;
  ByteDestination out_;
  std::optional<tbb::task_arena> arena_;
  std::vector<ChunkCompressor> streams_;
  std::vector<std::string> outputs_;
  std::vector<std::uint32_t> crcs_;
  std::string pending_;  // the window before start_, then the text not compressed yet
  std::size_t start_ = 0;
  std::uint32_t crc_ = 0;
  std::uint64_t text_size_ = 0, compressed_size_ = 0;
};

// ---- the archive file, seen by minizip through callbacks over our descriptor

// minizip writes each header field on its own and seeks back to fill in an entry's sizes, so
// the archive's bytes are gathered here and the header patched in memory while it is still
// there: a package of many small parts would otherwise cost dozens of system calls a part.
struct ArchiveFile {
  static constexpr std::size_t WRITE_BYTES = std::size_t{1} << 20;

  FileDescriptor file;
  std::string buffer;       // the bytes from `start` on, not written yet
  std::uint64_t start = 0;  // the file offset of buffer[0], where the descriptor stands
  std::uint64_t position = 0;
  int error = 0;  // the errno of the last failed operation
  // What a write threw (memory running out): it cannot pass through the archive writer's C code,
  // nor through the destructor that closes the archive.
  std::exception_ptr failure;

  bool flush() {
    if (buffer.empty()) return true;
    if (int failed = write_all(file.get(), buffer); failed) {
      error = failed;
      return false;
    }
    start += buffer.size();
    buffer.clear();
    return true;
  }

  bool write(std::string_view bytes) {
    std::size_t at = position - start;
    if (at + bytes.size() > buffer.size()) buffer.resize(at + bytes.size());
    std::memcpy(buffer.data() + at, bytes.data(), bytes.size());
    position += bytes.size();
    return buffer.size() < WRITE_BYTES || position != start + buffer.size() || flush();
  }

  bool seek(std::uint64_t target) {
    if (target >= start && target <= start + buffer.size()) {
      position = target;
      return true;
    }
    if (!flush()) return false;
    if (::lseek(file.get(), static_cast<off_t>(target), SEEK_SET) < 0) {
      error = errno;
      return false;
    }
    start = position = target;
    return true;
  }
};

voidpf open_archive(voidpf opaque, const void*, int) { return opaque; }

uLong read_archive(voidpf, voidpf, void*, uLong) { return 0; }  // a new archive is never read

uLong write_archive(voidpf, voidpf stream, const void* bytes, uLong size) {
  auto& archive = *static_cast<ArchiveFile*>(stream);
  return keep_failure(archive.failure, uLong{0}, [&] {
    return archive.write({static_cast<const char*>(bytes), size}) ? size : 0;
  });
}

ZPOS64_T tell_archive(voidpf, voidpf stream) { return static_cast<ArchiveFile*>(stream)->position; }

// A new archive is only ever written at its end or patched behind it.
long seek_archive(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto& archive = *static_cast<ArchiveFile*>(stream);
  std::uint64_t end = archive.start + archive.buffer.size();
  std::uint64_t target = origin == ZLIB_FILEFUNC_SEEK_SET   ? offset
                         : origin == ZLIB_FILEFUNC_SEEK_CUR ? archive.position + offset
                                                            : end + offset;
  return archive.seek(target) ? 0 : -1;
}

// The descriptor itself closes with the package.
int close_archive(voidpf, voidpf stream) { return static_cast<ArchiveFile*>(stream)->flush() ? 0 : -1; }

int error_of_archive(voidpf, voidpf stream) { return static_cast<ArchiveFile*>(stream)->error; }

// minizip writes an entry's central header into memory it allocates without checking. The
// room is taken and given back just before, where its lack is an answer: the allocator hands a
// block just freed on this thread to the next request of its size.
void check_central_header_room(std::string_view name) {
  constexpr std::size_t HEADER_BYTES = 46, ZIP64_EXTRA_BYTES = 32;  // minizip's sizes
  auto* room = static_cast<volatile char*>(std::malloc(HEADER_BYTES + name.size() + ZIP64_EXTRA_BYTES));
  if (!room) throw std::bad_alloc();
  room[0] = 0;  // kept, so that the pair is not optimised away
  std::free(const_cast<char*>(room));
}

zip_fileinfo dos_epoch() {
  zip_fileinfo info{};
  info.tmz_date.tm_year = 1980;
  info.tmz_date.tm_mon = 0;
  info.tmz_date.tm_mday = 1;
  return info;
}

}  // namespace

std::string zip_error_text(const ZipError& error) {
  switch (error.kind) {
    case ZipErrorKind::Io: return "i/o error: " + error.detail;
    case ZipErrorKind::InvalidArchive: return "invalid Zip archive: " + error.detail;
    case ZipErrorKind::UnsupportedArchive: return "unsupported Zip archive: " + error.detail;
    case ZipErrorKind::FileNotFound: return "specified file not found in archive";
    case ZipErrorKind::InvalidPassword: return "The password provided is incorrect";
  }
  return "invalid Zip archive: " + error.detail;
}

struct Package::State {
  ArchiveFile archive;
  zipFile zip = nullptr;
  DeflateSettings settings;
  std::size_t entries = 0;

  ~State() {
    if (zip) zipClose(zip, nullptr);
  }

  std::string system_text() const {
    if (archive.failure) return failure_text(archive.failure);
    return system_error_text(archive.error ? archive.error : EIO);
  }

  // minizip's internal error is an allocation of its own that failed.
  std::string closing_error_text(int code) const {
    if (code == ZIP_INTERNALERROR && !archive.failure) return std::string(OUT_OF_MEMORY_TEXT);
    return system_text();
  }

  std::string archive_error_text(int code) const {
    if (archive.failure) return failure_text(archive.failure);
    switch (code) {
      case ZIP_INTERNALERROR: return std::string(OUT_OF_MEMORY_TEXT);
      case ZIP_ERRNO: return zip_error_text({ZipErrorKind::Io, system_text()});
      case ZIP_PARAMERROR: return zip_error_text({ZipErrorKind::InvalidArchive, "invalid parameter"});
      case ZIP_BADZIPFILE: return zip_error_text({ZipErrorKind::InvalidArchive, "bad archive"});
      default: return zip_error_text({ZipErrorKind::InvalidArchive, "internal error " + std::to_string(code)});
    }
  }

  // Without ZIP64, no entry, size or offset may reach 4 GiB.
  std::expected<void, std::string> check_size(std::uint64_t size) const {
    if (size < ZIP32_LIMIT) return {};
    return fail_large();
  }

  std::expected<void, std::string> open_entry(std::string_view name, EntryMethod method, bool raw) {
    if (auto fits = check_size(archive.position); !fits) return fits;
    if (++entries > PACKAGE_MAX_ENTRIES) return fail_many();
    zip_fileinfo info = dos_epoch();
    std::string entry_name(name);
    bool deflated = method == EntryMethod::Deflated;
    check_central_header_room(entry_name);
    int code = zipOpenNewFileInZip4_64(zip, entry_name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                       deflated ? Z_DEFLATED : 0, deflated ? DEFLATE_LEVEL : 0, raw ? 1 : 0, -MAX_WBITS,
                                       8, Z_DEFAULT_STRATEGY, nullptr, 0, 0, 0, /*zip64=*/0);
    if (code != ZIP_OK) return fail(archive_error_text(code));
    return {};
  }

  std::expected<void, std::string> write_bytes(std::string_view bytes) {
    while (!bytes.empty()) {
      auto size = static_cast<unsigned>(std::min<std::size_t>(bytes.size(), std::size_t{1} << 30));
      if (zipWriteInFileInZip(zip, bytes.data(), size) != ZIP_OK) return fail(system_text());
      bytes.remove_prefix(size);
    }
    return {};
  }

  std::expected<void, std::string> close_raw_entry(std::uint64_t text_size, std::uint64_t compressed_size,
                                                   std::uint32_t crc) {
    if (auto fits = check_size(std::max(text_size, compressed_size)); !fits) return fits;
    if (int code = zipCloseFileInZipRaw64(zip, text_size, crc); code != ZIP_OK) return fail(closing_error_text(code));
    return check_size(archive.position);
  }

  std::expected<void, std::string> write_deflated(
      std::string_view name, const std::function<std::expected<void, std::string>(ParallelDeflate&)>& feed) {
    if (auto opened = open_entry(name, EntryMethod::Deflated, true); !opened) return opened;
    ParallelDeflate deflate(settings, [this](std::string_view bytes) { return write_bytes(bytes); });
    if (auto fed = feed(deflate); !fed) return fed;
    if (auto done = deflate.finish(); !done) return done;
    return close_raw_entry(deflate.text_size(), deflate.compressed_size(), deflate.crc());
  }
};

Package::Package(std::unique_ptr<State> state) : state_(std::move(state)) {}
Package::Package(Package&&) noexcept = default;
Package::~Package() = default;

std::expected<Package, std::string> Package::create(const std::string& path, const DeflateSettings& settings) {
  auto file = create_output_file(path);
  if (!file) return std::unexpected(std::move(file.error()));
  auto state = std::make_unique<State>();
  state->archive.file = std::move(*file);
  state->settings = settings;
  zlib_filefunc64_def functions{open_archive, read_archive,  write_archive,    tell_archive,
                                seek_archive, close_archive, error_of_archive, &state->archive};
  state->zip = zipOpen2_64(path.c_str(), APPEND_STATUS_CREATE, nullptr, &functions);
  if (!state->zip && !state->archive.error) throw std::bad_alloc();  // all minizip does there is allocate
  if (!state->zip) return std::unexpected(zip_error_text({ZipErrorKind::Io, state->system_text()}));
  return Package(std::move(state));
}

std::expected<void, std::string> Package::add_entry(std::string_view name, EntryMethod method,
                                                    std::string_view content) {
  if (method == EntryMethod::Deflated)
    return state_->write_deflated(name, [&](ParallelDeflate& deflate) { return deflate.feed(content); });
  if (auto fits = state_->check_size(content.size()); !fits) return fits;
  if (auto opened = state_->open_entry(name, method, false); !opened) return opened;
  if (auto written = state_->write_bytes(content); !written) return written;
  if (int code = zipCloseFileInZip(state_->zip); code != ZIP_OK) return fail(state_->closing_error_text(code));
  return {};
}

std::expected<void, std::string> Package::add_streamed_entry(std::string_view name, const StreamedContent& write) {
  return state_->write_deflated(name, [&](ParallelDeflate& deflate) -> std::expected<void, std::string> {
    TextSink sink([&deflate](std::string_view piece) { return deflate.feed(piece); });
    if (auto written = write(sink); !written) return written;
    return sink.finish();
  });
}

namespace {

// Entries built and deflated together, then written in order.
struct BuiltBatch {
  explicit BuiltBatch(std::size_t slots) : names(slots), texts(slots), outputs(slots), crcs(slots), sizes(slots) {}
  std::size_t first = 0, count = 0;
  std::vector<std::string> names, texts, outputs;
  std::vector<std::uint32_t> crcs;
  std::vector<std::uint64_t> sizes;
};

}  // namespace

std::expected<void, std::string> Package::add_built_entries(std::size_t count, const EntryBuilder& build) {
  const std::size_t slots = 8 * default_workers(state_->settings);
  const std::size_t chunk_bytes = std::max<std::size_t>(state_->settings.chunk_bytes, 1);
  // A compressor a worker: each holds about 0.7 MB.
  tbb::enumerable_thread_specific<std::pair<ChunkCompressor, std::string>> compressors;
  auto build_batch = [&](BuiltBatch& batch) {
    tbb::parallel_for(std::size_t{0}, batch.count, [&](std::size_t slot) {
      build(batch.first + slot, batch.names[slot], batch.texts[slot]);
      auto& [compressor, chunk] = compressors.local();
      deflate_whole(batch.texts[slot], chunk_bytes, compressor, chunk, batch.outputs[slot]);
      batch.crcs[slot] = crc_of(batch.texts[slot]);
      batch.sizes[slot] = batch.texts[slot].size();
      batch.texts[slot].clear();
    });
  };
  auto write_batch = [&](BuiltBatch& batch) -> std::expected<void, std::string> {
    for (std::size_t slot = 0, n = std::exchange(batch.count, 0); slot < n; ++slot) {
      if (auto opened = state_->open_entry(batch.names[slot], EntryMethod::Deflated, true); !opened) return opened;
      if (auto written = state_->write_bytes(batch.outputs[slot]); !written) return written;
      if (auto closed = state_->close_raw_entry(batch.sizes[slot], batch.outputs[slot].size(), batch.crcs[slot]);
          !closed)
        return closed;
    }
    return {};
  };
  std::optional<tbb::task_arena> arena;
  if (state_->settings.workers) arena.emplace(static_cast<int>(state_->settings.workers));
  // One batch is written while the next is built.
  BuiltBatch batches[2]{BuiltBatch(slots), BuiltBatch(slots)};
  std::expected<void, std::string> written;
  std::size_t b = 0;
  for (std::size_t first = 0; first < count; first += slots, b ^= 1) {
    batches[b].first = first;
    batches[b].count = std::min(slots, count - first);
    auto step = [&] {
      tbb::parallel_invoke([&] { build_batch(batches[b]); }, [&] { written = write_batch(batches[b ^ 1]); });
    };
    if (arena)
      arena->execute(step);
    else
      step();
    if (!written) return written;
  }
  return write_batch(batches[b ^ 1]);
}

std::expected<void, std::string> write_package_entries(Package& package, const std::vector<PackageEntry>& entries) {
  std::size_t count = 0;
  for (const PackageEntry& entry : entries) {
    const auto* built = std::get_if<std::pair<std::size_t, Package::EntryBuilder>>(&entry.content);
    count += built ? built->first : 1;
  }
  if (count > PACKAGE_MAX_ENTRIES) return fail_many();
  for (const PackageEntry& entry : entries) {
    std::expected<void, std::string> added;
    if (const auto* content = std::get_if<std::string>(&entry.content))
      added = package.add_entry(entry.name, entry.method, *content);
    else if (const auto* write = std::get_if<Package::StreamedContent>(&entry.content))
      added = package.add_streamed_entry(entry.name, *write);
    else if (const auto* built = std::get_if<std::pair<std::size_t, Package::EntryBuilder>>(&entry.content))
      added = package.add_built_entries(built->first, built->second);
    if (!added) return added;
  }
  return {};
}

std::expected<void, std::string> Package::finish() {
  if (auto fits = state_->check_size(state_->archive.position); !fits) return fits;
  zipFile zip = std::exchange(state_->zip, nullptr);
  if (int code = zipClose(zip, nullptr); code != ZIP_OK) return fail(state_->archive_error_text(code));
  if (auto fits = state_->check_size(state_->archive.position); !fits) return fits;
  return state_->archive.file.close();
}

}  // namespace parlevo
