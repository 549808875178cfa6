// Waiting for the other ranks without taking a core from them.
#pragma once

#include <mpi.h>

namespace qvmpi {

// Returns once `request` (a non-blocking collective) is complete, sleeping
// while it waits (poll_backing_off in backoff.h: tested at full speed for 50
// microseconds, then after sleeps of 10 to 80 microseconds).  A blocking
// collective of Open MPI polls at full speed all along, and on a machine with
// fewer free cores than ranks that poll takes the core of the rank it waits
// for.  Used where a rank may arrive early: the exchange rounds and the
// meetings below.
void wait_sleeping(MPI_Request& request);

// A barrier of `comm` that waits sleeping; called before the collectives a
// rank may reach early (the start, checkpoints, the end of the run), so that
// they find every rank there.
void wait_for_all(MPI_Comm comm);

}  // namespace qvmpi
