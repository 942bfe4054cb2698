/*
 * Makes the demo disk and its two raw exports by running the command-line tool on the first call,
 * and hands the kept result to later callers.
 */
#include "testkit/demo_reference.h"

#include <filesystem>
#include <memory>
#include <stdexcept>

#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace corvanta::testkit {

const DemoReference& SharedDemo() {
    static std::unique_ptr<TempDir> dir;
    static std::unique_ptr<DemoReference> demo;
    if (demo) return *demo;
    dir = std::make_unique<TempDir>();
    auto made = std::make_unique<DemoReference>();
    made->disk = dir->File("demo.img");
    MustRun({Binary("corvanta-cli"), "demo", made->disk});
    // The child's export writes its parent beside it: one export gives both.
    std::string out = dir->File("reference");
    std::filesystem::create_directory(out);
    auto r = RunCommand({Binary("corvanta-cli"), "--drive", made->disk, "export", "img", "0/0/1", "--to", out});
    if (r.status != 0) throw std::runtime_error("the demo's reference export failed: " + r.err);
    made->parentRaw = ReadAll(out + "/VHD000.img");
    made->childRaw = ReadAll(out + "/VHD001.img");
    // Stored only once every step has succeeded: if one throws, demo stays null and the next call
    // starts again in a new directory.
    demo = std::move(made);
    return *demo;
}

}  // namespace corvanta::testkit
