#pragma once
// Our RIFF/WAVE reader: integer PCM, IEEE float, A-law and µ-law samples,
// plainly or inside WAVE_FORMAT_EXTENSIBLE.
#include <expected>
#include <string>

#include "intake/intake.h"
#include "intake/media_stream.h"

namespace qm {

// Decodes a stream positioned at its "RIFF" header. A data chunk cut short
// yields the whole frames present. Failure: the reason text.
std::expected<DecodedAudio, std::string> readWav(MediaStream& stream);

}  // namespace qm
