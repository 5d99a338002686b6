// Output names compared by what they reach, not by how they are spelled: "out", "./out",
// "dir/../out" and a link to out are one file.
#include "tools/index/same_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <optional>

namespace orvz_tool {
namespace {

struct Place {
    dev_t device;
    ino_t inode;
    std::string entry; // empty for an existing file; else its name in the folder (device, inode)
    bool operator==(const Place &) const = default;
};

std::optional<Place> place_of(const std::string &name) {
    struct stat st {};
    if (name == "-") {
        if (::fstat(STDOUT_FILENO, &st) != 0) return std::nullopt;
        return Place{st.st_dev, st.st_ino, {}};
    }
    if (::stat(name.c_str(), &st) == 0) return Place{st.st_dev, st.st_ino, {}};
    const std::size_t slash = name.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
    const std::string entry = slash == std::string::npos ? name : name.substr(slash + 1);
    if (entry.empty() || ::stat(folder.c_str(), &st) != 0) return std::nullopt;
    return Place{st.st_dev, st.st_ino, entry};
}

} // namespace

bool names_same_file(const std::string &a, const std::string &b) {
    if (a == b) return true;
    const std::optional<Place> pa = place_of(a);
    const std::optional<Place> pb = place_of(b);
    return pa && pb && *pa == *pb;
}

} // namespace orvz_tool
