// Init and Exit of the engine, run by the INIT_XB and EXIT_XB handlers and
// by the exit routine that Init registers with the system.
#pragma once

#include <cstdint>

#include "marlix.h"

namespace marlix::api {

// Init, in order: (1) clear the exited state; (2) store the system-variable
// defaults and the vector table's address; (3) refuse a second Init with
// MLX_ALREADY_INITIALISED; (4) record the system information; (5) raise the
// handle count; (6) register the exit routine; (7) allocate the HandleTable;
// (8) mark the engine initialised.  A failure in steps 5 to 7 leaves the
// engine not initialised AND exited, so that SetVectors can still replace the
// service that failed before the next Init.  Stores the system's version in
// *version_dos.  Returns 0 or the error met.
[[nodiscard]] int32_t InitEngine(uint32_t jft_size, uint32_t *version_dos);

// Exit, in order: (1) close every open file from the highest slot down and
// free the table; (2) close and delete a left-over rebuild work file;
// (3) free the rebuild buffer and the retained buffers; (4) release and
// close the engine mutex (the exit routine, called without the mutex,
// closes it only if nobody holds it); (5) remove the exit routine; (6) not
// initialised, exited.  Every error along the way is ignored.
void ExitEngine(bool called_from_entry);

// The address Init reports in exitPtr.
MarlixExitRoutine ExitRoutineAddress();

}  // namespace marlix::api
