// Synthetic chat exports for the benchmark.
//
//   parlevo-bench-gen --format json|jsonl|wide|tiny|sparse|icon --size BYTES --out FILE [--seed N] [--count N]
//
// The output is a pure function of (format, size, seed), so runs on different
// machines convert the same bytes. "json" writes one nested document
// ({"export": {"chat": {..., "participants": [...], "messages": [...]}}}),
// "jsonl" one message object per line, each carrying its chat's id and title.
// "wide" is one object with as many keys as fit, "tiny" an array of tiny objects:
// shapes that show whether time stays linear in the number of keys or records.
// "sparse" is an array of objects that each have a key of their own (a table with as
// many columns as records), "icon" an image data URL of BYTES base64 characters: shapes
// whose outputs are many times their inputs.
// The file ends as soon as it reaches BYTES, so it is a little larger; with --count, a
// json or jsonl file ends after N messages instead.

#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// splitmix64: tiny, fast and identical everywhere, unlike <random>'s distributions.
struct Rng {
  std::uint64_t s;
  std::uint64_t next() {
    std::uint64_t z = (s += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>((next() >> 32) * n >> 32); }
  bool chance(std::uint32_t percent) { return below(100) < percent; }
  template <typename T, std::size_t N>
  const T& pick(const std::array<T, N>& a) {
    return a[below(N)];
  }
};

using sv = std::string_view;

constexpr std::array<sv, 64> kEnglish{
    "the",    "meeting", "is",     "moved", "to",     "tomorrow", "morning", "can",     "you",   "send",   "me",
    "file",   "please",  "thanks", "great", "idea",   "let's",    "talk",    "later",   "I",     "think",  "we",
    "should", "check",   "budget", "again", "before", "Friday",   "sounds",  "good",    "see",   "you",    "there",
    "ok",     "maybe",   "next",   "week",  "train",  "was",      "late",    "coffee",  "after", "lunch",  "did",
    "anyone", "read",    "report", "yet",   "new",    "version",  "looks",   "fine",    "just",  "landed", "call",
    "me",     "when",    "free",   "kids",  "are",    "asleep",   "finally", "weather", "today"};
constexpr std::array<sv, 40> kLatin{
    "café",       "mañana",   "señor", "niño",  "über",    "Straße", "Grüße", "garçon", "déjà",   "vu",
    "à",          "bientôt",  "où",    "est",   "la",      "gare",   "très",  "bien",   "müde",   "schön",
    "açúcar",     "pão",      "não",   "sí",    "corazón", "ça",     "va",    "élève",  "Zürich", "Ærøskøbing",
    "smørrebrød", "İstanbul", "çok",   "güzel", "łódź",    "żółw",   "český", "Dvořák", "naïve",  "façade"};
constexpr std::array<sv, 32> kCjk{
    "你好",       "明天",       "见面",       "谢谢", "没问题", "会议",       "文件",         "发送",
    "こんにちは", "ありがとう", "大丈夫",     "明日", "会議",   "よろしく",   "お願いします", "東京",
    "駅",         "안녕하세요", "감사합니다", "내일", "회의",   "파일",       "좋아요",       "서울",
    "中文",       "日本語",     "한국어",     "電車", "遅れて", "すみません", "午後",         "晚上"};
constexpr std::array<sv, 24> kArabic{"مرحبا", "شكرا", "غدا",  "الاجتماع", "في",     "الصباح", "أرسل",    "الملف",
                                     "من",    "فضلك", "جيد",  "جدا",      "إلى",    "اللقاء", "القاهرة", "دبي",
                                     "نعم",   "لا",   "ربما", "الأسبوع",  "القادم", "صباح",   "الخير",   "مساء"};
constexpr std::array<sv, 24> kEmoji{"😀",
                                    "😂",
                                    "🥲",
                                    "😍",
                                    "🤔",
                                    "👍",
                                    "👎",
                                    "🙏",
                                    "🎉",
                                    "🔥",
                                    "❤️",
                                    "💯",
                                    "🚗",
                                    "☕",
                                    "🍕",
                                    "🌧️",
                                    "👨‍👩‍👧",
                                    "🏳️‍🌈",
                                    "👍🏽",
                                    "🇯🇵",
                                    "✅",
                                    "❌",
                                    "📎",
                                    "🎂"};
constexpr std::array<sv, 16> kFirst{"Ana María", "Ben",    "Chloé", "Dmitri", "Élodie", "Fatima", "Gustavo", "Hiroshi",
                                    "Ingrid",    "Jürgen", "Kofi",  "Lars",   "Mei",    "Nadia",  "Olumide", "Priya"};
constexpr std::array<sv, 16> kLast{"O'Neill", "García", "Müller", "Nakamura", "Haddad", "Kowalski", "Smith",  "Ivanova",
                                   "Dubois",  "Rossi",  "Kim",    "Okafor",   "Silva",  "Chen",     "Öztürk", "Novák"};
constexpr std::array<sv, 5> kStatus{"online", "away", "offline", "Busy", "do not disturb"};
constexpr std::array<sv, 8> kOffsets{"+00:00", "+01:00", "+02:00", "-05:00", "-08:00", "+05:30", "+09:00", "Z"};
constexpr std::array<sv, 4> kReactions{"👍", "❤️", "😂", "🎉"};

struct Out {
  std::FILE* f;
  std::string buf;
  std::uint64_t written = 0;
  explicit Out(std::FILE* file) : f(file) { buf.reserve(1 << 22); }
  void flush() {
    if (!buf.empty() && std::fwrite(buf.data(), 1, buf.size(), f) != buf.size()) {
      std::perror("parlevo-bench-gen: write");
      std::exit(1);
    }
    written += buf.size();
    buf.clear();
  }
  std::uint64_t size() const { return written + buf.size(); }
  Out& operator<<(sv s) {
    buf.append(s);
    return *this;
  }
  Out& operator<<(char c) {
    buf.push_back(c);
    return *this;
  }
  Out& num(std::uint64_t v, int width = 0) {
    char tmp[24];
    auto end = std::to_chars(tmp, tmp + sizeof tmp, v).ptr;
    for (int pad = width - static_cast<int>(end - tmp); pad > 0; --pad) buf.push_back('0');
    buf.append(tmp, end);
    return *this;
  }
  // JSON string literal; pool words are valid UTF-8, so only ASCII needs escaping.
  Out& str(sv s) {
    buf.push_back('"');
    for (char c : s) {
      switch (c) {
        case '"': buf.append("\\\""); break;
        case '\\': buf.append("\\\\"); break;
        case '\n': buf.append("\\n"); break;
        case '\t': buf.append("\\t"); break;
        default: buf.push_back(c);
      }
    }
    buf.push_back('"');
    return *this;
  }
};

// Message text: mostly 20-200 characters, some short replies, a few long ones;
// commas, double quotes, line breaks, several scripts and emoji.
void make_text(Rng& r, std::string& t) {
  t.clear();
  std::uint32_t kind = r.below(100);
  std::size_t target = kind < 8 ? 3 + r.below(17) : kind < 95 ? 20 + r.below(181) : 200 + r.below(800);
  std::uint32_t script = r.below(100);
  bool first = true;
  while (t.size() < target) {
    if (!first) {
      std::uint32_t sep = r.below(100);
      if (sep < 8)
        t += ", ";
      else if (sep < 10)
        t += "\n";
      else if (sep < 11)
        t += ".\n\n";
      else
        t += ' ';
    }
    first = false;
    std::uint32_t w = r.below(100);
    sv word = script < 60   ? (w < 90 ? r.pick(kEnglish) : r.pick(kLatin))
              : script < 75 ? (w < 60 ? r.pick(kLatin) : r.pick(kEnglish))
              : script < 87 ? (w < 85 ? r.pick(kCjk) : r.pick(kEnglish))
                            : (w < 85 ? r.pick(kArabic) : r.pick(kEnglish));
    if (w >= 97) {
      t += '"';
      t += word;
      t += '"';
    } else {
      t += word;
    }
    if (r.chance(4)) {
      t += ' ';
      t += r.pick(kEmoji);
    }
  }
  if (r.chance(15)) t += r.chance(50) ? "?" : "!";
}

struct Clock {
  std::int64_t t = 1'704'067'200;  // 2024-01-01T00:00:00Z
};

// RFC 3339 local time for UTC seconds `utc` shown at the given offset.
void timestamp(Out& o, std::int64_t utc, sv off) {
  int minutes = 0;
  if (off != "Z") {
    minutes = ((off[1] - '0') * 10 + (off[2] - '0')) * 60 + (off[4] - '0') * 10 + (off[5] - '0');
    if (off[0] == '-') minutes = -minutes;
  }
  std::int64_t local = utc + minutes * 60;
  std::int64_t days = local / 86400, secs = local % 86400;
  // civil_from_days (Howard Hinnant)
  std::int64_t z = days + 719468, era = z / 146097, doe = z - era * 146097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = yoe + era * 400, doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
  std::int64_t d = doy - (153 * mp + 2) / 5 + 1, m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
  o << '"';
  o.num(y, 4) << '-';
  o.num(m, 2) << '-';
  o.num(d, 2) << 'T';
  o.num(secs / 3600, 2) << ':';
  o.num(secs / 60 % 60, 2) << ':';
  o.num(secs % 60, 2) << off << '"';
}

struct Chat {
  std::string id, title;
  std::uint32_t participants;
};

void participant_id(Out& o, std::uint32_t i) {
  o << "\"u";
  o.num(i + 1) << '"';
}

void message(Out& o, Rng& r, std::uint64_t id, const Chat& chat, Clock& clock, std::string& text, bool line) {
  clock.t += 1 + r.below(r.chance(5) ? 36000 : 300);
  std::uint32_t sender = r.below(chat.participants);
  std::uint32_t k = r.below(100);
  sv type = k < 72 ? "text" : k < 82 ? "image" : k < 88 ? "file" : k < 93 ? "voice" : k < 97 ? "sticker" : "system";
  o << "{";
  if (line) {
    o << "\"chat_id\":";
    o.str(chat.id) << ",\"chat_title\":";
    o.str(chat.title) << ',';
  }
  o << "\"id\":";
  o.num(id) << ",\"sender\":";
  participant_id(o, sender);
  o << ",\"timestamp\":";
  timestamp(o, clock.t, kOffsets[sender % kOffsets.size()]);
  o << ",\"type\":\"" << type << '"';
  if (type == "text" || type == "system" || r.chance(40)) {
    make_text(r, text);
    o << ",\"text\":";
    o.str(text);
  }
  if (sender == 0)
    o << ",\"from_me\":true";
  else if (r.chance(10))
    o << ",\"from_me\":false";
  if (r.chance(6)) {
    o << ",\"reply_to\":";
    if (id > 1 && r.chance(90))
      o.num(1 + r.below(static_cast<std::uint32_t>(id - 1 < 4000000000u ? id - 1 : 4000000000u)));
    else
      o << "null";
  }
  if (r.chance(3)) o << ",\"edited\":true,\"edited_at\":null";
  if (r.chance(2)) o << ",\"forwarded\":true";
  if (type == "image" || type == "file" || type == "voice") {
    o << ",\"attachments\":[";
    std::uint32_t n = type == "image" && r.chance(20) ? 2 + r.below(3) : 1;
    for (std::uint32_t a = 0; a < n; ++a) {
      if (a) o << ',';
      std::uint64_t serial = id * 8 + a;
      if (type == "image") {
        o << "{\"file\":\"IMG_";
        o.num(serial % 100000, 5) << ".jpg\",\"mime\":\"image/jpeg\",\"size\":";
        o.num(20000 + r.below(4000000)) << ",\"width\":";
        o.num(640 + r.below(3400)) << ",\"height\":";
        o.num(480 + r.below(2600)) << '}';
      } else if (type == "file") {
        o << "{\"file\":\"Report Q";
        o.num(1 + r.below(4)) << ", final \\\"v";
        o.num(1 + r.below(9)) << "\\\".pdf\",\"mime\":\"application/pdf\",\"size\":";
        o.num(1000 + r.below(20000000)) << ",\"pages\":";
        if (r.chance(80))
          o.num(1 + r.below(120));
        else
          o << "null";
        o << '}';
      } else {
        o << "{\"file\":\"voice-";
        o.num(serial) << ".ogg\",\"mime\":\"audio/ogg\",\"duration\":";
        o.num(1 + r.below(300)) << '.';
        o.num(r.below(10)) << '}';
      }
    }
    o << ']';
  }
  if (r.chance(12)) {
    o << ",\"reactions\":{";
    std::uint32_t n = 1 + r.below(3), start = r.below(kReactions.size());
    for (std::uint32_t e = 0; e < n; ++e) {
      if (e) o << ',';
      o.str(kReactions[(start + e) % kReactions.size()]) << ":[";
      std::uint32_t who = 1 + r.below(4);
      for (std::uint32_t w = 0; w < who; ++w) {
        if (w) o << ',';
        participant_id(o, r.below(chat.participants));
      }
      o << ']';
    }
    o << '}';
  }
  o << '}';
}

void title(Rng& r, std::string& t, std::uint32_t n) {
  static constexpr std::array<sv, 8> kTitles{
      "Weekend trip", "Équipe projet",    "家族",       "Book club, \"classics\"", "أصدقاء",
      "Q3 planning",  "Fußball 🏟️", "Dinner crew"};
  t = kTitles[(n + r.below(kTitles.size())) % kTitles.size()];
}

void make_chat(Rng& r, Chat& c, std::uint32_t n) {
  c.id = "chat-";
  char tmp[16];
  std::snprintf(tmp, sizeof tmp, "%06u", n);
  c.id += tmp;
  title(r, c.title, n);
  c.participants = 2 + r.below(40);
}

void participants(Out& o, Rng& r, const Chat& c) {
  o << "\"participants\":[\n";
  for (std::uint32_t i = 0; i < c.participants; ++i) {
    if (i) o << ",\n";
    o << "{\"id\":";
    participant_id(o, i);
    std::string name(kFirst[(i + r.below(3)) % kFirst.size()]);
    name += ' ';
    name += kLast[r.below(kLast.size())];
    o << ",\"name\":";
    o.str(name) << ",\"status\":";
    o.str(r.pick(kStatus));
    if (r.chance(20)) o << ",\"phone\":null";
    o << '}';
  }
  o << "\n]";
}

// An image data URL with `size` base64 characters (rounded up to whole groups of four).
void icon(Out& o, Rng& r, std::uint64_t size) {
  static constexpr sv kBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  o << "data:image/png;base64,";
  for (std::uint64_t i = 0; i < (size + 3) / 4 * 4; ++i) o << kBase64[r.below(kBase64.size())];
}

int usage() {
  std::fputs(
      "usage: parlevo-bench-gen --format json|jsonl|wide|tiny|sparse|icon --size BYTES --out FILE [--seed N] "
      "[--count N]\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string format, out_path;
  std::uint64_t size = 0, seed = 20240503, count = 0;
  for (int i = 1; i < argc; ++i) {
    sv a = argv[i];
    if (i + 1 >= argc) return usage();
    sv v = argv[++i];
    if (a == "--format")
      format = v;
    else if (a == "--out")
      out_path = v;
    else if (a == "--size" || a == "--seed" || a == "--count") {
      std::uint64_t n = 0;
      auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
      if (ec != std::errc{} || p != v.data() + v.size()) return usage();
      (a == "--size" ? size : a == "--seed" ? seed : count) = n;
    } else
      return usage();
  }
  const bool messages = format == "json" || format == "jsonl";
  if ((!messages && format != "wide" && format != "tiny" && format != "sparse" && format != "icon") ||
      out_path.empty() || (size == 0 && count == 0) || (count && !messages))
    return usage();
  if (size == 0) size = UINT64_MAX;
  if (count == 0) count = UINT64_MAX;

  std::FILE* f = std::fopen(out_path.c_str(), "wb");
  if (!f) {
    std::perror(out_path.c_str());
    return 1;
  }
  Out o(f);
  Rng r{seed};
  std::string text;
  Clock clock;
  std::uint64_t id = 0;

  if (format == "json") {
    Chat chat;
    make_chat(r, chat, 1);
    o << "{\"export\":{\"version\":2,\"generated_at\":\"2024-12-31T23:59:59+01:00\",\"source\":\"bench\","
         "\"complete\":true,\"chat\":{\"id\":";
    o.str(chat.id) << ",\"title\":";
    o.str(chat.title) << ",\"archived\":false,\"pinned_message\":null,\n";
    participants(o, r, chat);
    o << ",\n\"messages\":[\n";
    constexpr sv kTail = "\n]}}}\n";
    while (o.size() + kTail.size() < size && id < count) {
      if (id) o << ",\n";
      message(o, r, ++id, chat, clock, text, false);
      if (o.buf.size() > (1u << 22) - 8192) o.flush();
    }
    o << kTail;
  } else if (format == "wide" || format == "tiny") {
    const bool wide = format == "wide";
    o << (wide ? "{" : "[");
    while (o.size() + 2 < size) {
      if (id) o << ",";
      if (wide) {
        o << "\"k";
        o.num(id, 8) << "\":";
        o.num(r.below(1000), 1);
      } else {
        o << "{\"v\":";
        o.num(id, 1) << "}";
      }
      ++id;
      if (o.buf.size() > (1u << 22) - 8192) o.flush();
    }
    o << (wide ? "}\n" : "]\n");
  } else if (format == "sparse") {
    o << "[";
    while (o.size() + 2 < size) {
      if (id) o << ",";
      o << "{\"k";
      o.num(id, 5) << "\":\"payload ";
      o.num(id, 5) << "\"}";
      ++id;
      if (o.buf.size() > (1u << 22) - 8192) o.flush();
    }
    o << "]\n";
  } else if (format == "icon") {
    icon(o, r, size);
  } else {
    // Several chats interleaved, as an export of a whole account would be.
    std::vector<Chat> chats(24);
    for (std::uint32_t i = 0; i < chats.size(); ++i) make_chat(r, chats[i], i + 1);
    while (o.size() < size && id < count) {
      message(o, r, ++id, chats[r.below(static_cast<std::uint32_t>(chats.size()))], clock, text, true);
      o << '\n';
      if (o.buf.size() > (1u << 22) - 8192) o.flush();
    }
  }
  o.flush();
  if (std::fclose(f) != 0) {
    std::perror(out_path.c_str());
    return 1;
  }
  std::fprintf(stderr, "%s: %llu bytes, %llu messages\n", out_path.c_str(), static_cast<unsigned long long>(o.written),
               static_cast<unsigned long long>(id));
  return 0;
}
