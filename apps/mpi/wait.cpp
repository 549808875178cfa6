/*
 * Completes MPI requests by alternating MPI_Test with short sleeps; the barrier is a non-blocking
 * one handed to the same loop.
 */
#include "wait.h"

#include <time.h>

#include <chrono>

#include "backoff.h"

namespace qvmpi {

void wait_sleeping(MPI_Request& request) {
    poll_backing_off(
        [&request] {
            int done = 0;
            MPI_Test(&request, &done, MPI_STATUS_IGNORE);
            return done != 0;
        },
        [] { return std::chrono::steady_clock::now(); },
        [](std::chrono::nanoseconds pause) {
            // The seconds field is fixed at 0, so a pause must stay below one second.
            const timespec t{0, static_cast<long>(pause.count())};
            nanosleep(&t, nullptr);
        });
}

void wait_for_all(MPI_Comm comm) {
    MPI_Request request;
    MPI_Ibarrier(comm, &request);
    wait_sleeping(request);
}

}  // namespace qvmpi
