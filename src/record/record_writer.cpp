#include "record/record_writer.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/os_random.h"
#include "common/text.h"

namespace qm {
namespace {

// A temporary name that is taken (by a link someone placed, or by chance) is
// passed over for a fresh one this many times.
constexpr int kTemporaryAttempts = 8;

std::filesystem::path parentOf(const std::filesystem::path& path) {
  auto parent = path.parent_path();
  return parent.empty() ? std::filesystem::path(".") : parent;
}

// Returns 0 or the errno of the first failing step.
int writeAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

// The link or rename is only durable once the directory entry itself
// reaches storage.
int flushDirectory(const std::filesystem::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int error = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return error;
}

RecordError cannotWrite(const std::filesystem::path& destination, int error) {
  return {RecordError::Kind::WriteFailed, "cannot write " + displayPath(destination) + ": " + osErrorText(error)};
}

RecordError recordExists(const std::filesystem::path& destination) {
  return {RecordError::Kind::RecordExists, "refusing to overwrite an existing record at " + displayPath(destination)};
}

// Creates, fills and flushes a temporary that did not exist before (O_EXCL),
// never through a link (O_NOFOLLOW). Returns its path, or the error.
std::expected<std::filesystem::path, RecordError> writeTemporary(const std::filesystem::path& destination,
                                                                 const std::string& bytes,
                                                                 const TemporarySuffix& suffix) {
  int error = EEXIST;
  for (int attempt = 0; attempt < kTemporaryAttempts && error == EEXIST; ++attempt) {
    auto drawn = suffix ? suffix() : randomHexId();
    if (!drawn) return std::unexpected(RecordError{RecordError::Kind::WriteFailed, drawn.error()});
    const auto temporary = temporaryPathFor(destination, *drawn);
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      error = errno;
      continue;
    }
    error = writeAll(fd, bytes);
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0) return temporary;
    ::unlink(temporary.c_str());
    return std::unexpected(cannotWrite(destination, error));
  }
  return std::unexpected(cannotWrite(destination, error));
}

// Gives the temporary the destination name without replacing anything; 0 on
// success, EEXIST when the name is taken, or the failing errno. The
// temporary is gone afterwards whatever the outcome, except after a link,
// where the caller removes it.
int place(const std::filesystem::path& temporary, const std::filesystem::path& destination, Placement placement) {
  if (placement == Placement::Link) {
    if (::link(temporary.c_str(), destination.c_str()) == 0) return 0;
    const int error = errno;
    if (error != EPERM && error != ENOTSUP && error != EOPNOTSUPP) return error;
    placement = Placement::RenameNoReplace;
  }
  if (placement == Placement::RenameNoReplace) {
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0) return 0;
    const int error = errno;
    if (error != EINVAL && error != ENOSYS && error != ENOTSUP && error != EOPNOTSUPP) return error;
  }
  // Last resort: the empty file reserves the name, then the rename fills it.
  // Only here can an interruption leave an empty file under the name.
  int claim = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (claim < 0) return errno;
  ::close(claim);
  if (::rename(temporary.c_str(), destination.c_str()) == 0) return 0;
  const int error = errno;
  ::unlink(destination.c_str());
  return error;
}

}  // namespace

std::filesystem::path temporaryPathFor(const std::filesystem::path& destination, const std::string& suffix) {
  std::string name = destination.has_filename() ? lossyUtf8(destination.filename().native())
                                                : std::string("record.json");
  return parentOf(destination) / ("." + name + "." + std::to_string(::getpid()) + "." + suffix + ".tmp");
}

std::expected<RecordStored, RecordError> writeRecordFile(const std::filesystem::path& destination,
                                                         const std::string& text, const TemporarySuffix& suffix,
                                                         Placement first) {
  auto temporary = writeTemporary(destination, text + "\n", suffix);
  if (!temporary) return std::unexpected(temporary.error());
  const int error = place(*temporary, destination, first);
  // After a link the temporary is a second name of the record; after a
  // rename it is gone already and this fails harmlessly.
  ::unlink(temporary->c_str());
  if (error == EEXIST) return std::unexpected(recordExists(destination));
  if (error != 0) return std::unexpected(cannotWrite(destination, error));

  RecordStored stored;
  // The record is complete under its name; a directory that cannot be
  // flushed (one that may be written but not read, say) does not undo that.
  if (const int flush = flushDirectory(parentOf(destination)); flush != 0)
    stored.warning = "quellmark-compare: warning: the record at " + displayPath(destination) +
                     " is written, but its directory could not be flushed to stable storage: " +
                     osErrorText(flush);
  return stored;
}

}  // namespace qm
