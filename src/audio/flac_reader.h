#pragma once
// Native FLAC through libFLAC's stream decoder, fed from a MediaStream.
#include <expected>
#include <string>

#include "audio/decoded_audio.h"
#include "audio/media_stream.h"

namespace qm {

// Decodes a stream positioned at its "fLaC" marker into `sink`, without MD5 checking.
// Frames the decoder rejects are left out; a stream cut short ends where its
// data ends. Failure: the reason text.
std::expected<void, std::string> readFlac(MediaStream& stream, SampleSink& sink);

}  // namespace qm
