// The constant decoding tables of the fixed literal/length and distance codes.
#pragma once

#include <cstdint>

#include "engine/decoder_state.h"

namespace orvz {

extern const std::uint16_t fixed_lit_syms[512];
extern const std::uint8_t fixed_lit_lens[512];
extern const std::uint16_t fixed_dist_syms[32];
extern const std::uint8_t fixed_dist_lens[32];

// Installs the fixed tables and widths (9/9/9, 5/5/5); mode = MODE_CODES, codes_state = CODES_START.
void load_fixed_tables(DecoderState *state);

} // namespace orvz
