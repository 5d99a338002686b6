// The text inside examples/sample.zz, in two parts with a full-flush point between them.
#pragma once

namespace orvz_sample {

inline constexpr char kFirstPart[] =
    "orvz sample stream: a short text that refers back to itself.\n"
    "Each line repeats words from the lines before it, and the compressor\n"
    "writes each repeat as a match: a length and a distance that refer back\n"
    "to text already seen.\n";

// After the full-flush point nothing refers to the first part, so decoding can resume here.
inline constexpr char kSecondPart[] =
    "After a full-flush point a match may only refer back to text after it,\n"
    "so a decoder that lost the text before it can resume here: orvz --resync\n"
    "skips damaged input up to the next full-flush point and resumes there.\n";

} // namespace orvz_sample
