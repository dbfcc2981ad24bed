#include "record/record_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/text.h"

namespace qm {
namespace {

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

int writeDurably(const std::filesystem::path& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  int error = writeAll(fd, bytes);
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  return error;
}

// The rename is only durable once the directory entry itself reaches storage.
int flushDirectory(const std::filesystem::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int error = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return error;
}

RecordError cannotWrite(const std::filesystem::path& destination, int error) {
  return {RecordError::Kind::WriteFailed,
          "cannot write " + displayPath(destination) + ": " + osErrorText(error)};
}

}  // namespace

std::filesystem::path temporaryPathFor(const std::filesystem::path& destination) {
  std::string name = destination.has_filename() ? lossyUtf8(destination.filename().native())
                                                : std::string("record.json");
  return parentOf(destination) / ("." + name + "." + std::to_string(::getpid()) + ".tmp");
}

std::expected<void, RecordError> writeRecordFile(const std::filesystem::path& destination,
                                                 const std::string& text) {
  // The empty file reserves the name against every other writer, this
  // program's other sessions included; O_EXCL also refuses a directory.
  int claim = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (claim < 0) {
    int error = errno;
    if (error == EEXIST)
      return std::unexpected(
          RecordError{RecordError::Kind::RecordExists,
                      "refusing to overwrite an existing record at " + displayPath(destination)});
    return std::unexpected(cannotWrite(destination, error));
  }
  ::close(claim);

  const auto temporary = temporaryPathFor(destination);
  int error = writeDurably(temporary, text + "\n");
  if (error == 0 && ::rename(temporary.c_str(), destination.c_str()) != 0) error = errno;
  if (error == 0) error = flushDirectory(parentOf(destination));
  if (error != 0) {
    ::unlink(temporary.c_str());
    ::unlink(destination.c_str());
    return std::unexpected(cannotWrite(destination, error));
  }
  return {};
}

}  // namespace qm
