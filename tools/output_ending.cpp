// The last step of an -o file: commit, keep as OUT.partial or discard, with the messages that
// tell the user where the bytes are.
#include "tools/output_ending.h"

#include <cstring>

#include "tools/input_run.h"
#include "tools/quoting.h"

namespace orvz_tool {
namespace {

std::string plural_bytes(std::uint64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

// The location is added only when a rename failed, since that is when the temporary file is kept.
// After a failed sync or close it has been discarded, kept_name() is empty and the message stops
// at the error.
int write_error(const OutputFile &file, const std::string &name, int err, Log &log) {
    std::string text = message_name(name) + ": write error: " + std::strerror(err);
    if (!file.kept_name().empty()) text += "; the output is in " + message_name(file.kept_name());
    log.error(text);
    return kExitTrouble;
}

} // namespace

int finish_output_file(OutputFile &file, const std::string &name, Ending ending, const std::string &why,
                       std::uint64_t produced, Log &log) {
    if (ending == Ending::Nothing) {
        file.discard();
        // Adds nothing to the exit status: the caller merges this with the failure it already
        // recorded.
        return kExitOk;
    }
    if (ending == Ending::Partial) {
        const int err = file.keep_partial(produced > 0);
        // A direct target already has the bytes and no partial name, so the "not written" messages
        // below would be untrue.
        if (file.direct()) return err == 0 ? kExitOk : write_error(file, name, err, log);
        const std::string not_written = message_name(name) + ": not written, " + why;
        // With produced at 0, keep_partial() removes the temporary file, so there is no name to
        // report.
        if (err == 0 && produced == 0) {
            log.error(not_written + "; nothing was decoded");
        } else if (err == 0) {
            log.error(not_written + "; the " + plural_bytes(produced) + " decoded are in " +
                      message_name(file.partial_name()));
        } else if (err == OutputFile::kPartialExists) {
            log.error(not_written + "; the " + plural_bytes(produced) + " decoded are in " +
                      message_name(file.kept_name()) + ", as " + message_name(file.partial_name()) +
                      " exists (add -f to replace it)");
            return kExitTrouble;
        } else {
            return write_error(file, name, err, log);
        }
        return kExitOk;
    }
    const int err = file.commit();
    // Without force, the rename refuses a name taken since create() looked.
    if (err == OutputFile::kExists) {
        log.error(message_name(name) + ": appeared while decoding and is left as it is; the output is in " +
                  message_name(file.kept_name()) + " (rename it, or run again with -f)");
        return kExitTrouble;
    }
    return err == 0 ? kExitOk : write_error(file, name, err, log);
}

} // namespace orvz_tool
