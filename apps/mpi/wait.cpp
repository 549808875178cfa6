#include "wait.h"

#include <time.h>

namespace qvmpi {

void wait_for_all(MPI_Comm comm) {
    MPI_Request request;
    MPI_Ibarrier(comm, &request);
    long pause_ns = 10000;
    for (;;) {
        int done = 0;
        MPI_Test(&request, &done, MPI_STATUS_IGNORE);
        if (done) return;
        const timespec pause{0, pause_ns};
        nanosleep(&pause, nullptr);
        if (pause_ns < 160000) pause_ns *= 2;  // at most 320 microseconds late
    }
}

}  // namespace qvmpi
