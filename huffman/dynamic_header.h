// The resumable reader of a dynamic block's header, which builds and installs its two tables.
#pragma once

#include <cstdint>

#include "engine/decoder_state.h"

namespace orvz {

//   START --clear storage--> COUNTS --14 bits--> CLENS --ncode lengths, code-length table-->
//   LENSYM <--have < ntotal-- LENREP
//      \------symbol-------->/   \--have >= ntotal: codes checked, fast loop's tables built,
//                                   storage reserved, mode = MODE_CODES
enum TableState : std::int32_t {
    TABLE_START = 0,  // nothing read; storage still to be cleared
    TABLE_COUNTS = 1, // HLIT, HDIST, HCLEN next
    TABLE_CLENS = 2,  // remaining 3-bit code-length-code lengths
    TABLE_LENSYM = 4, // next code-length symbol (3 is never used)
    TABLE_LENREP = 5, // extra bits of the repeat symbol in cur_cl
};

// ST_OK with the fast loop's tables installed, the storage grown to hold the resumable
// decoder's (lit_syms .. dist_lens null until build_resumable_tables makes them), mode
// MODE_CODES and codes_state CODES_START; otherwise ST_NEED_INPUT, ST_DATA_ERROR (msg set) or
// ST_MEM_ERROR. Resumes from table_state.
std::int32_t read_dynamic_header(z_stream_s *strm, DecoderState *state);

// Builds and installs the resumable decoder's tables of the block whose header was read last,
// from its lengths (still in lens and coded_syms), into the storage the header reserved; nlen
// and ndist become the extents. Cannot fail. Called where lit_syms is null, before the first
// symbol that decoder decodes in the block.
void build_resumable_tables(z_stream_s *strm, DecoderState *state);

} // namespace orvz
