// Worker processes: a share of independent work done in a child process of
// its own, whose output stream the parent takes whole, in the workers' order.
//
// Each worker writes its bytes to `fd` (a pipe whose other end the parent
// reads); when its body returns, the worker process ends at once (_exit)
// with the returned status, running no exit handlers of the parent. A worker
// whose parent dies is sent SIGTERM.
#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

constexpr size_t kMaxWorkers = 256;

// The number of processors online (at least 1).
[[nodiscard]] size_t processorCount();

// What one worker left: everything it wrote, and how it ended (its exit
// status, or 128 + the signal that ended it).
struct WorkerEnd {
  std::string output;
  int status = 0;
};

// Starts `count` workers (at most kMaxWorkers), worker i running body(i, fd). deliver(i, end) is
// called for the workers in index order, each once it has ended; when
// deliver returns false, the workers after it are sent SIGTERM and waited
// for, and are not delivered. False when a worker could not be started (the
// ones started are stopped the same way; nothing is delivered).
[[nodiscard]] bool runWorkers(size_t count, const std::function<int(size_t index, int fd)>& body,
                              const std::function<bool(size_t index, WorkerEnd&& end)>& deliver);

// Sends SIGTERM to the running workers and waits for them: their temporary
// files are gone when it returns. Safe in a signal handler (the run's
// interrupt handler calls it before it ends the process).
void stopWorkerProcesses();

// Writes all of `bytes` to `fd`; false on a write error.
[[nodiscard]] bool writeAll(int fd, const std::string& bytes);

// Workers whose streams the parent takes as they come, while it goes on with
// work of its own (runWorkers waits for each in turn). The workers are the
// same kind of process: started with the parent's temporary files
// forgotten, ended with _exit, sent SIGTERM when the parent dies, stopped by
// stopWorkerProcesses on an interrupt.
class WorkerPool {
 public:
  WorkerPool();
  ~WorkerPool();  // stops the workers still running
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Starts `count` workers (at most kMaxWorkers), worker i running
  // body(i, fd). False when one could not be started (none is left running).
  [[nodiscard]] bool start(size_t count, const std::function<int(size_t index, int fd)>& body);
  [[nodiscard]] size_t size() const;
  // The bytes worker i has sent so far; the caller takes what it uses.
  [[nodiscard]] std::string& received(size_t i);
  // Waits until worker i has sent more; false once its stream has ended.
  // Only worker i's stream is read: a worker whose pipe is full waits until
  // its bytes are wanted, so what the workers have sent ahead stays bounded.
  [[nodiscard]] bool waitForMore(size_t i);
  // Sends SIGTERM to the workers still running and waits for all of them.
  void stop();

 private:
  struct Workers;
  std::unique_ptr<Workers> workers_;
};
