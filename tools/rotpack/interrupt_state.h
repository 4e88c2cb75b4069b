// The interrupt state both OS files share: whether the tool is inside a
// stretch that can stop cleanly, and whether it was asked to.
#ifndef ROTPACK_TOOL_INTERRUPT_STATE_H
#define ROTPACK_TOOL_INTERRUPT_STATE_H

namespace rotpack::tool::os {

// Called on the interrupt thread with 128 + the signal number. Inside a
// cancellable stretch it asks the work to stop and waits a few seconds for
// the process to end on its own, then gives false; outside one, false at
// once. False: the caller cleans up and ends the process.
bool AskToStop(int status);

}  // namespace rotpack::tool::os

#endif
