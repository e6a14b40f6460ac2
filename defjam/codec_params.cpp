#include "defjam/codec_params.h"

CodecParams codecParams;

void resetCodecParams() { codecParams = CodecParams{}; }
