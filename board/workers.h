// The verification workers: threads that claim jobs from the store, hold each by its lease
// (renewed while the playback runs), play the recording back in a child process and hand the
// verdict in with the lease's token. Idle ones wait for word of new jobs: from the API in the
// same process (Wake), or from the store when other processes queue them (AwaitJobs).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "board/store.h"
#include "board/verify.h"

namespace board {

struct WorkerSetup {
  PlayerSetup player;
  std::string build;      // the player's build (PlayerBuild)
  int jobs = 2;           // playbacks at a time
  Millis leaseMs = 30000;
  int maxAttempts = 3;    // runs of a job before it fails for good
  std::string name;       // who holds the leases: host and process
  bool untilIdle = false; // end once no job is left (reverify), instead of waiting for more
};

class Workers {
 public:
  Workers(Store& store, WorkerSetup setup);
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  void Start();
  // `jobs` were queued: as many idle workers take them at once.
  void Wake(int jobs = 1);
  // Takes no more jobs; lets the playbacks in flight finish for up to `grace`, then stops
  // them and gives their jobs back to the queue. Returns when every worker has ended.
  void Stop(std::chrono::milliseconds grace);
  // With untilIdle: returns once the queue is empty and the workers have ended.
  void Join();

  // Verifications done by this process (for the log and tests of the tool).
  int Done() const { return done_; }

 private:
  void Run();
  void Listen();
  void RunJob(const Job& job);
  // Hands in what `handIn` says of the job until the store answers; false when it never did.
  bool HandIn(const Job& job, const char* what, const std::function<bool()>& handIn, bool& taken);

  Store& store_;
  WorkerSetup setup_;
  std::vector<std::thread> threads_;
  std::thread listener_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::atomic<bool> stopping_{false};  // take no more jobs
  std::atomic<bool> abort_{false};     // stop the playbacks in flight
  std::atomic<int> busy_{0};
  std::atomic<int> done_{0};
  std::atomic<Millis> lastRequeue_{0};
  std::uint64_t wakeups_ = 0;  // Wake calls, under mutex_
};

// Unix time now.
Millis NowMs();

}  // namespace board
