#include "wait.h"

#include <time.h>

#include <chrono>

namespace qvmpi {

void wait_for_all(MPI_Comm comm) {
    MPI_Request request;
    MPI_Ibarrier(comm, &request);
    int done = 0;
    // Most waits on a machine with a free core per rank are short: test at
    // full speed for a while, as the blocking collective would.
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
    do {
        MPI_Test(&request, &done, MPI_STATUS_IGNORE);
        if (done) return;
    } while (std::chrono::steady_clock::now() < until);
    long pause_ns = 10000;
    for (;;) {
        const timespec pause{0, pause_ns};
        nanosleep(&pause, nullptr);
        MPI_Test(&request, &done, MPI_STATUS_IGNORE);
        if (done) return;
        if (pause_ns < 80000) pause_ns *= 2;  // at most 80 microseconds late
    }
}

}  // namespace qvmpi
