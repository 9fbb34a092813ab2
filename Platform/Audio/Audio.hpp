#pragma once
// Platform/Audio — sound out of the speakers: one mixer of player nodes fed with PCM buffers, an output
// that pulls the mixer (an SDL2 device, or a null output), and speech synthesis with espeak-ng.
// - One process-wide output (`AudioOutput::shared()`) serves every client: music, game sounds, speech and
//   voice chat each make their own player nodes on its mixer and own them by std::unique_ptr.
// - Control calls (make a node, schedule, play, stop, volume) come from any thread and are serialised
//   by the mixer's control lock. The audio thread never takes that lock and never allocates: it sees
//   control calls through a lock-free command ring per node, and buffers it has finished are handed back
//   by sequence number and freed on a control thread.
// - Failures are silent, as a missing sound is not an error: no audio device gives a null output that
//   plays silence in real time; a node that finds no free slot, a full queue or a buffer of another
//   format is refused (the call answers false) and never throws. Nor does a missing device reach the
//   console: the sound libraries' own reports (ALSA's) are routed away before SDL opens anything.
// - Tests use `NullAudioOutput` with a manual clock: it renders on demand and records what it would play.

#include "Platform/Audio/AudioMixer.hpp"
#include "Platform/Audio/AudioOutput.hpp"
#include "Platform/Audio/PcmBuffer.hpp"
#include "Platform/Audio/SpeechSynthesizer.hpp"
