#pragma once

// The recording engine's IPC commands (rows of the command table).

#include "audio/recorder.h"
#include "commands/dispatcher.h"

#include <cstdint>
#include <string_view>

namespace velkar::recording_commands {

using commands::Invocation;
using commands::ordered_json;

/// Sets the live gain of "mic" or "system" (exact case), clamped to 200 %; any other track is
/// refused with "Faixa de áudio inválida.".
Result<void> apply_audio_gain(audio::AudioLevels& levels, std::string_view track, std::uint32_t percent);

Result<ordered_json> get_encoders(Invocation& call);
Result<ordered_json> start_recording(Invocation& call);
Result<ordered_json> recording_state(Invocation& call);
Result<ordered_json> pause_recording(Invocation& call);
Result<ordered_json> resume_recording(Invocation& call);
Result<ordered_json> set_audio_gain(Invocation& call);
Result<ordered_json> set_mic_muted(Invocation& call);
Result<ordered_json> list_audio_devices(Invocation& call);
Result<ordered_json> stop_recording(Invocation& call);
Result<ordered_json> list_orphan_sessions(Invocation& call);
Result<ordered_json> recover_session(Invocation& call);

}
