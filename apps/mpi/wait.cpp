#include "wait.h"

#include <time.h>

namespace qvmpi {

void wait_for_all(MPI_Comm comm) {
    MPI_Request request;
    MPI_Ibarrier(comm, &request);
    long pause_ns = 20000;
    for (;;) {
        int done = 0;
        MPI_Test(&request, &done, MPI_STATUS_IGNORE);
        if (done) return;
        const timespec pause{0, pause_ns};
        nanosleep(&pause, nullptr);
        if (pause_ns < 1000000) pause_ns *= 2;
    }
}

}  // namespace qvmpi
