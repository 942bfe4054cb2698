#pragma once
// What the existing files an export would replace hold, for the question asked before
// it starts: a .vhd's unique id tells the same disk saved before from another disk's
// file of the same name (Save All of a second repository into one folder).

#include <string>
#include <vector>

#include "storage/records.h"

namespace corvanta {

struct ExistingOutput {
    std::string path;
    bool otherDisk = false;  // it holds another disk than the one to be written there
    std::string text;        // for a person: the path and what it holds
};

// `existing` are output paths of an export of `repository` ("…/VHD003.vhd").
std::vector<ExistingOutput> DescribeExistingOutputs(const StorageRepositoryInfo& repository,
                                                    const std::vector<std::string>& existing);

}  // namespace corvanta
