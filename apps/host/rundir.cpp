// The run directory: run files, the lock and the run log.
#include "host/rundir.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "quorvex/configuration.h"
#include "quorvex/description.h"
#include "quorvex/files.h"

namespace fs = std::filesystem;

namespace host {

namespace {

// The lock file counts as a run file for irregular_run_file, but move_results_aside leaves it in
// place: a flock belongs to the opened file, not to its name, so a second process could create and
// lock a new file under the old name.
constexpr const char* LOCK_FILE = ".quorvex-run.lock";

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// The mode must come from stat, which follows links. The one caller has already ruled out regular
// files and directories, so the last return only catches types not listed here.
std::string kind_of(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

std::string utc_now() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// Reads the whole number that follows `key` in `text`.
std::optional<int64_t> number_after(const std::string& text, const std::string& key) {
    // Only the first occurrence of the key counts. A start line gives its seed ahead of the
    // command line, so ", seed 7, sweeps" yields 7 whatever the command line repeats later.
    const size_t at = text.find(key);
    if (at == std::string::npos) return std::nullopt;
    size_t end = at + key.size();
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    int64_t v = 0;
    if (!quorvex::parse_whole(text.substr(at + key.size(), end - at - key.size()), v)) return std::nullopt;
    return v;
}

// The sweep in "number.txt" (written last by every snapshot).
std::optional<int64_t> numbered_sweep() {
    std::error_code ec;
    // Checked before opening, because opening a FIFO would block. With `ec` an absent file gives
    // false instead of an exception.
    if (!fs::is_regular_file("number.txt", ec)) return std::nullopt;
    std::ifstream in("number.txt");
    int64_t v = 0;
    if (!(in >> v) || v < 0) return std::nullopt;
    return v;
}

std::string list_sweeps(const std::vector<int64_t>& sweeps) {
    std::string s;
    for (size_t i = 0; i < sweeps.size(); ++i) s += (i ? ", " : "") + std::to_string(sweeps[i]);
    return s;
}

}  // namespace

// Fixed names are compared whole; the prefixes cover names that go on with a sweep number or
// another suffix. Both irregular_run_file and move_results_aside rely on this list, so a new
// output file has to be entered here to be checked and moved, and in earlier_results to count as a
// result.
bool is_run_file(const std::string& name) {
    static const char* const names[] = {
        "_init.dat", "_strategy.dat", "_run.dat",    "_init.txt", "_blueprint.txt", "number.txt",     "_sphere.inc",
        RUN_LOG,     "library.log",   "picture.log", LOCK_FILE,   "timeseries.csv", "aggregates.csv", "summary.json"};
    for (const char* n : names)
        if (name == n) return true;
    static const char* const prefixes[] = {
        "Lattice_S=", "Coord_S=", "Engine_S=", "ScrShot_S=", "Radial_", "R_micelle_data", "trajectory."};
    for (const char* p : prefixes)
        if (starts_with(name, p)) return true;
    return false;
}

std::string irregular_run_file(const std::string& dir) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        if (!is_run_file(name)) continue;
        const std::string why = quorvex::foreign_file(entry.path().string());
        if (why.empty()) continue;
        // A link to a FIFO or a device is named by what it leads to, which
        // would block or never end; any other link by being one.
        struct stat st {};
        if (::stat(entry.path().c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode) &&
            entry.is_symlink(ec))
            return "the run file " + name + " is " + kind_of(st.st_mode) + ", not a regular file";
        // The cut relies on foreign_file's message beginning with the path it was given: dropping
        // that many characters leaves the reason, which is joined to the bare file name.
        return "the run file " + name + why.substr(entry.path().string().size());
    }
    // A directory that cannot be opened gives an iterator already at its end, so the loop is
    // skipped and the error surfaces here. Without this line it would pass as a directory with no
    // offender.
    if (ec) return "cannot list the run directory: " + ec.message();
    return "";
}

// Narrower than is_run_file: the description, the logs, the lock and also _init.txt,
// _blueprint.txt and _sphere.inc do not count as results, although move_results_aside does move
// those last three.
std::vector<std::string> earlier_results() {
    static const char* const prefixes[] = {"Lattice_S=", "Coord_S=", "Engine_S=", "ScrShot_S=", "Radial_",
                                           "R_micelle_data", "trajectory.", "number.txt", "timeseries.csv",
                                           "aggregates.csv", "summary.json"};
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(".", ec)) {
        const std::string name = entry.path().filename().string();
        for (const char* p : prefixes)
            if (starts_with(name, p)) {
                found.push_back(name);
                // One match is enough; going on could list a name twice.
                break;
            }
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::string move_results_aside() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "previous-%Y%m%dT%H%M%SZ", &tm);
    std::string aside = stamp;
    // mkdir both tests and claims the name, so an existing directory is never reused. Calls within
    // the same second get the suffixes -2, -3 and so on; after -1000, or on an error other than
    // EEXIST, it gives up.
    for (int n = 2; ::mkdir(aside.c_str(), 0755) != 0; ++n) {
        if (errno != EEXIST || n > 1000)
            throw std::runtime_error("cannot create " + aside + ": " + std::strerror(errno));
        aside = std::string(stamp) + "-" + std::to_string(n);
    }
    std::error_code ec;
    // The names are collected before the first rename, since changing a directory while iterating
    // over it leaves open which entries are still seen.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(".", ec)) names.push_back(entry.path().filename().string());
    for (const std::string& name : names) {
        if (!is_run_file(name) || name == LOCK_FILE || name == "_init.dat" || name == "_strategy.dat" ||
            name == "_run.dat" || name == RUN_LOG || name == "library.log" || name == "picture.log")
            continue;
        // The target is a subdirectory created just above. A failure part of the way throws and
        // leaves the files already moved where they are now.
        if (::rename(name.c_str(), (aside + "/" + name).c_str()) != 0)
            throw std::runtime_error("cannot move " + name + " into " + aside + ": " + std::strerror(errno));
    }
    return aside;
}

// The flock decides who owns the directory; the process id in the file only serves the error
// message. A file left behind by an ended process therefore does not block a new run.
bool DirectoryLock::acquire(std::string& error) {
    try {
        fd_ = quorvex::open_own(LOCK_FILE, true, true);
    } catch (const std::exception& e) {
        error = std::string("cannot open the lock file: ") + e.what();
        return false;
    }
    // LOCK_NB makes a held lock fail at once instead of waiting for the other run to end.
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        char buf[32] = {};
        const ssize_t n = ::pread(fd_, buf, sizeof buf - 1, 0);
        // The holder may have taken the lock without having written its id yet; an empty read is
        // then reported as "?".
        std::string holder = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string("?");
        while (!holder.empty() && (holder.back() == '\n' || holder.back() == ' ')) holder.pop_back();
        ::close(fd_);
        // Keeps the destructor from closing the same descriptor number again.
        fd_ = -1;
        error = "another quorvex-run (process " + holder + ") is running in this directory";
        return false;
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    // Emptied only once the lock is held, so a refused process never wipes the holder's id.
    // Without the truncation, writing 99 over 12345 would leave digits of the older id behind.
    if (::ftruncate(fd_, 0) != 0 || ::write(fd_, pid.data(), pid.size()) != static_cast<ssize_t>(pid.size())) {
        error = std::string("cannot write the lock file ") + LOCK_FILE + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// Closing the descriptor gives up the flock. The file itself stays for the next run to lock.
DirectoryLock::~DirectoryLock() {
    if (fd_ >= 0) ::close(fd_);
}

RunRecord RunRecord::read() {
    RunRecord r;
    std::ifstream in(RUN_LOG);
    std::string line;
    // The completed snapshots in the order of their completion, each sweep
    // once: a snapshot begun again later (and not completed) drops out, so
    // that the last complete one is never a file the run was rewriting.
    std::map<int64_t, std::pair<int64_t, int64_t>> completed;  // order -> (sweep, run)
    std::map<int64_t, int64_t> order_of;                       // sweep -> order
    int64_t order = 0;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string stamp, run_word, event;
        int64_t run = 0;
        // Lines that do not fit the pattern are skipped, not treated as errors. An "end:" event
        // passes this test but matches neither branch below, so it changes nothing.
        if (!(words >> stamp >> run_word >> run >> event) || run_word != "run" || run < 1) continue;
        if (event == "start:") {
            // A resumed run logs its old number again, so the highest number need not be in the
            // last start line. A later start of the same run replaces its seed.
            r.last_run = std::max(r.last_run, run);
            if (auto seed = number_after(line, ", seed ")) r.seeds[run] = static_cast<uint32_t>(*seed);
        } else if (event == "snapshot") {
            int64_t sweep = 0;
            std::string state;
            if (!(words >> sweep >> state)) continue;
            const bool complete = state == "complete";
            // The latest event wins: "writing" after an earlier "complete" makes the snapshot
            // incomplete again.
            r.snapshots[sweep] = {run, complete};
            if (auto it = order_of.find(sweep); it != order_of.end()) {
                completed.erase(it->second);
                order_of.erase(it);
            }
            if (complete) {
                // Ordered by completion, not by sweep. After 100 complete, 200 complete, 100
                // writing, only 200 remains; if 100 then completes again, it becomes the last
                // complete one although 200 is the higher sweep.
                completed[order] = {sweep, run};
                order_of[sweep] = order++;
            }
        }
    }
    if (!completed.empty()) {
        r.last_complete = completed.rbegin()->second.first;
        r.current_run = completed.rbegin()->second.second;
    }
    return r;
}

bool log_event(int64_t run, const std::string& event) {
    // One event, one line: a line break in a name (the run directory's, on
    // the command line) is written as \n, so that it cannot forge an event.
    std::string line = utc_now() + " run " + std::to_string(run) + " ";
    for (const char c : event)
        line += c == '\n' ? std::string("\\n") : c == '\r' ? std::string("\\r") : std::string(1, c);
    line += "\n";
    std::FILE* f = nullptr;
    try {
        f = quorvex::fopen_own(RUN_LOG, true);
    } catch (const std::exception&) {
        return false;
    }
    bool ok = std::fwrite(line.data(), 1, line.size(), f) == line.size();
    // fclose stands first so that the file is closed even after a short write. It also flushes the
    // buffer, so a full disk may show only here.
    return (std::fclose(f) == 0) && ok;
}

std::set<int64_t> snapshots_on_disk() {
    std::set<int64_t> sweeps;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(".", ec)) {
        const std::string name = entry.path().filename().string();
        const std::string head = "Lattice_S=", tail = "_.txt";
        // The strict length test guarantees at least one character between head and tail and keeps
        // the two from overlapping.
        if (name.size() <= head.size() + tail.size() || !starts_with(name, head.c_str()) ||
            name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
            continue;
        const std::string digits = name.substr(head.size(), name.size() - head.size() - tail.size());
        int64_t step = 0;
        // Ten digits always fit an int64_t. The round trip refuses spellings such as 007, which
        // comes back as 7, because file names are later rebuilt from the number.
        if (digits.size() > 10 || !quorvex::parse_whole(digits, step) || step < 0 || std::to_string(step) != digits)
            continue;
        // A snapshot counts only as a pair; a lattice file without its coordinate file is left
        // out.
        if (fs::is_regular_file(quorvex::coord_file(step), ec)) sweeps.insert(step);
    }
    return sweeps;
}

// Three sources are tried in order: the log's last completed snapshot, the sweep in number.txt,
// and the highest sweep on disk. The last is used only when the log has no snapshot events at all.
// Only the first source sets `choice.run`.
std::string choose_snapshot(const RunRecord& record, const std::set<int64_t>& on_disk, ResumeChoice& choice) {
    choice = ResumeChoice{};
    std::optional<int64_t> chosen;
    if (record.last_complete && on_disk.count(*record.last_complete)) {
        chosen = record.last_complete;
        choice.run = record.current_run;
    } else if (auto numbered = numbered_sweep(); numbered && on_disk.count(*numbered)) {
        chosen = numbered;
    } else if (!on_disk.empty() && record.snapshots.empty()) {
        chosen = *on_disk.rbegin();
    }
    if (!chosen) {
        if (on_disk.empty()) return "holds no snapshot (Lattice_S=<sweep>_.txt with Coord_S=<sweep>_.txt)";
        return "holds no complete snapshot: those of sweeps " +
               list_sweeps(std::vector<int64_t>(on_disk.begin(), on_disk.end())) +
               " were never completed; give one with --resume STEP to try it";
    }
    choice.sweep = *chosen;
    std::vector<int64_t> unfinished, abandoned, other_runs;
    // Newer sweeps are sorted by the reason for passing them over. If run 1 completed 100, 200 and
    // 300, was resumed from 100 and completed 150, then 150 is chosen and 200 and 300 are
    // abandoned. When the run is unknown, completed or unlogged sweeps go to other_runs.
    for (auto it = on_disk.upper_bound(*chosen); it != on_disk.end(); ++it) {
        auto known = record.snapshots.find(*it);
        if (known != record.snapshots.end() && !known->second.complete)
            unfinished.push_back(*it);
        else if (known != record.snapshots.end() && choice.run && known->second.run == *choice.run)
            abandoned.push_back(*it);
        else
            other_runs.push_back(*it);
    }
    if (!unfinished.empty())
        choice.notes.push_back("passed over the snapshot of sweep " + list_sweeps(unfinished) +
                               ": it was begun but never completed (the run was stopped while writing it)");
    if (!abandoned.empty())
        choice.notes.push_back("passed over the snapshot of sweep " + list_sweeps(abandoned) +
                               ": it belongs to a continuation this run left when it was resumed from an earlier "
                               "sweep; give --resume STEP to take it up");
    if (!other_runs.empty())
        choice.notes.push_back(std::string("the directory also holds newer snapshots (sweep ") +
                               list_sweeps(other_runs) +
                               (record.current_run ? ") of another run" : ") that number.txt does not name") +
                               "; to continue one of those, give --resume STEP");
    return "";
}

// Only a snapshot whose last logged event is not "complete" is refused. A sweep the log does not
// mention passes, so directories without a log can still be resumed.
std::string check_chosen_snapshot(const RunRecord& record, int64_t sweep) {
    auto it = record.snapshots.find(sweep);
    if (it == record.snapshots.end() || it->second.complete) return "";
    return "the snapshot of sweep " + std::to_string(sweep) + " was begun by run " + std::to_string(it->second.run) +
           " but never completed (see " + RUN_LOG + ")";
}

}  // namespace host
