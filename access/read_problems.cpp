#include "access/read_problems.h"

namespace corvanta {

ReadProblems::ReadProblems(Drive* drive) : drive_(drive) { lengthKnown_ = drive_ && drive_->Length(length_); }

std::vector<std::string> ReadProblems::Note(const DiskReadOutcome& outcome, bool failed) {
    std::vector<std::string> lines;
    if (outcome.unreadableCount == 0 && outcome.uncertainBlocks.empty() && outcome.outsideCount == 0) return lines;
    std::lock_guard lock(mutex_);
    const char* how = failed ? " (the read fails with EIO)" : "; read as zeros";
    if (outcome.unreadableCount > 0 && !goneSaid_ && drive_) {
        // A drive that went away, or shrank, fails every read past its end: said once.
        uint64_t now = 0;
        const bool known = drive_->Length(now);
        if (lengthKnown_ && (!known || now < length_)) {
            goneSaid_ = true;
            lines.push_back("the drive " + drive_->Path() +
                            (known ? " shrank from " + std::to_string(length_) + " to " + std::to_string(now) + " bytes"
                                   : std::string(" is no longer there")) +
                            ": reads of what it lacks fail from now on, and are counted rather than named");
        }
    }
    uint64_t listed = 0;
    for (uint64_t sector : outcome.unreadable) {
        ++listed;
        if (sectors_.count(sector)) continue;
        if (goneSaid_ || sectors_.size() >= kNamedSectors) {
            ++unnamed_;
            continue;
        }
        sectors_.insert(sector);
        lines.push_back("drive sector " + std::to_string(sector) + " cannot be read" + how);
    }
    unnamed_ += outcome.unreadableCount - listed;
    for (uint64_t sector : outcome.outsideSectors) {
        if (outside_.count(sector)) continue;
        if (outside_.size() >= kNamedSectors) {
            ++unnamed_;
            continue;
        }
        outside_.insert(sector);
        lines.push_back("image sector " + std::to_string(sector) +
                        " lies outside the image's volume or file (its block table places it there)" + how);
    }
    for (const UncertainBlock& u : outcome.uncertainBlocks) {
        if (blocks_.count(u.bitmapSector)) continue;
        if (blocks_.size() >= kNamedBlocks) {
            ++unnamedBlocks_;
            continue;
        }
        blocks_.insert(u.bitmapSector);
        lines.push_back(UncertainBlockText(u) +
                        (failed ? " (reads of the block fail with EIO; --zeros reads the image's own sectors where "
                                  "readable and not blank, else the parent's)"
                                : "; its sectors were taken from the image where readable and not blank, else from "
                                  "the parent"));
    }
    return lines;
}

std::string ReadProblems::Summary() {
    std::lock_guard lock(mutex_);
    std::string text;
    if (unnamed_)
        text = std::to_string(unnamed_) + " more reads of unreadable sectors were not named one by one (" +
               std::to_string(sectors_.size()) + " sectors were)";
    if (unnamedBlocks_)
        text += (text.empty() ? "" : "; ") + std::to_string(unnamedBlocks_) + " more blocks whose bitmap cannot be read";
    return text;
}

}  // namespace corvanta
