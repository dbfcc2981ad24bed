/*
 * Tests that produceProxy encodes a lane into the cache, reuses a proxy already there, replaces
 * anything else under the proxy's name, and fails without a writable cache only when it has to
 * write. Lanes of up to 8 channels should come out as FLAC that the reference `flac` tool checks
 * and decodes back to the source samples. Wider lanes should come out as extensible WAV, with a
 * block-checksums file beside them. The helpers build deterministic audio, its raw little-endian
 * bytes, and the umask and timestamps the assertions compare against.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <ctime>
#include <functional>

#include "cache/proxy_store.h"
#include "test_support.h"
#include "whole_lane.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::TempDir;
using test::writeFile;

// A 64-character hexadecimal name used as the content's sha256; kOtherDigest is a second name,
// which no test plants a proxy for.
const std::string kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kOtherDigest(64, 'f');

// Full-range pseudo-random samples that start with a frame at each extreme.
DecodedAudio audio(std::uint16_t channels, std::uint32_t bits, std::size_t frames) {
  DecodedAudio a;
  a.channels = channels;
  a.bits = bits;
  a.sample_rate = 48000;
  // The largest positive sample of this depth: 32767 for 16 bits, 127 for 8 bits.
  const std::int64_t high = (std::int64_t{1} << (bits - 1)) - 1;
  // Seeds a xorshift generator, so every call with the same arguments yields the same samples.
  std::uint64_t state = 88172645463325252ULL;
  for (std::size_t i = 0; i < frames * channels; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    // Folds the state into the 2*high+2 values of the signed range; for 16 bits, 0..65535 shifted
    // down by 32768 gives -32768..32767.
    std::int64_t value = static_cast<std::int64_t>(state % static_cast<std::uint64_t>(2 * high + 2)) - high - 1;
    // The first frame holds every channel's minimum and the second frame every channel's maximum,
    // so both extremes are exercised.
    if (i < channels) value = -high - 1;
    else if (i < 2u * channels) value = high;
    a.samples.push_back(static_cast<std::int32_t>(value));
  }
  return a;
}

// Samples as little-endian signed integers of bits / 8 bytes.
std::string rawLittleEndian(const DecodedAudio& a) {
  std::string out;
  for (std::int32_t v : a.samples)
    for (std::uint32_t b = 0; b < a.bits / 8; ++b) out.push_back(static_cast<char>((static_cast<std::uint32_t>(v) >> (8 * b)) & 0xFF));
  return out;
}

mode_t currentUmask() {
  // The umask can only be read by setting it, so the old mask is put back at once.
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// Compared with a file's access time by whole seconds only.
struct timespec coarseNow() {
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return now;
}

void setTimes(const fs::path& path, std::int64_t accessed, std::int64_t modified) {
  const struct timespec times[2] = {{accessed, 0}, {modified, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

struct stat metadata(const fs::path& path) {
  struct stat s {};
  // EXPECT rather than ASSERT, because gtest's fatal assertions need a function that returns void.
  EXPECT_EQ(::stat(path.c_str(), &s), 0);
  return s;
}

// The reference `flac` command with only its arguments set.
test::ProcessResult runFlac(std::vector<std::string> args) {
  test::ProcessOptions options;
  options.args = std::move(args);
  return test::runProcess("/usr/bin/flac", options);
}

TEST(PlaybackProxy, FlacProxiesDecodeToTheSourceSamples) {
  struct Case {
    const char* name;
    std::uint16_t channels;
    std::uint32_t bits;
  };
  const Case cases[] = {
      {"stereo 16-bit", 2, 16},
      {"stereo 24-bit", 2, 24},
      {"mono 8-bit", 1, 8},
      {"6-channel 16-bit", 6, 16},
      {"8-channel 24-bit", 8, 24},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    ProxyCache cache{tmp.path(), 0};
    // 12388 frames, which is not a multiple of 4096, so the stream ends in a short run.
    DecodedAudio source = audio(c.channels, c.bits, 3 * 4096 + 100);
    auto proxy = produceProxy(cache, kDigest, source);
    ASSERT_TRUE(proxy) << proxy.error();
    EXPECT_EQ(proxy->path, tmp.path() / (kDigest + ".flac"));
    EXPECT_EQ(proxy->kind, ProxyKind::Flac);
    // A FLAC proxy carries no block checksums.
    EXPECT_EQ(proxy->blocks, nullptr);
    // The directory holds exactly one entry, the proxy, so no temporary file or checksums file is
    // left behind.
    EXPECT_EQ(fs::directory_iterator(tmp.path())->path(), proxy->path);
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);

    // `flac -t` checks every frame's CRCs and the STREAMINFO MD5.
    auto checked = runFlac({"-t", "-s", proxy->path.string()});
    EXPECT_EQ(checked.status, 0) << checked.err;
    // Asks for raw output in the layout rawLittleEndian produces, so the two can be compared byte
    // for byte.
    auto decoded = runFlac({"-d", "-s", "--force-raw-format", "--endian=little", "--sign=signed", "-o",
                            (tmp / "out.raw").string(), proxy->path.string()});
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    EXPECT_TRUE(readFile(tmp / "out.raw") == rawLittleEndian(source)) << "decoded samples differ";
  }
}

TEST(PlaybackProxy, WideSourcesBecomeExtensibleWav) {
  struct Case {
    const char* name;
    std::uint16_t channels;
    std::uint32_t bits;
    std::uint32_t mask;
    std::string expected_error;
  };
  const Case cases[] = {
      {"9 channels", 9, 16, 0x1FF, ""},
      {"10 channels, 24-bit", 10, 24, 0x3FF, ""},
      {"24 channels", 24, 16, 0x3FFFF, ""},
      {"10 channels of 20 bits", 10, 20, 0, "wav writer: The wave format of the file is not supported."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    ProxyCache cache{tmp.path(), 0};
    DecodedAudio source = audio(c.channels, c.bits, 1000);
    // The layout a decoder reports plays no part in the proxy's mask.
    source.layout = 0x3FFFFFF;
    auto proxy = produceProxy(cache, kDigest, source);
    if (!c.expected_error.empty()) {
      ASSERT_FALSE(proxy);
      EXPECT_EQ(proxy.error(), c.expected_error);
      // A refused encode leaves nothing in the cache.
      EXPECT_TRUE(fs::is_empty(tmp.path()));
      continue;
    }
    ASSERT_TRUE(proxy) << proxy.error();
    EXPECT_EQ(proxy->path, tmp.path() / (kDigest + ".wav"));
    EXPECT_EQ(proxy->kind, ProxyKind::Wav);
    std::string file = readFile(proxy->path);
    ASSERT_GE(file.size(), 68u);
    std::uint32_t mask = 0;
    // Reads dwChannelMask, the four little-endian bytes at offset 40 of the extensible header,
    // which ends its 68 bytes with the data chunk's header.
    for (int i = 3; i >= 0; --i) mask = (mask << 8) | static_cast<unsigned char>(file[40 + i]);
    EXPECT_EQ(mask, c.mask);
    EXPECT_TRUE(file.substr(68) == rawLittleEndian(source)) << "samples differ";
    // Beside it, the CRC of each block of its data chunk, as written.
    const std::string data = file.substr(68);
    const BlockChecksums expected = checksumsOf(std::span(reinterpret_cast<const unsigned char*>(data.data()), data.size()));
    ASSERT_NE(proxy->blocks, nullptr);
    EXPECT_EQ(*proxy->blocks, expected);
    // Reads the checksums file back against the data size, and expects the same blocks the writer
    // returned.
    auto stored = readChecksumsFile(cache, kDigest, data.size());
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(*stored, expected);
  }
}

TEST(PlaybackProxy, AHitIsReusedAndOnlyItsAccessTimeRefreshed) {
  TempDir tmp;
  ProxyCache cache{tmp.path(), 0};
  const fs::path existing = tmp / (kDigest + ".flac");
  ASSERT_TRUE(produceProxy(cache, kDigest, audio(2, 16, 5000)));
  const std::string bytes = readFile(existing);
  // Backdates both times, so that a refreshed access time and an untouched modification time can
  // be told apart.
  setTimes(existing, 1000000000, 1000000000);

  struct timespec before = coarseNow();
  auto proxy = produceProxy(cache, kDigest, audio(2, 16, 5000));
  ASSERT_TRUE(proxy) << proxy.error();
  EXPECT_EQ(proxy->path, existing);
  struct stat after = metadata(existing);
  EXPECT_GE(after.st_atim.tv_sec, before.tv_sec);
  // The hit is not rewritten; its bytes and the directory's single entry are checked next.
  EXPECT_EQ(after.st_mtim.tv_sec, 1000000000);
  EXPECT_EQ(readFile(existing), bytes);
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
}

// Whatever is under a proxy name is reused only when it is a regular file
// whose header matches the lane; everything else is replaced by a fresh
// encode, without opening it in a way that could block or follow a link.
TEST(PlaybackProxy, ReplacesEveryEntryThatIsNotThisLanesProxy) {
  struct Case {
    const char* name;
    std::uint16_t channels;
    std::function<void(const fs::path& entry, const DecodedAudio& lane)> plant;
  };
  // Builds a planter that writes a valid proxy of another shape, choosing FLAC or WAV by channel
  // count, the same way the lane's own kind is chosen below.
  const auto otherProxy = [](std::uint16_t channels, std::uint32_t bits, std::size_t frames) {
    return [=](const fs::path& entry, const DecodedAudio&) {
      auto bytes = encodeProxy(audio(channels, bits, frames), channels <= 8 ? ProxyKind::Flac : ProxyKind::Wav);
      ASSERT_TRUE(bytes);
      writeFile(entry, *bytes);
    };
  };
  const Case cases[] = {
      {"FIFO", 2, [](const fs::path& e, const DecodedAudio&) { ASSERT_EQ(::mkfifo(e.c_str(), 0644), 0); }},
      {"link to /dev/zero", 2, [](const fs::path& e, const DecodedAudio&) { fs::create_symlink("/dev/zero", e); }},
      {"link to the right proxy elsewhere", 2,
       [](const fs::path& e, const DecodedAudio& lane) {
         auto bytes = encodeProxy(lane, ProxyKind::Flac);
         ASSERT_TRUE(bytes);
         writeFile(e.string() + ".elsewhere", *bytes);
         fs::create_symlink(e.string() + ".elsewhere", e);
       }},
      {"sparse 64 GiB file", 2,
       [](const fs::path& e, const DecodedAudio&) {
         int fd = ::open(e.c_str(), O_WRONLY | O_CREAT, 0644);
         ASSERT_GE(fd, 0);
         // Extends the file to 64 GiB (64 << 30 bytes) without writing data, so reading it whole
         // would be costly.
         ASSERT_EQ(::ftruncate(fd, off_t{64} << 30), 0);
         ::close(fd);
       }},
      {"empty file", 2, [](const fs::path& e, const DecodedAudio&) { writeFile(e, ""); }},
      {"truncated header", 2,
       [](const fs::path& e, const DecodedAudio& lane) { writeFile(e, encodeProxy(lane, ProxyKind::Flac)->substr(0, 30)); }},
      {"FLAC proxy of other length", 2, otherProxy(2, 16, 4999)},
      {"FLAC proxy of other depth", 2, otherProxy(2, 24, 5000)},
      {"FLAC proxy of other channel count", 2, otherProxy(1, 16, 10000)},
      {"WAV proxy of other length", 10, otherProxy(10, 16, 4999)},
      {"WAV proxy with a byte too many", 10,
       [](const fs::path& e, const DecodedAudio& lane) { writeFile(e, *encodeProxy(lane, ProxyKind::Wav) + "x"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    ProxyCache cache{tmp.path(), 0};
    // Every case differs from this lane in one respect only; one channel of 10000 frames has the
    // same sample count as two channels of 5000.
    const DecodedAudio lane = audio(c.channels, 16, 5000);
    const ProxyKind kind = c.channels <= 8 ? ProxyKind::Flac : ProxyKind::Wav;
    const fs::path entry = tmp / (kDigest + (kind == ProxyKind::Flac ? ".flac" : ".wav"));
    c.plant(entry, lane);
    auto proxy = produceProxy(cache, kDigest, lane);
    ASSERT_TRUE(proxy) << proxy.error();
    EXPECT_EQ(proxy->path, entry);
    EXPECT_FALSE(fs::is_symlink(entry));
    ASSERT_TRUE(fs::is_regular_file(entry));
    EXPECT_TRUE(readFile(entry) == *encodeProxy(lane, kind)) << "the entry is not a fresh encode";
    // A fresh proxy gets mode 0644 less the process umask, whatever the planted entry's mode was.
    EXPECT_EQ(metadata(entry).st_mode & 0777, 0644u & ~currentUmask());
  }
}

// Permission bits do not stop root, so these run as another user.
TEST(PlaybackProxy, UnwritableCacheFailsOnlyOnAMiss) {
  TempDir tmp;
  // A subdirectory is used, so that its permissions can be changed without touching the temporary
  // root.
  ProxyCache cache{tmp.path() / "cache", 0};
  fs::create_directory(cache.dir);
  // Mode 0755 lets another user read entries but not create them.
  ASSERT_EQ(::chmod(cache.dir.c_str(), 0755), 0);
  const fs::path read_only = cache.dir / (kDigest + ".flac");
  ASSERT_TRUE(produceProxy(cache, kDigest, audio(2, 16, 100)));
  const std::string old_proxy = readFile(read_only);
  // The hit is read-only as well, so serving it must not need write access to the file.
  ASSERT_EQ(::chmod(read_only.c_str(), 0444), 0);
  setTimes(read_only, 1000000000, 1000000000);

  // Yields nullopt when the process cannot switch users, which the test turns into a skip.
  auto outcome = test::runAsNobody([&] {
    auto describe = [](const std::expected<PlaybackProxy, std::string>& p) {
      return p ? "ok " + p->path.filename().string() : "error " + p.error();
    };
    return describe(produceProxy(cache, kDigest, audio(2, 16, 100))) + "\n" +
           describe(produceProxy(cache, kOtherDigest, audio(2, 16, 100)));
  });
  if (!outcome) {
    GTEST_SKIP() << "needs root to run as another user";
  }
  // The hit is still served, while the miss reports the operating system's error text.
  EXPECT_EQ(*outcome, "ok " + kDigest + ".flac\nerror Permission denied");
  // The hit's header is read to check it, which may advance the access time
  // as the file system's policy allows; the file itself stays as it was.
  EXPECT_EQ(metadata(read_only).st_mtim.tv_sec, 1000000000);
  EXPECT_EQ(readFile(read_only), old_proxy);
  EXPECT_EQ(std::distance(fs::directory_iterator(cache.dir), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace qm
