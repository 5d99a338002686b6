// Writes the stream the README examples decode, and the bytes it holds, with the project's test
// stream writer: PREFIX.zz and PREFIX.raw. Usage: make_readme_stream PREFIX
//
// Text, screen-like pixel rows and long runs in dynamic blocks, with a sync flush after every
// 4 KiB as a viewer's server sends rectangles. The runs expand by far more than 8 to 1, so one
// 8 KiB chunk of input gives more than a 64 KiB output area holds: an example that decodes only
// when new input arrives leaves output behind.
#include <cstdio>
#include <string>

#include "tests/support/stream_writer.h"

namespace {

bool write_file(const std::string &path, const orvz_test::Bytes &bytes) {
    std::FILE *out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    return std::fclose(out) == 0 && ok;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_readme_stream PREFIX\n");
        return 2;
    }
    orvz_test::Bytes data = orvz_test::make_text(300000, 25);
    for (const orvz_test::Bytes &part : {orvz_test::make_runs(900000, 25), orvz_test::make_pixels(300000, 25),
                                         orvz_test::make_runs(400000, 26)}) {
        data.insert(data.end(), part.begin(), part.end());
    }
    orvz_test::CompressOptions options;
    options.flush_every = 4096;
    const orvz_test::Bytes stream = orvz_test::compress(data, options);

    const std::string prefix = argv[1];
    for (const auto &[path, bytes] : {std::pair{prefix + ".zz", &stream}, {prefix + ".raw", &data}}) {
        if (!write_file(path, *bytes)) {
            std::fprintf(stderr, "make_readme_stream: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
