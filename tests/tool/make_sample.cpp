// Writes examples/sample.zz: the sample text as a fixed block and a dynamic block around a full
// flush, all made by the project's stream writer. Usage: orvz_make_sample OUTPUT
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "tests/support/stream_writer.h"
#include "tests/tool/sample_text.h"

// Builds the whole stream in memory, checks it against the source text, and only then opens the
// output, so a mismatch leaves an existing file untouched. Exit status 1 means that mismatch; 2
// means a usage or file error.
int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: orvz_make_sample OUTPUT\n");
        return 2;
    }
    using orvz_test::Bytes;
    const std::string first = orvz_sample::kFirstPart;
    const std::string second = orvz_sample::kSecondPart;
    const Bytes first_bytes(first.begin(), first.end());
    const Bytes second_bytes(second.begin(), second.end());

    orvz_test::StreamWriter writer;
    writer.fixed(orvz_test::lz77(first_bytes));
    writer.full_flush();
    // The second part is matched on its own bytes alone, so no match reaches back across the full
    // flush.
    writer.dynamic(orvz_test::lz77(second_bytes), /*final=*/true);
    const Bytes stream = writer.finish();
    const std::string text = first + second;
    if (writer.data() != Bytes(text.begin(), text.end())) {
        std::fprintf(stderr, "orvz_make_sample: the writer's data differs from the text\n");
        return 1;
    }

    std::FILE *out = std::fopen(argv[1], "wb");
    if (out == nullptr) {
        std::fprintf(stderr, "orvz_make_sample: %s: %s\n", argv[1], std::strerror(errno));
        return 2;
    }
    const bool ok = std::fwrite(stream.data(), 1, stream.size(), out) == stream.size();
    // The close comes first in the condition so that it runs even after a short write; it also
    // flushes buffered bytes, so its failure counts as a write error.
    if (std::fclose(out) != 0 || !ok) {
        std::fprintf(stderr, "orvz_make_sample: %s: write error\n", argv[1]);
        return 2;
    }
    std::printf("%s: %zu bytes, %zu decompressed\n", argv[1], stream.size(), writer.data().size());
    return 0;
}
