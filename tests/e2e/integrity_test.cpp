// The real binary against inputs a careless or hostile environment hands it:
// special files as lanes, a file swapped while it loads, a FLAC stream that
// decodes to far more than memory allows, and a conclusion killed mid-write.
#include <FLAC/stream_encoder.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <thread>

#include "common/json_text.h"
#include "common/sha256.h"
#include "audio/audio_decoder.h"
#include "test_support.h"
#include "whole_lane.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::ProcessOptions;
using test::ServingProcess;
using test::TempDir;

#if defined(__SANITIZE_ADDRESS__)
// True only when the compiler defines __SANITIZE_ADDRESS__; the address-space-limited FLAC test
// reads it to skip itself.
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

// Each launch roots the cache under the temp dir through XDG_CACHE_HOME, so proxyOf finds the
// proxies there. It also runs in the temp dir, so relative lane names resolve. Tests that need a
// cache per launch overwrite the env entry after calling this.
ProcessOptions launch(const TempDir& dir, std::vector<std::string> args) {
  ProcessOptions options;
  options.args = std::move(args);
  options.env["XDG_CACHE_HOME"] = (dir / "cache").string();
  options.cwd = dir.path();
  options.timeout = std::chrono::milliseconds(60000);
  return options;
}

// The one proxy the cache holds for `content`: its name is the digest.
fs::path proxyOf(const TempDir& dir, const std::string& content) {
  // The proxy is keyed by the SHA-256 hex of the lane's bytes, not by its name. This lets a test
  // locate it from content alone, but only under the cache root that launch sets.
  return dir / "cache" / "quellmark-compare" / (sha256Hex(content) + ".flac");
}

// Each special lane is paired with an ordinary WAV. Every run must finish before the timeout with
// status 1 and exactly the expected single error line.
TEST(SpecialInputs, AreRefusedOrReadOnceWithoutHanging) {
  TempDir dir;
  const std::string wav = test::wavSine(44100, 0.5, 440, 0.5);
  test::writeFile(dir / "b.wav", wav);
  fs::create_directory(dir / "folder");
  // The FIFO is created but never opened for writing by the test.
  ASSERT_EQ(::mkfifo((dir / "idle-fifo").c_str(), 0644), 0);
  struct Case {
    const char* name;
    std::string lane;
    std::string err;
  };
  const Case cases[] = {
      {"character device", "/dev/zero", "quellmark-compare: cannot read /dev/zero: not a regular file\n"},
      {"directory", (dir / "folder").string(),
       "quellmark-compare: cannot read " + (dir / "folder").string() + ": not a regular file\n"},
      // Nobody writes: the FIFO reads as empty at once instead of hanging.
      {"FIFO without a writer", (dir / "idle-fifo").string(),
       "quellmark-compare: cannot decode " + (dir / "idle-fifo").string() +
           ": unsupported feature: core (probe): no suitable format reader found\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The special lane is always the first argument and b.wav the second.
    auto result = test::runBinary(launch(dir, {c.lane, (dir / "b.wav").string()}));
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, c.err);
  }
}

TEST(SpecialInputs, AFifoWithAWriterIsReadOnceAndProxied) {
  TempDir dir;
  const std::string a = test::wavSine(44100, 1.0, 330, 0.5);
  const std::string b = test::wavSine(44100, 1.0, 440, 0.5);
  test::writeFile(dir / "b.wav", b);
  const fs::path fifo = dir / "a.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // Opened for reading and writing, the FIFO has a writer before the program
  // opens it, and never blocks this open; closing it ends the program's read.
  int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  // If the open fails, the test stops here before any thread or process is started.
  ASSERT_GE(writer, 0);
  // The loop handles short writes and stops on an error or a zero return. Pipe writes block once
  // the pipe buffer fills, until the program reads. That is why the feed runs on its own thread
  // while the server starts.
  std::thread feed([&] {
    std::size_t done = 0;
    while (done < a.size()) {
      ssize_t n = ::write(writer, a.data() + done, a.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(writer);
  });
  ServingProcess server(launch(dir, {fifo.string(), (dir / "b.wav").string()}));
  feed.join();
  // When the server never became ready, its stderr from wait() is printed with the failure.
  ASSERT_TRUE(server.ready()) << server.wait().err;
  // The proxy is looked up by the digest of a's full bytes. Finding it shows the bytes read
  // through the FIFO were the whole of a.
  auto proxy = decodeAudio(proxyOf(dir, a));
  ASSERT_TRUE(proxy) << proxy.error();
  auto source = decodeAudio(dir / "b.wav");  // same shape as `a`
  // b.wav is the reference because a and b share rate and duration, so the sample counts must be
  // equal.
  EXPECT_EQ(proxy->samples.size(), source->samples.size());
}

TEST(SpecialInputs, ProcessSubstitutionsLoadFromPipes) {
  TempDir dir;
  const std::string a = test::wavSine(44100, 1.0, 330, 0.5);
  const std::string b = test::wavSine(44100, 1.0, 440, 0.5);
  test::writeFile(dir / "a.wav", a);
  test::writeFile(dir / "b.wav", b);
  // bash hands the program /dev/fd/N, the read end of a pipe; the script
  // stops the program once it has printed its address.
  ProcessOptions options = launch(dir, {"-c",
                                        "\"$QM\" <(cat a.wav) <(cat b.wav) > out.txt 2> err.txt & pid=$!\n"
                                        "for i in $(seq 600); do grep -q '^http' out.txt && break; "
                                        "kill -0 $pid 2>/dev/null || break; sleep 0.1; done\n"
                                        "kill $pid 2>/dev/null; wait $pid; cat out.txt err.txt"});
  // The script finds the binary through $QM.
  options.env["QM"] = test::binaryPath();
  auto result = test::runProcess("/bin/bash", options);
  EXPECT_TRUE(std::regex_search(result.out, std::regex(R"(^http://127\.0\.0\.1:[0-9]+/\?token=)"))) << result.out;
  for (const std::string* content : {&a, &b}) {
    auto proxy = decodeAudio(proxyOf(dir, *content));
    ASSERT_TRUE(proxy) << proxy.error();
    // Both lanes are one second at 44100 Hz, and each proxy must decode to 88200 samples.
    EXPECT_EQ(proxy->samples.size(), 44100u * 2);
  }
}

// Two files trade places by rename while launches read one of them: each
// proxy written must hold the audio of the file whose digest names it.
TEST(SpecialInputs, ASwappedFileNeverPairsOneDigestWithTheOtherAudio) {
  TempDir dir;
  const std::string first = test::wavSine(44100, 2.0, 300, 0.5);
  const std::string second = test::wavSine(44100, 2.0, 500, 0.5);
  test::writeFile(dir / "lane.wav", first);
  test::writeFile(dir / "spare.wav", second);
  test::writeFile(dir / "other.wav", test::wavSine(44100, 2.0, 700, 0.5));
  // Only the two swapping files are keyed here. Proxies under any other digest, such as
  // other.wav's, are skipped below.
  const std::map<std::string, std::string> by_digest = {{sha256Hex(first), first}, {sha256Hex(second), second}};

  std::atomic<bool> stop{false};
  // The three renames rotate the files endlessly. Between the first and second rename lane.wav
  // does not exist at all, so a launch may fail. That is why served is counted rather than
  // asserted per launch.
  std::thread renamer([&] {
    while (!stop) {
      fs::rename(dir / "lane.wav", dir / "swap.wav");
      fs::rename(dir / "spare.wav", dir / "lane.wav");
      fs::rename(dir / "swap.wav", dir / "spare.wav");
    }
  });
  int served = 0, mismatches = 0;
  for (int launchNumber = 0; launchNumber < 20; ++launchNumber) {
    ProcessOptions options = launch(dir, {"lane.wav", "other.wav"});
    // A fresh cache per launch keeps a proxy written by an earlier launch from being reused and
    // hiding a mismatch.
    const fs::path cache = dir / ("cache-" + std::to_string(launchNumber));
    options.env["XDG_CACHE_HOME"] = cache.string();
    {
      ServingProcess server(options);
      // The inner scope ends the ServingProcess before its cache directory is inspected.
      if (server.ready()) ++served;
    }
    // A launch that failed may leave no cache directory at all.
    if (!fs::exists(cache / "quellmark-compare")) continue;
    for (const auto& entry : fs::directory_iterator(cache / "quellmark-compare")) {
      // The stem drops the .flac extension, leaving the digest.
      auto name = entry.path().stem().string();
      auto it = by_digest.find(name);
      if (it == by_digest.end()) continue;  // the fixed lane
      auto proxy = decodeAudio(entry.path());
      // The expected bytes are written to a file because decodeAudio takes a path.
      test::writeFile(dir / "expected.wav", it->second);
      auto expected = decodeAudio(dir / "expected.wav");
      ASSERT_TRUE(proxy && expected);
      if (proxy->samples != expected->samples) ++mismatches;
    }
  }
  stop = true;
  renamer.join();
  // At least one launch must have served, or the mismatch count would prove nothing.
  EXPECT_GT(served, 0);
  EXPECT_EQ(mismatches, 0);
}

// This is the libFLAC write callback. The client data is the std::string passed to init_stream,
// and every encoded byte is appended to it. It always reports success and ignores the sample and
// frame counts.
FLAC__StreamEncoderWriteStatus appendBytes(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
                                           uint32_t, uint32_t, void* out) {
  static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(buffer), bytes);
  return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

// Silence in the largest blocks FLAC has: a few bytes a frame that decode to
// 65535 samples each, `blocks` of them.
std::string flacBomb(std::uint32_t blocks) {
  // 65535 is the largest block size a FLAC frame header can state.
  constexpr std::uint32_t kBlock = 65535;
  std::string out;
  FLAC__StreamEncoder* encoder = FLAC__stream_encoder_new();
  FLAC__stream_encoder_set_channels(encoder, 1);
  FLAC__stream_encoder_set_bits_per_sample(encoder, 16);
  FLAC__stream_encoder_set_sample_rate(encoder, 48000);
  // The streamable subset caps block sizes far below 65535, so it is switched off.
  FLAC__stream_encoder_set_streamable_subset(encoder, false);
  FLAC__stream_encoder_set_compression_level(encoder, 0);
  FLAC__stream_encoder_set_blocksize(encoder, kBlock);
  // One mono block of zeros is reused for every call; with one channel, interleaved data is just
  // the samples.
  const std::vector<FLAC__int32> silence(kBlock, 0);
  bool ok = FLAC__stream_encoder_init_stream(encoder, appendBytes, nullptr, nullptr, nullptr, &out) ==
            FLAC__STREAM_ENCODER_INIT_STATUS_OK;
  // The loop and the finish call stop at the first failure. The encoder is deleted either way, and
  // whatever bytes were produced are returned.
  for (std::uint32_t i = 0; ok && i < blocks; ++i) ok = FLAC__stream_encoder_process_interleaved(encoder, silence.data(), kBlock);
  ok = ok && FLAC__stream_encoder_finish(encoder);
  FLAC__stream_encoder_delete(encoder);
  EXPECT_TRUE(ok);
  return out;
}

TEST(SpecialInputs, AFlacBombUnderAnAddressSpaceLimitEndsWithOneLine) {
  if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
  TempDir dir;
  // 4096 blocks: about 1 GiB of decoded samples from a file of some 100 KB.
  test::writeFile(dir / "bomb.flac", flacBomb(4096));
  test::writeFile(dir / "b.wav", test::wavSine(44100, 0.5, 440, 0.5));
  // The limit is set by the shell in the child, just before the program runs.
  ProcessOptions options = launch(dir, {"-c", "ulimit -v 600000 && exec \"$QM\" bomb.flac b.wav"});
  options.env["QM"] = test::binaryPath();
  auto result = test::runProcess("/bin/sh", options);
  EXPECT_EQ(result.status, 1) << result.err;
  // The decode must stop cleanly with one line reporting how many frames it got, rather than
  // crashing.
  EXPECT_TRUE(std::regex_match(result.err, std::regex("quellmark-compare: cannot decode bomb\\.flac: not enough "
                                                      "memory \\([0-9]+ frames decoded\\)\n")))
      << result.err;
}

TEST(CommandLine, OutOfRangeNumbersAndEmptyAttachedValuesAreUsageErrors) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    std::string first_line;
  };
  // 18446744073709551616 is 2^64, one above the uint64 maximum, given in both separate and
  // attached form. 65536 is one above the largest port. The last three give an attached option an
  // empty value.
  const Case cases[] = {
      {{"--cache-max-bytes", "18446744073709551616", "a", "b"},
       "error: --cache-max-bytes: Value 18446744073709551616 is out of range (at most 18446744073709551615)"},
      {{"--cache-max-bytes=99999999999999999999999", "a", "b"},
       "error: --cache-max-bytes: Value 99999999999999999999999 is out of range (at most 18446744073709551615)"},
      {{"--port", "65536", "a", "b"}, "error: --port: Value 65536 is out of range (at most 65535)"},
      {{"--source=", "a", "b"}, "error: --source requires a non-empty value"},
      {{"a", "b", "--out="}, "error: --out requires a non-empty value"},
      {{"--project=", "a", "b"}, "error: --project requires a non-empty value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    auto result = test::runBinary(launch(dir, c.args));
    EXPECT_EQ(result.status, 2);
    // Only the first line of stderr is compared; anything after it is not checked.
    EXPECT_EQ(result.err.substr(0, result.err.find('\n')), c.first_line);
    EXPECT_EQ(result.out, "");
  }
  // The exact uint64 maximum is accepted. The cache clear command runs it without starting a
  // server.
  auto largest = test::runBinary(launch(dir, {"--cache-max-bytes", "18446744073709551615", "cache", "clear"}));
  EXPECT_EQ(largest.status, 0) << largest.err;
}


// A large conclusion killed at a random instant leaves nothing under the
// destination name, or the whole record; never an empty or partial file.
TEST(RecordStorage, AConclusionKilledAtAnyInstantLeavesNoPartialRecord) {
  TempDir dir;
  test::writeFile(dir / "a.wav", test::wavSine(44100, 0.5, 330, 0.5));
  test::writeFile(dir / "b.wav", test::wavSine(44100, 0.5, 440, 0.5));
  Json observations = Json::array();
  // 20000 observations with 200-character texts make a body of several MB, so writing the record
  // takes long enough for a kill to land mid-write.
  for (int i = 0; i < 20000; ++i)
    observations.push_back(
        {{"at", "2026-01-01T00:00:00Z"}, {"candidate", "A"}, {"position_ms", i}, {"text", std::string(200, 'n')}});
  const std::string body = compactJson(Json{{"result", {{"preference", "A"}, {"confidence", 3}}}, {"observations", observations}});
  // The seed differs per run, so the kill instants are not reproducible.
  std::mt19937 random(std::random_device{}());
  int complete = 0;
  for (int attempt = 0; attempt < 8; ++attempt) {
    SCOPED_TRACE(attempt);
    const fs::path out = dir / ("rec-" + std::to_string(attempt) + ".json");
    ServingProcess server(launch(dir, {"a.wav", "b.wav", "--out", out.string()}));
    ASSERT_TRUE(server.ready());
    // The delay, from 0 to 400 ms, is drawn once per attempt and captured by value.
    std::thread killer([&, delay = std::uniform_int_distribution<int>(0, 400)(random)] {
      std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      ::kill(server.pid(), SIGKILL);
    });
    // The request's outcome is ignored, since the kill may cut it off at any point.
    test::httpRequest(server.port(), "POST", "/record", server.pageHeaders(), body);
    killer.join();
    server.wait();
    // symlink_status also counts a dangling link as present. A missing file is an accepted
    // outcome.
    if (!fs::exists(fs::symlink_status(out))) continue;
    // Parsing without exceptions yields a discarded value for truncated JSON, which the next
    // assertion rejects.
    auto record = Json::parse(test::readFile(out), nullptr, false);
    ASSERT_FALSE(record.is_discarded()) << "partial record of " << fs::file_size(out) << " bytes";
    EXPECT_EQ(record["observations"].size(), observations.size());
    ++complete;
  }
  // The complete count is only recorded, because random delays may kill every attempt before the
  // write.
  RecordProperty("complete_records", complete);
}

// Bodies of many tiny invalid values: answered with at most five schema
// messages, or refused before they are parsed, and the session stays open.
TEST(RecordStorage, HostileBodiesAreAnsweredAndServingGoesOn) {
  TempDir dir;
  test::writeFile(dir / "a.wav", test::wavSine(44100, 0.5, 330, 0.5));
  test::writeFile(dir / "b.wav", test::wavSine(44100, 0.5, 440, 0.5));
  ServingProcess server(launch(dir, {"a.wav", "b.wav"}));
  ASSERT_TRUE(server.ready());
  // Items are appended until the next would pass the target, then the trailing comma is dropped.
  // For bytes = 7: "{}," gives 3, then "{},{}," gives 6, and the pop leaves "{},{}".
  auto bodyOf = [](std::size_t bytes) {
    std::string items;
    items.reserve(bytes);
    while (items.size() + 3 < bytes) items += "{},";
    items.pop_back();
    return R"({"result":{"preference":"A","confidence":3},"observations":[)" + items + "]}";
  };
  struct Case {
    const char* name;
    std::size_t bytes;
  };
  // At three bytes per empty object, 3 MiB holds about 1,048,576 values and 15 MiB about
  // 5,242,880, above the 2,500,000-value limit in the expected message.
  const Case cases[] = {{"3 MiB", 3u << 20}, {"15 MiB", 15u << 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = test::httpRequest(server.port(), "POST", "/record", server.pageHeaders(), bodyOf(c.bytes));
    ASSERT_EQ(answer.status, 400) << answer.body.substr(0, 300);
    const std::string error = Json::parse(answer.body)["error"].get<std::string>();
    // At most five schema messages means at most four ';' separators.
    if (error.starts_with("record does not conform to the schema: "))
      EXPECT_LE(std::count(error.begin(), error.end(), ';'), 4) << error;
    else
      EXPECT_EQ(error, "record is not valid JSON: more than 2500000 values");
  }
  // A valid conclusion after the hostile bodies must still get 200, and the process must then exit
  // with 0.
  auto concluded = test::httpRequest(server.port(), "POST", "/record", server.pageHeaders(),
                                     R"({"result":{"preference":"A","confidence":3}})");
  EXPECT_EQ(concluded.status, 200) << concluded.body;
  EXPECT_EQ(server.wait().status, 0);
}

}  // namespace
}  // namespace qm
