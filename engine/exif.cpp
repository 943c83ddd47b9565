#include "engine/exif.hpp"

#include <libheif/heif.h>
#include <exiv2/basicio.hpp>
#include <exiv2/bmffimage.hpp>
#include <exiv2/error.hpp>
#include <exiv2/exif.hpp>
#include <exiv2/image.hpp>
#include <exiv2/jpgimage.hpp>
#include <exiv2/pngimage.hpp>
#include <exiv2/tiffimage.hpp>
#include <exiv2/webpimage.hpp>
#include <exiv2/xmp_exiv2.hpp>

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "engine/fields.hpp"
#include "engine/keys.hpp"

namespace parlevo {
namespace {

namespace fs = std::filesystem;

struct CameraField {
  const char* exif_key;
  std::string_view label;
  bool is_date_time;
};

// DateTimeOriginal sits in the Exif directory, Make and Model in the primary image's directory
// (IFD0); the thumbnail's directory (IFD1) is never read.
const CameraField CAMERA_FIELDS[] = {{"Exif.Photo.DateTimeOriginal", "Captured: ", true},
                                     {"Exif.Image.Make", "Make: ", false},
                                     {"Exif.Image.Model", "Model: ", false}};

constexpr std::string_view SUFFIX_OPEN = " [EXIF: ";
constexpr std::string_view SUFFIX_CLOSE = "]";
constexpr std::string_view PIECE_SEPARATOR = " | ";
constexpr std::string_view TEXT_SEPARATOR = ", ";
constexpr std::string_view UNKNOWN_DATE_TIME = "unknown";

// ---------------------------------------------------------------- display texts

bool is_printable_ascii(unsigned char c) { return c >= 0x20 && c < 0x7f; }

void append_quoted_ascii(std::string& out, std::string_view text) {
  static constexpr char HEX_DIGITS[] = "0123456789abcdef";
  out += '"';
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (is_printable_ascii(c)) {
      out += ch;
    } else {
      out += "\\x";
      out += HEX_DIGITS[c >> 4];
      out += HEX_DIGITS[c & 0xf];
    }
  }
  out += '"';
}

// An ASCII field holds NUL-terminated texts; writers pad to an even length with extra NULs,
// which are not texts of their own.
std::vector<std::string_view> split_ascii_texts(std::string_view raw) {
  while (!raw.empty() && raw.back() == '\0') raw.remove_suffix(1);
  std::vector<std::string_view> texts;
  for (;;) {
    const std::size_t end = raw.find('\0');
    texts.push_back(raw.substr(0, end));
    if (end == std::string_view::npos) return texts;
    raw.remove_prefix(end + 1);
  }
}

std::string ascii_display(const std::vector<std::string_view>& texts) {
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += TEXT_SEPARATOR;
    append_quoted_ascii(out, texts[i]);
  }
  return out;
}

// EXIF marks an unknown date-time by blanking its digits (or all of it) with spaces.
bool is_blank_date_time(std::string_view text) { return text.find_first_not_of(" :") == std::string_view::npos; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "YYYY:MM:DD HH:MM:SS" as "YYYY-MM-DD HH:MM:SS"; anything else is not a date-time.
std::optional<std::string> date_time_display(std::string_view text) {
  constexpr std::string_view SHAPE = "dddd:dd:dd dd:dd:dd";
  if (text.size() != SHAPE.size()) return std::nullopt;
  for (std::size_t i = 0; i < SHAPE.size(); ++i)
    if (SHAPE[i] == 'd' ? !is_digit(text[i]) : text[i] != SHAPE[i]) return std::nullopt;
  std::string out(text);
  out[4] = out[7] = '-';
  return out;
}

std::string raw_value_bytes(const Exiv2::Exifdatum& datum) {
  std::string raw(static_cast<std::size_t>(datum.size()), '\0');
  if (!raw.empty()) datum.copy(reinterpret_cast<Exiv2::byte*>(raw.data()), Exiv2::bigEndian);
  return raw;
}

std::string field_display(const Exiv2::Exifdatum& datum, bool is_date_time) {
  // Cameras that store these fields in another type are rare; the reader's rendering will do.
  if (datum.typeId() != Exiv2::asciiString) return datum.toString();
  const std::string raw = raw_value_bytes(datum);
  const auto texts = split_ascii_texts(raw);
  if (is_date_time) {
    if (auto date_time = date_time_display(texts.front())) return *date_time;
    if (is_blank_date_time(texts.front())) return std::string(UNKNOWN_DATE_TIME);
  }
  return ascii_display(texts);
}

// "Captured: ...", "Make: ...", "Model: ..." for the fields present, in that order.
std::vector<std::string> camera_pieces(const Exiv2::ExifData& exif) {
  std::vector<std::string> pieces;
  for (const CameraField& field : CAMERA_FIELDS) {
    const auto it = exif.findKey(Exiv2::ExifKey(field.exif_key));
    if (it == exif.end()) continue;
    pieces.push_back(std::string(field.label) + field_display(*it, field.is_date_time));
  }
  return pieces;
}

std::string camera_suffix(const std::vector<std::string>& pieces) {
  std::string out(SUFFIX_OPEN);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) out += PIECE_SEPARATOR;
    out += pieces[i];
  }
  out += SUFFIX_CLOSE;
  return out;
}

// ---------------------------------------------------------------- reading files

using HeifContext = std::unique_ptr<heif_context, decltype(&heif_context_free)>;
using HeifHandle = std::unique_ptr<heif_image_handle, decltype(&heif_image_handle_release)>;

// The Exif item of a HEIF file starts with the big-endian offset of the TIFF header that follows.
std::optional<Exiv2::ExifData> decode_heif_exif_item(const std::vector<std::uint8_t>& item) {
  if (item.size() < 4) return std::nullopt;
  const std::size_t offset =
      std::size_t{item[0]} << 24 | std::size_t{item[1]} << 16 | std::size_t{item[2]} << 8 | std::size_t{item[3]};
  if (offset >= item.size() - 4) return std::nullopt;
  Exiv2::ExifData exif;
  Exiv2::ExifParser::decode(exif, item.data() + 4 + offset, static_cast<long>(item.size() - 4 - offset));
  return exif;
}

// The reader's own HEIF support finds the Exif item only in some box layouts (not in the one
// libheif writes), so HEIF goes through libheif, which reads the metadata of the primary image.
std::optional<Exiv2::ExifData> read_heif_exif(const fs::path& path) {
  HeifContext context(heif_context_alloc(), heif_context_free);
  if (!context || heif_context_read_from_file(context.get(), path.c_str(), nullptr).code != heif_error_Ok)
    return std::nullopt;
  heif_image_handle* primary = nullptr;
  if (heif_context_get_primary_image_handle(context.get(), &primary).code != heif_error_Ok) return std::nullopt;
  const HeifHandle handle(primary, heif_image_handle_release);
  heif_item_id id = 0;
  if (heif_image_handle_get_list_of_metadata_block_IDs(handle.get(), "Exif", &id, 1) != 1) return std::nullopt;
  // A damaged item table may claim any size; no item is larger than its file.
  const std::size_t size = heif_image_handle_get_metadata_size(handle.get(), id);
  if (size > fs::file_size(path)) return std::nullopt;
  std::vector<std::uint8_t> item(size);
  if (heif_image_handle_get_metadata(handle.get(), id, item.data()).code != heif_error_Ok) return std::nullopt;
  return decode_heif_exif_item(item);
}

bool is_exif_container(int type) {
  return type == Exiv2::ImageType::jpeg || type == Exiv2::ImageType::tiff || type == Exiv2::ImageType::png ||
         type == Exiv2::ImageType::webp;
}

// The container is recognised by content. A plain FileIo, never a path given to the reader
// whole: it would fetch "http://" names over the network and read "-" from standard input.
// Other types the reader knows (videos, raw formats) are left alone.
std::optional<Exiv2::ExifData> read_exif(const fs::path& path) {
  Exiv2::BasicIo::AutoPtr io(new Exiv2::FileIo(path.string()));
  const int type = Exiv2::ImageFactory::getType(*io);
  if (type == Exiv2::ImageType::bmff) return read_heif_exif(path);
  if (!is_exif_container(type)) return std::nullopt;
  const auto image = Exiv2::ImageFactory::open(io);  // closes the file when it goes
  image->readMetadata();
  return image->exifData();
}

// Damaged files make the reader throw; they are skipped like files without camera data.
std::vector<std::string> read_camera_pieces(const fs::path& path) {
  try {
    if (auto exif = read_exif(path)) return camera_pieces(*exif);
  } catch (const std::exception&) {
  }
  return {};
}

// Only regular files: a FIFO or device named by an export would block or never end.
bool is_readable_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

std::optional<fs::path> attachment_path(const fs::path& folder, const Value& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string_view text = value.as_string();
  // A NUL would cut the name short and open another file than the one named.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  return folder / fs::path(text);  // an absolute text replaces the folder
}

std::vector<std::string> first_camera_pieces(const ChatRecord& record, const fs::path& folder) {
  for (const KeyId key : ATTACHMENT_KEYS.ids) {
    const Value* value = record.find(key);
    if (value == nullptr) continue;
    const auto path = attachment_path(folder, *value);
    if (!path || !is_readable_file(*path)) continue;
    if (auto pieces = read_camera_pieces(*path); !pieces.empty()) return pieces;
  }
  return {};
}

std::recursive_mutex xmp_mutex;

void lock_xmp(void*, bool lock) {
  if (lock)
    xmp_mutex.lock();
  else
    xmp_mutex.unlock();
}

}  // namespace

void prepare_exif_reader() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The engine never prints; the reader would warn on stderr about every odd file.
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    Exiv2::XmpParser::initialize(lock_xmp, nullptr);
    Exiv2::enableBMFF(true);  // only to recognise HEIF; libheif reads it
    heif_init(nullptr);
  });
}

void extract_exif(ChatRecord& record, const std::optional<std::filesystem::path>& folder, Arena& texts) {
  if (!folder) return;
  prepare_exif_reader();
  const auto pieces = first_camera_pieces(record, *folder);
  if (pieces.empty()) return;
  record.set_text(KEY_MESSAGE, message_text(record) + camera_suffix(pieces), texts);
}

}  // namespace parlevo
