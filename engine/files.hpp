#pragma once
// Files as the engine opens them: descriptors that close themselves, and system error texts.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace parlevo {

std::string system_error_text(int error);

// An open file descriptor, closed when it goes out of scope unless closed before.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes now; gives the system error text of a failed close (written data may be lost).
  [[nodiscard]] std::expected<void, std::string> close();

 private:
  int fd_ = -1;
};

// A path that a C call would cut short at a NUL byte is refused before anything opens it.
bool holds_nul(std::string_view path);
inline constexpr std::string_view NUL_PATH_TEXT = "Invalid path: it contains a NUL character";
// Why an existing file of this mode cannot be replaced by an output (a folder, a device, a
// pipe), or nothing when it can.
std::optional<std::string> refuse_replacing(const std::string& path, unsigned mode);

// A new version of a file, written under a temporary name in the same folder and put in the
// file's place only by commit(), so that a failure at any point leaves the old file as it was
// and no reader ever sees half a file. A symlink at the path is written through, as opening
// the path would; anything but a regular file there is refused.
class ReplacementFile {
 public:
  // The temporary file's name ends in `extension` (".accdb", say) after ".tmp".
  [[nodiscard]] static std::expected<ReplacementFile, std::string> create(const std::string& path,
                                                                          std::string_view extension = {});
  ReplacementFile(ReplacementFile&& other) noexcept;
  ReplacementFile& operator=(ReplacementFile&&) = delete;
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  ~ReplacementFile();  // removes the temporary file unless committed

  int fd() const { return file_.get(); }
  const std::string& temporary_path() const { return temporary_; }
  // Removes the temporary file but keeps its name, for a program that creates the file there
  // itself; commit() then puts what it wrote in the destination's place.
  void leave_to_program();
  // Syncs and closes the file, renames it over the destination and syncs the folder.
  [[nodiscard]] std::expected<void, std::string> commit();
  // As commit(), but a file that has appeared at the destination is never replaced: false then,
  // and the temporary file is removed with this object.
  [[nodiscard]] std::expected<bool, std::string> commit_without_replacing();

 private:
  std::expected<void, std::string> sync_and_close();
  template <class Rename>
  std::expected<bool, std::string> place(Rename rename);
  ReplacementFile(FileDescriptor file, std::string target, std::string temporary)
      : file_(std::move(file)), target_(std::move(target)), temporary_(std::move(temporary)) {}
  FileDescriptor file_;
  std::string target_, temporary_;  // temporary_ is empty once committed or moved from
};

// Removes the temporary file of every output of this process not yet in place, and refuses
// new ones and their commits from then on: an application that ends during a conversion leaves
// each destination as it was, without the half-written file beside it.
void remove_unfinished_outputs();
// Called with the destination of each output once its temporary file exists, on the thread
// that writes it (an automated test holds a conversion there).
void set_output_started_hook(std::function<void(const std::string& destination)> hook);
// The path with every symlink in it resolved, the last one too when it points at nothing yet:
// the file that a program following links (SQLite does) opens or creates there.
std::string resolved_path(const std::string& path);

// Gives 0 or the errno of the failed write.
int write_all(int fd, std::string_view bytes);
// Creates or truncates a file for writing; gives the system error text on failure.
[[nodiscard]] std::expected<FileDescriptor, std::string> create_output_file(const std::string& path);
// Writes bytes to a path whole, replacing the file only once all of them are written.
[[nodiscard]] std::expected<void, std::string> write_file(const std::string& path, std::string_view bytes);

}  // namespace parlevo
