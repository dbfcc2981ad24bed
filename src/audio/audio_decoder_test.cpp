// decodeAudio as lane loading sees it: what it refuses and why, the ID3v2
// tags it looks past, and a bounded run of damaged inputs.
#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <random>

#include "audio/audio_decoder.h"
#include "test_support.h"
#include "whole_lane.h"

namespace qm {
namespace {

using test::TempDir;

const std::string kNoReader = "unsupported feature: core (probe): no suitable format reader found";

// An ID3v2 header: version, flags, then the size as four 7-bit bytes.
std::string id3Header(const char* magic, char version, char flags, std::uint32_t size) {
  std::string header(magic, 3);
  header += {version, '\0', flags};
  for (int shift = 21; shift >= 0; shift -= 7) header.push_back(static_cast<char>((size >> shift) & 0x7F));
  return header;
}
std::string id3Tag(char version, std::uint32_t size) {
  return id3Header("ID3", version, 0, size) + std::string(size, 'T');
}

std::vector<std::int32_t> ramp(std::size_t count, std::int32_t step) {
  std::vector<std::int32_t> samples;
  for (std::size_t i = 0; i < count; ++i) samples.push_back(static_cast<std::int32_t>(i % 200) * step - 100 * step);
  return samples;
}

TEST(DecodeAudio, RefusesWhatItCannotReadWithTheReason) {
  auto file = [](std::string bytes) {
    return [bytes](const TempDir& dir) {
      test::writeFile(dir / "lane", bytes);
      return dir / "lane";
    };
  };
  const std::string mp3_frame = std::string("\xFF\xFB\x90\x64", 4) + std::string(413, '\0');
  struct Case {
    const char* name;
    std::function<std::filesystem::path(const TempDir&)> make;
    std::string reason;
  };
  const Case cases[] = {
      {"missing file", [](const TempDir& dir) { return dir / "absent.wav"; }, "No such file or directory"},
      {"directory",
       [](const TempDir& dir) {
         std::filesystem::create_directory(dir / "lane.wav");
         return dir / "lane.wav";
       },
       "not a regular file"},
      {"empty file", file(""), kNoReader},
      {"text file", file("These are notes, not audio.\n"), kNoReader},
      {"MP3 frame", file(mp3_frame), kNoReader},
      {"MP3 behind an ID3 tag", file(id3Tag(3, 30) + mp3_frame), kNoReader},
      {"Ogg page", file(std::string("OggS\0\x02", 6) + std::string(40, '\0')), kNoReader},
      {"RIFF that is not WAVE", file(std::string("RIFF\x04\0\0\0AVI ", 12)), kNoReader},
      {"ID3 tag longer than the file", file(id3Header("ID3", 4, 0, 1000) + "RIFF"), kNoReader},
      {"WAV marker not at the start", file(" " + test::wavPcm(1, 8000, 16, {1, 2})), kNoReader},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto audio = decodeAudio(c.make(dir));
    ASSERT_FALSE(audio.has_value());
    EXPECT_EQ(audio.error(), c.reason);
  }
}

TEST(DecodeAudio, LooksPastLeadingId3Tags) {
  const std::string footer_tag = id3Header("ID3", 4, 0x10, 12) + std::string(12, 'F') + id3Header("3DI", 4, 0x10, 12);
  const std::string prefixes[] = {
      id3Tag(3, 20),
      footer_tag,
      id3Tag(3, 200),  // a size that needs two of the 7-bit bytes
      id3Tag(4, 7) + id3Tag(3, 9),
  };
  const std::string containers[] = {
      test::wavPcm(2, 8000, 16, ramp(40, 7)),
      test::flacStream(2, 8000, 16, ramp(400, 7)),
  };
  for (const auto& container : containers) {
    TempDir dir;
    test::writeFile(dir / "bare", container);
    auto bare = decodeAudio(dir / "bare");
    ASSERT_TRUE(bare.has_value()) << bare.error();
    for (const auto& prefix : prefixes) {
      SCOPED_TRACE(container.substr(0, 4) + " behind " + std::to_string(prefix.size()) + " tag bytes");
      test::writeFile(dir / "tagged", prefix + container);
      auto tagged = decodeAudio(dir / "tagged");
      ASSERT_TRUE(tagged.has_value()) << tagged.error();
      EXPECT_EQ(tagged->samples, bare->samples);
      EXPECT_EQ(tagged->layout, bare->layout);
      EXPECT_EQ(tagged->sample_rate, bare->sample_rate);
      EXPECT_EQ(tagged->bits, bare->bits);
    }
  }
}

// Every truncation and a fixed set of random byte changes of small fixtures:
// each must come back as samples or a reason, with the samples well formed and
// the memory held bounded by the file, never more.
TEST(DecodeAudio, SurvivesTruncationsAndByteChanges) {
  // The FLAC reader believes a declared length up to this many samples per byte.
  constexpr std::size_t kSamplesPerByte = 32;
  constexpr int kChangesPerFixture = 700;
  const std::string fixtures[] = {
      test::wavPcm(2, 8000, 16, ramp(320, 90)),
      test::wavPcm(1, 8000, 8, ramp(150, 1)),
      test::flacStream(2, 8000, 16, ramp(512, 90), 64),
      test::flacStream(1, 8000, 24, ramp(256, 30000), 64),
  };
  std::mt19937 random(20240611);
  TempDir dir;
  int decoded = 0, refused = 0;
  for (const auto& fixture : fixtures) {
    test::writeFile(dir / "fixture", fixture);
    auto reference = decodeAudio(dir / "fixture");
    ASSERT_TRUE(reference.has_value()) << reference.error();

    std::vector<std::string> mutants;
    for (std::size_t length = 0; length < fixture.size(); ++length) mutants.push_back(fixture.substr(0, length));
    for (int i = 0; i < kChangesPerFixture; ++i) {
      std::string mutant = fixture;
      // Mostly the header region, where one byte changes the most.
      std::size_t span = i % 2 ? std::min<std::size_t>(fixture.size(), 96) : fixture.size();
      for (int changes = 1 + i % 3; changes > 0; --changes)
        mutant[random() % span] = static_cast<char>(random() % 256);
      mutants.push_back(std::move(mutant));
    }

    for (std::size_t m = 0; m < mutants.size(); ++m) {
      // A fresh file per mutant: truncating one file in place makes ext4
      // flush it to disk every time.
      const auto path = dir / ("mutant" + std::to_string(m));
      test::writeFile(path, mutants[m]);
      auto audio = decodeAudio(path);
      std::filesystem::remove(path);
      if (!audio) {
        ++refused;
        ASSERT_FALSE(audio.error().empty()) << "mutant " << m;
        continue;
      }
      ++decoded;
      SCOPED_TRACE("mutant " + std::to_string(m) + " of fixture " + fixture.substr(0, 4));
      ASSERT_GE(audio->bits, 8u);
      ASSERT_LE(audio->bits, 24u);
      ASSERT_GT(audio->sample_rate, 0u);
      ASSERT_EQ(audio->channels, std::popcount(audio->layout));
      ASSERT_EQ(audio->samples.size() % audio->channels, 0u);
      ASSERT_LE(audio->samples.capacity(), kSamplesPerByte * mutants[m].size() + 2 * reference->samples.size());
      const std::int32_t high = (1 << (audio->bits - 1)) - 1, low = -high - 1;
      for (std::int32_t sample : audio->samples) ASSERT_TRUE(sample >= low && sample <= high) << sample;
    }
  }
  // Both outcomes must have been exercised for the run to mean anything.
  EXPECT_GT(decoded, 1000);
  EXPECT_GT(refused, 100);
}

}  // namespace
}  // namespace qm
