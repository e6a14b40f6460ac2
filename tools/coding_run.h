// What the drawing coding keeps for a whole run, owned by the run
// (tools/run_state.h) and handed to every encoder and decoder the drivers
// make: the codec parameters, derived from each library the run opens in
// turn (a library without "C" keeps the difference patterns of the one before
// it), and the encoder's run state (the switch to 8-byte reals lasts for the
// rest of the run), and whether the drawings added are verified.
#pragma once
#include "defjam/codec_params.h"
#include "defjam/drawing_encoder.h"

struct CodingRun {
  CodecParams params;
  EncoderRun encoder;
  // Whether the drawings added are verified: always, but for the benchmark,
  // which times adding without it beside adding with it.
  bool verifyAdding = true;
};

// Derives the codec parameters of the library open now into the run's.
void deriveRunCodecParams(CodingRun& run);
