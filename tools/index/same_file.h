// Whether two output names of one run reach the same file, so that the run can refuse them
// before either is made.
#pragma once

#include <string>

namespace orvz_tool {

// "-" is standard output. A name that exists is known by the device and inode it resolves to
// (through links); one that does not yet by the folder it would be made in (its device and
// inode) and its name there.
bool names_same_file(const std::string &a, const std::string &b);

} // namespace orvz_tool
