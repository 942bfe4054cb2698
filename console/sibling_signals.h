#pragma once
// Signals in a sibling program. A reader of its messages that goes away (a closed
// pipe, a desktop program that quit) must not end the copy: SIGPIPE is ignored and
// the copy finishes silently. SIGINT and SIGTERM stop it at its next write, keep
// the .partial file and make the exit status 130.

namespace corvanta::console {

void InstallSiblingSignals();

// The exit status after a stop by a signal.
inline constexpr int kExitStopped = 130;

}  // namespace corvanta::console
