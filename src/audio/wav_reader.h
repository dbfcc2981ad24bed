#pragma once
// Our RIFF/WAVE reader: integer PCM, IEEE float, A-law and µ-law samples,
// plainly or inside WAVE_FORMAT_EXTENSIBLE.
#include <expected>
#include <string>

#include "audio/decoded_audio.h"
#include "audio/media_stream.h"

namespace qm {

// Decodes a stream positioned at its "RIFF" header into `sink`. A data chunk
// cut short yields the whole frames present. Failure: the reason text.
std::expected<void, std::string> readWav(MediaStream& stream, SampleSink& sink);

}  // namespace qm
