// Checks that the README's C and C++ code blocks are the example files' own lines, so that the
// code a reader copies is the code CI builds and runs. Usage: check_readme_quotes README ROOT
//
// A block is quoted when the line before its opening fence reads
//   <!-- quoted from examples/readme/NAME.cpp -->
// and then its lines must equal, byte for byte, the lines of ROOT/examples/readme/NAME.cpp
// between "// README example begins" and "// README example ends". Every C or C++ block must be
// quoted, and every file with those markers must be quoted somewhere.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kQuotePrefix = "<!-- quoted from ";
constexpr std::string_view kQuoteSuffix = " -->";
constexpr std::string_view kBegin = "// README example begins";
constexpr std::string_view kEnd = "// README example ends";

std::vector<std::string> read_lines(const fs::path &path, bool &ok) {
    std::ifstream in(path, std::ios::binary);
    ok = static_cast<bool>(in);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The lines between the markers; empty with `found` false when the file has no such region.
std::vector<std::string> quoted_region(const std::vector<std::string> &lines, bool &found) {
    std::vector<std::string> region;
    found = false;
    bool inside = false;
    for (const std::string &line : lines) {
        if (line == kBegin) {
            inside = found = true;
        } else if (line == kEnd) {
            inside = false;
        } else if (inside) {
            region.push_back(line);
        }
    }
    return found && !inside ? region : std::vector<std::string>{};
}

bool is_code_fence(const std::string &line) { return line == "```cpp" || line == "```c++" || line == "```c"; }

} // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: check_readme_quotes README ROOT\n");
        return 2;
    }
    const fs::path root = argv[2];
    bool ok = false;
    const std::vector<std::string> readme = read_lines(argv[1], ok);
    if (!ok) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 2;
    }

    int faults = 0;
    const auto fault = [&](std::size_t line, const std::string &what) {
        std::fprintf(stderr, "%s:%zu: %s\n", argv[1], line + 1, what.c_str());
        ++faults;
    };
    std::map<std::string, int> quoted; // file -> times quoted
    for (std::size_t i = 0; i < readme.size(); ++i) {
        if (!is_code_fence(readme[i])) continue;
        const std::string &before = i > 0 ? readme[i - 1] : std::string();
        if (!before.starts_with(kQuotePrefix) || !before.ends_with(kQuoteSuffix)) {
            fault(i, "a C/C++ block without a '<!-- quoted from FILE -->' line before it");
            continue;
        }
        const std::string file =
            before.substr(kQuotePrefix.size(), before.size() - kQuotePrefix.size() - kQuoteSuffix.size());
        ++quoted[file];
        std::vector<std::string> block;
        std::size_t end = i + 1;
        while (end < readme.size() && readme[end] != "```") block.push_back(readme[end++]);
        if (end == readme.size()) {
            fault(i, "the block is never closed");
            break;
        }
        bool read = false, found = false;
        const std::vector<std::string> region = quoted_region(read_lines(root / file, read), found);
        if (!read) {
            fault(i, "cannot read " + file);
        } else if (!found) {
            fault(i, file + " has no region between '" + std::string(kBegin) + "' and '" + std::string(kEnd) + "'");
        } else if (block != region) {
            std::size_t k = 0;
            while (k < block.size() && k < region.size() && block[k] == region[k]) ++k;
            fault(i + 1 + k, "differs from " + file + " (its quoted line " + std::to_string(k + 1) +
                                 "): copy the region into the README again");
        }
        i = end;
    }

    // Every example written for the README is shown in it.
    for (const auto &entry : fs::directory_iterator(root / "examples" / "readme")) {
        if (entry.path().extension() != ".cpp" && entry.path().extension() != ".c") continue;
        bool read = false, found = false;
        quoted_region(read_lines(entry.path(), read), found);
        const std::string file = fs::relative(entry.path(), root).generic_string();
        if (found && quoted[file] == 0) {
            std::fprintf(stderr, "%s: its README example is not quoted in %s\n", file.c_str(), argv[1]);
            ++faults;
        }
    }
    if (faults == 0) std::printf("every C/C++ block of %s is quoted from its example\n", argv[1]);
    return faults == 0 ? 0 : 1;
}
