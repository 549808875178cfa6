// The run directory as quorvex-run keeps it: which of its files a run reads
// and writes, a lock that keeps a second run out, and the run log, which
// records every run, its seed and every snapshot the host saw completed.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace host {

// True for the names of files a run reads or writes in its directory.
bool is_run_file(const std::string& name);

// Every entry of `dir` with a run file's name must be a regular file (after
// following symbolic links); a FIFO or a device would block or never end.
// Returns the first offender's description, or an empty string.
std::string irregular_run_file(const std::string& dir);

// The files in the current directory that an earlier run produced (its
// snapshots, time series, trajectory, summary and the like), sorted; empty
// for a new directory or one that holds only a description.
std::vector<std::string> earlier_results();

// Moves every run file of the current directory except the description
// (_init.dat, _strategy.dat, _run.dat), the logs (run.log, library.log,
// picture.log: the directory's history, which goes on) and the lock into a
// new directory previous-<UTC time>[-N]/ in it.  Returns that directory's name; throws
// std::runtime_error when a file cannot be moved.
std::string move_results_aside();

// An exclusive flock on RUN_DIR/.quorvex-run.lock, holding the process id of
// its holder.  Released when the process ends.
class DirectoryLock {
public:
    // Locks the current directory; on failure `error` names the holder.
    bool acquire(std::string& error);
    ~DirectoryLock();

private:
    int fd_ = -1;
};

// The run log "run.log": one line per event, a UTC time stamp first.
//   <time> run <R> start: pid <P>, seed <K>, sweeps <A> ... <B>: <command line>
//   <time> run <R> snapshot <S> writing
//   <time> run <R> snapshot <S> complete
//   <time> run <R> end: <what happened>
// Runs are numbered from 1; a resumed run keeps the number of the run whose
// snapshot it continues.
constexpr const char* RUN_LOG = "run.log";

struct SnapshotState {
    int64_t run = 0;
    bool complete = false;
};

struct RunRecord {
    std::map<int64_t, SnapshotState> snapshots;  // by sweep: the last event of that sweep
    std::map<int64_t, uint32_t> seeds;           // by run
    int64_t last_run = 0;                        // highest run number started
    std::optional<int64_t> current_run;          // run of the last completed snapshot
    std::optional<int64_t> last_complete;        // sweep of the last completed snapshot not begun again since

    // Reads RUN_LOG in the current directory; an absent log is empty.
    static RunRecord read();
};

// Appends one event line to RUN_LOG; false when it cannot be written.
bool log_event(int64_t run, const std::string& event);

// Sweeps whose two snapshot files exist in the current directory.
std::set<int64_t> snapshots_on_disk();

// The snapshot a resume without a step takes: the one the directory's run
// completed last (from the run log, or from "number.txt" in a directory
// without one); later sweeps on disk belong to another run, to a
// continuation the run abandoned when it was resumed earlier, or were never
// completed.  `notes` say why newer
// snapshots on disk were passed over.
struct ResumeChoice {
    int64_t sweep = 0;
    std::optional<int64_t> run;  // the run it belongs to, when the log knows
    std::vector<std::string> notes;
};
// Returns an error message when there is nothing to resume.
std::string choose_snapshot(const RunRecord& record, const std::set<int64_t>& on_disk, ResumeChoice& choice);

// Checks an explicit --resume STEP against the log: a snapshot the log shows
// begun but never completed is refused.  Empty when it may be read.
std::string check_chosen_snapshot(const RunRecord& record, int64_t sweep);

}  // namespace host
