#pragma once
// Native FLAC encoding of decoded audio for playback proxies (RFC 9639).
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <array>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <openssl/evp.h>

#include "audio/decoded_audio.h"

namespace qm {

// Samples per channel in every block but a stream's last.
inline constexpr std::uint32_t kFlacBlockSize = 4096;

// Receives the stream in pieces: `bytes` belong at `offset` of the file.
using FlacWriter = std::function<std::expected<void, std::string>(std::uint64_t offset, std::string_view bytes)>;

class WorkPool;

// RFC 9639 8.2: the MD5 of samples as little-endian signed integers of
// ceil(bits / 8) bytes, interleaved, fed block by block.
class SamplesMd5 {
 public:
  explicit SamplesMd5(std::uint32_t bits);
  void add(std::span<const std::int32_t> samples);
  // The digest, or "flac serialize: MD5 is not available".
  std::expected<std::array<std::uint8_t, 16>, std::string> finish();
  // The same in 32 lowercase hexadecimal digits.
  std::expected<std::string, std::string> finishHex();

 private:
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context_;
  std::size_t width_;
  std::vector<std::uint8_t> bytes_;
  bool usable_ = false;
};

// Encodes a stream as its samples arrive: "fLaC", a STREAMINFO block that is
// the only metadata block, then the frames. Every run of 64 blocks is encoded
// on `pool` as soon as it is complete and handed to `write` in stream order
// once encoded, then dropped, so that a stream of any length holds only a few
// runs; the fixed-size header goes to offset 0 last, since it needs the whole
// signal's MD5 and frame sizes. The bytes do not depend on how the samples
// are split into calls or on the number of workers. `encoded` (optional)
// hears of each run's frames once written, on the adding thread.
class FlacStreamEncoder {
 public:
  FlacStreamEncoder(const DecodedAudio& format, WorkPool& pool, FlacWriter write,
                    std::function<void(std::uint64_t)> encoded = {});
  // Waits for the runs still encoding.
  ~FlacStreamEncoder();
  FlacStreamEncoder(const FlacStreamEncoder&) = delete;
  FlacStreamEncoder& operator=(const FlacStreamEncoder&) = delete;

  // Whole frames of interleaved samples. Failures are kept for finish();
  // allocation failure throws.
  void add(std::span<const std::int32_t> samples);
  // The stream's length, or the first failure: "flac config: {}", "flac
  // encode: {}", "flac serialize: {}" or the writer's.
  std::expected<std::uint64_t, std::string> finish();

 private:
  struct Run;
  void submitRun();
  void writeOldest();

  WorkPool& pool_;
  FlacWriter write_;
  std::function<void(std::uint64_t)> encoded_;
  DecodedAudio format_;  // without samples
  SamplesMd5 md5_;
  std::size_t run_samples_ = 0;
  UninitialisedVector<std::int32_t> filling_;
  std::deque<std::unique_ptr<Run>> pending_;
  std::uint64_t next_block_ = 0;
  std::uint64_t total_frames_ = 0;
  std::uint64_t offset_ = 0;
  std::uint32_t min_frame_bytes_ = std::numeric_limits<std::uint32_t>::max();
  std::uint32_t max_frame_bytes_ = 0;
  std::optional<std::string> failure_;
};

}  // namespace qm
