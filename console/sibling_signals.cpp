#include "console/sibling_signals.h"

#include <csignal>

#include "export/output_file.h"

namespace corvanta::console {

namespace {
void OnStop(int signal) { RequestOutputStop(signal); }
}  // namespace

void InstallSiblingSignals() {
    std::signal(SIGPIPE, SIG_IGN);
    // A file size limit makes the write fail (and be reported) rather than kill us.
    std::signal(SIGXFSZ, SIG_IGN);
    struct sigaction action {};
    action.sa_handler = OnStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

}  // namespace corvanta::console
