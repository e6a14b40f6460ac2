/*
 * Forks worker processes that write their results into pipes, and gathers those bytes and the exit
 * statuses in the parent. runWorkers polls the pipes together and delivers in index order, while
 * WorkerPool reads one worker's pipe on request. Both start through startAll and stop through
 * stopFrom. The pids are also kept in a table that the interrupt path reads, so noteRunning and
 * noteEnded change it with interrupts blocked.
 */
#include "platform/worker_processes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/fatal.h"
#include <vector>

namespace {

// The running workers, for stopWorkerProcesses: written only with the
// interrupts blocked, read by the interrupt handler.
pid_t runningWorkers[kMaxWorkers];
size_t runningCount = 0;

void noteRunning(pid_t pid) {
  InterruptsBlocked blocked;
  if (runningCount < kMaxWorkers) runningWorkers[runningCount++] = pid;
}

void noteEnded(pid_t pid) {
  InterruptsBlocked blocked;
  for (size_t i = 0; i < runningCount; ++i)
    if (runningWorkers[i] == pid) {
      // The last pid fills the gap, which keeps the entries below runningCount contiguous but not
      // in order: {10, 20, 30} without 10 becomes {30, 20}.
      runningWorkers[i] = runningWorkers[--runningCount];
      break;
    }
}

struct Worker {
  pid_t pid = -1;
  int fd = -1;  // read end; -1 once at end of stream
  WorkerEnd end;
  bool waited = false;
};

[[noreturn]] void runChild(size_t index, int fd, pid_t parent,
                           const std::function<int(size_t, int)>& body) {
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  // If the parent died before prctl took effect, no signal would ever come; getppid then names
  // another process, and the worker quits with 128 + 15 = 143.
  if (getppid() != parent) _exit(128 + SIGTERM);
  int status = body(index, fd);
  close(fd);
  _exit(status);
}

void waitFor(Worker& w) {
  // Workers already waited for or never started (pid -1) are skipped, so stopFrom can run over a
  // partly started list.
  if (w.waited || w.pid < 0) return;
  int raw = 0;
  while (waitpid(w.pid, &raw, 0) < 0 && errno == EINTR) {
  }
  w.waited = true;
  noteEnded(w.pid);
  w.end.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + (WIFSIGNALED(raw) ? WTERMSIG(raw) : 0);
}

// Signals the workers first and waits afterwards, so that they shut down side by side.
void stopFrom(std::vector<Worker>& workers, size_t first) {
  for (size_t i = first; i < workers.size(); ++i)
    if (workers[i].pid > 0 && !workers[i].waited) kill(workers[i].pid, SIGTERM);
  for (size_t i = first; i < workers.size(); ++i) {
    // Closed before the wait: a worker blocked on a full pipe then gets SIGPIPE or a write error
    // instead of holding up waitFor.
    if (workers[i].fd >= 0) close(workers[i].fd);
    workers[i].fd = -1;
    waitFor(workers[i]);
  }
}

// Reads whatever the open streams have; false when none is open.
bool readSome(std::vector<Worker>& workers, size_t from) {
  std::vector<pollfd> polled;
  std::vector<size_t> owner;
  for (size_t i = from; i < workers.size(); ++i)
    if (workers[i].fd >= 0) {
      polled.push_back({workers[i].fd, POLLIN, 0});
      owner.push_back(i);
    }
  if (polled.empty()) return false;
  // A poll cut short by a signal counts as nothing read, and the caller's loop tries again.
  if (poll(polled.data(), polled.size(), -1) < 0) return true;
  char buffer[65536];
  for (size_t k = 0; k < polled.size(); ++k) {
    // POLLHUP has to lead to a read as well, because only a read that returns 0 marks the end of
    // the stream and closes the descriptor.
    if (!(polled[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    Worker& w = workers[owner[k]];
    ssize_t n = read(w.fd, buffer, sizeof buffer);
    if (n > 0) w.end.output.append(buffer, static_cast<size_t>(n));
    else if (n == 0 || errno != EINTR) {
      close(w.fd);
      w.fd = -1;
    }
  }
  return true;
}

}  // namespace

size_t processorCount() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<size_t>(n) : 1;
}

void stopWorkerProcesses() {
  for (size_t i = 0; i < runningCount; ++i) kill(runningWorkers[i], SIGTERM);
  for (size_t i = 0; i < runningCount; ++i)
    while (waitpid(runningWorkers[i], nullptr, 0) < 0 && errno == EINTR) {
    }
  runningCount = 0;
}

bool writeAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

namespace {

// Starts worker i of `workers` (the ones before it already started); false
// when its pipe or process could not be made.
bool startOne(std::vector<Worker>& workers, size_t i, pid_t parent, const std::function<int(size_t, int)>& body) {
  int ends[2];
  if (pipe(ends) != 0) return false;
  // Room for a worker's results while the parent is busy elsewhere (best
  // effort: the pipe keeps its default size when refused).
  (void)fcntl(ends[0], F_SETPIPE_SZ, 1 << 20);
  pid_t pid = -1;
  {
    // A worker starts owning none of its parent's temporary files or
    // workers, before any interrupt can reach it.
    InterruptsBlocked blocked;
    pid = fork();
    if (pid == 0) {
      forgetTempFiles();
      runningCount = 0;
    } else if (pid > 0) {
      noteRunning(pid);
    }
  }
  if (pid == 0) {
    close(ends[0]);
    // The child inherits the read ends of the earlier workers; kept open, they would hide from
    // those workers that the parent had closed its own.
    for (size_t k = 0; k < i; ++k)
      if (workers[k].fd >= 0) close(workers[k].fd);
    runChild(i, ends[1], parent, body);
  }
  // The parent's copy of the write end must go, or the stream would never reach its end.
  close(ends[1]);
  if (pid < 0) {
    close(ends[0]);
    return false;
  }
  workers[i].pid = pid;
  workers[i].fd = ends[0];
  return true;
}

bool startAll(std::vector<Worker>& workers, const std::function<int(size_t, int)>& body) {
  const pid_t parent = getpid();
  for (size_t i = 0; i < workers.size(); ++i)
    if (!startOne(workers, i, parent, body)) {
      stopFrom(workers, 0);
      return false;
    }
  return true;
}

}  // namespace

bool runWorkers(size_t count, const std::function<int(size_t, int)>& body,
                const std::function<bool(size_t, WorkerEnd&&)>& deliver) {
  if (count > kMaxWorkers) count = kMaxWorkers;
  std::vector<Worker> workers(count);
  if (!startAll(workers, body)) return false;
  for (size_t next = 0; next < count; ++next) {
    while (workers[next].fd >= 0) (void)readSome(workers, next);
    waitFor(workers[next]);
    if (!deliver(next, std::move(workers[next].end))) {
      stopFrom(workers, next + 1);
      return true;
    }
  }
  return true;
}

struct WorkerPool::Workers {
  std::vector<Worker> list;
};

WorkerPool::WorkerPool() : workers_(std::make_unique<Workers>()) {}

WorkerPool::~WorkerPool() { stop(); }

bool WorkerPool::start(size_t count, const std::function<int(size_t, int)>& body) {
  stop();
  workers_->list.assign(std::min(count, kMaxWorkers), Worker{});
  if (startAll(workers_->list, body)) return true;
  workers_->list.clear();
  return false;
}

size_t WorkerPool::size() const { return workers_->list.size(); }

std::string& WorkerPool::received(size_t i) { return workers_->list.at(i).end.output; }

bool WorkerPool::waitForMore(size_t i) {
  Worker& w = workers_->list.at(i);
  char buffer[65536];
  while (w.fd >= 0) {
    const ssize_t n = read(w.fd, buffer, sizeof buffer);
    if (n > 0) {
      w.end.output.append(buffer, static_cast<size_t>(n));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    close(w.fd);
    w.fd = -1;
  }
  return false;
}

void WorkerPool::stop() {
  stopFrom(workers_->list, 0);
  workers_->list.clear();
}
