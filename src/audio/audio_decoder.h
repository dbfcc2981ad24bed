#pragma once
// Decoding whichever container a lane's bytes hold: the probe and the
// dispatch to its reader.
#include <cstdint>
#include <expected>
#include <string>

#include "audio/decoded_audio.h"
#include "audio/media_stream.h"

namespace qm {

// Decodes the WAV or FLAC stream that starts at the stream's position (after
// any ID3v2 tags) into `sink`, block by block. Failure: the reason text. An
// allocation failure while decoding is the reason "not enough memory ({n}
// frames decoded)".
std::expected<void, std::string> decodeAudio(MediaStream& stream, SampleSink& sink);

}  // namespace qm
