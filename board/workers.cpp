/*
 * Runs a pool of threads that each loop over claiming a job, playing its recording back and
 * handing in the result, while a second thread per playback keeps the lease alive. Two flags end
 * the work in steps: stopping_ ends the claiming, and abort_ then cuts short playbacks and
 * retries. busy_ counts a worker from before its claim until its result is dealt with, so both the
 * grace period and the until-idle end can rely on it. Store errors are caught inside the loops,
 * logged and retried after a pause, so an outage does not end a thread.
 */
#include "board/workers.h"

#include <algorithm>
#include <cstdio>

#include "board/log.h"
#include "board/secret.h"
#include "board/table.h"
#include "hosts/replay.h"

namespace board {
namespace {

using std::chrono::milliseconds;

constexpr auto kIdleWait = milliseconds(1000);  // a look at the queue when the store tells of no jobs
constexpr auto kLongestIdleWait = milliseconds(15000);  // ... and when it does (in case a word was lost)
// The pause after a failed store call. Listen and HandIn sleep it in ten slices of 100 ms, so that
// a stop is noticed between slices.
constexpr auto kStoreRetry = milliseconds(1000);
constexpr auto kListenWait = milliseconds(500);  // how soon the listener sees that the workers stop
constexpr auto kHandInFor = std::chrono::minutes(5);  // a verdict is handed in again this long

const char* OutcomeName(Playback::Outcome o) {
  switch (o) {
    case Playback::Outcome::kMatched: return "matched";
    case Playback::Outcome::kDiffers: return "differs";
    case Playback::Outcome::kRefused: return "refused";
    case Playback::Outcome::kOverLimit: return "over-limit";
    case Playback::Outcome::kFailed: return "failed";
    case Playback::Outcome::kStopped: return "stopped";
  }
  return "failed";
}

// Renews a job's lease every third of it on a thread of its own, so that a store that does
// not answer never holds up the playback; Lost() once the lease is another worker's.
class LeaseKeeper {
 public:
  // The job is held by reference and must outlive the keeper. The thread starts in the body, once
  // every member it reads is initialised. A lease of 30000 ms is renewed every 10000 ms.
  LeaseKeeper(Store& store, const Job& job, Millis leaseMs)
      : store_(store), job_(job), leaseMs_(leaseMs), every_(milliseconds(leaseMs / 3)) {
    thread_ = std::thread([this] { Run(); });
  }
  // Joining waits for a renewal still in progress, so none is running once the keeper is gone.
  ~LeaseKeeper() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  LeaseKeeper(const LeaseKeeper&) = delete;
  LeaseKeeper& operator=(const LeaseKeeper&) = delete;
  bool Lost() const { return lost_; }

 private:
  void Run() {
    bool unreachable = false;
    std::unique_lock lock(mutex_);
    // A timeout yields false and leads to a renewal; done_ yields true and ends the loop. The
    // predicate is tested before sleeping, so a done_ set during the store call is not missed.
    while (!wake_.wait_for(lock, every_, [this] { return done_; })) {
      lock.unlock();
      try {
        const Millis now = NowMs();
        if (!store_.RenewLease(job_, now + leaseMs_)) lost_ = true;
        unreachable = false;
      } catch (const std::exception& e) {
        // Played on: the verdict is still taken if no other worker has the job by then.
        if (!unreachable) LogLine("job " + std::to_string(job_.id) + ": its lease cannot be renewed: " + e.what());
        unreachable = true;
      }
      lock.lock();
      if (lost_) return;
    }
  }

  Store& store_;
  const Job& job_;
  const Millis leaseMs_;
  const milliseconds every_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;  // under mutex_
  std::atomic<bool> lost_{false};
  std::thread thread_;
};

}  // namespace

// Lease times go to the store and are compared across processes, hence the system clock; waits
// within this process use the steady clock.
Millis NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

Workers::Workers(Store& store, WorkerSetup setup) : store_(store), setup_(std::move(setup)) {}

// With no grace, playbacks still running are aborted at once. After an earlier Stop or Join there
// are no threads left to join.
Workers::~Workers() { Stop(std::chrono::milliseconds(0)); }

void Workers::Start() {
  for (int i = 0; i < setup_.jobs; ++i) threads_.emplace_back([this] { Run(); });
  if (store_.TellsOfJobs()) listener_ = std::thread([this] { Listen(); });
}

void Workers::Wake(int jobs) {
  {
    // The count changes under the mutex, so a worker about to sleep either sees the new value or
    // is already waiting for the notification.
    std::lock_guard lock(mutex_);
    wakeups_ += static_cast<std::uint64_t>(jobs);
  }
  if (jobs >= setup_.jobs) {
    wake_.notify_all();
  } else {
    for (int i = 0; i < jobs; ++i) wake_.notify_one();
  }
}

void Workers::Stop(std::chrono::milliseconds grace) {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  const auto until = std::chrono::steady_clock::now() + grace;
  while (busy_ > 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Set only after the grace loop: it makes the playback callback return false and ends the
  // retries in HandIn, without which Join could wait for minutes.
  abort_ = true;
  Join();
}

// Sets no flag itself: unless untilIdle lets a worker set stopping_, it blocks until something
// else does.
void Workers::Join() {
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
  if (listener_.joinable()) listener_.join();
}

void Workers::Listen() {
  bool down = false;
  while (!stopping_) {
    try {
      const int jobs = store_.AwaitJobs(kListenWait);
      if (down) LogLine("store: listening for jobs again");
      down = false;
      if (jobs > 0) Wake(jobs);
    } catch (const std::exception& e) {
      if (!down) LogLine(std::string("store: ") + e.what());
      down = true;
      for (auto waited = milliseconds(0); waited < kStoreRetry && !stopping_; waited += kListenWait / 5) {
        std::this_thread::sleep_for(kListenWait / 5);
      }
    }
  }
}

void Workers::Run() {
  // Half the lease, held between 1 and 15 seconds: a lease of 30000 ms gives 15000, one of 10000
  // gives 5000. The wait also bounds how late an idle worker looks for expired leases.
  const auto idle = store_.TellsOfJobs() ? std::clamp(milliseconds(setup_.leaseMs / 2), kIdleWait, kLongestIdleWait) : kIdleWait;
  while (!stopping_) {
    // Read before the claim: a job queued after an empty claim changes wakeups_, so the wait below
    // returns at once instead of sleeping past it.
    std::uint64_t seen = 0;
    {
      std::lock_guard lock(mutex_);
      seen = wakeups_;
    }
    std::optional<Job> job;
    // Raised before the claim, so that no job is ever held by a worker that counts as idle.
    ++busy_;
    try {
      const Millis now = NowMs();
      // One worker at a time gives the jobs of dead workers back to the queue.
      Millis last = lastRequeue_;
      // Workers that read the same old time race on the exchange and one wins. The initial 0 makes
      // the first pass requeue at once; later passes are at least half a lease apart.
      if (now - last > setup_.leaseMs / 2 && lastRequeue_.compare_exchange_strong(last, now)) {
        if (const int n = store_.RequeueExpired(now); n > 0) LogLine("requeued " + std::to_string(n) + " jobs whose lease ran out");
      }
      job = store_.ClaimJob(setup_.name, setup_.build, NewToken(), now + setup_.leaseMs, now);
    } catch (const std::exception& e) {
      --busy_;
      LogLine(std::string("store: ") + e.what());
      std::unique_lock lock(mutex_);
      wake_.wait_for(lock, kStoreRetry, [this] { return stopping_.load(); });
      continue;
    }
    if (!job) {
      --busy_;
      // An empty queue is not enough: a worker still busy may put its job back, so only the last
      // one to fall idle ends the pool.
      if (setup_.untilIdle && busy_ == 0) {
        {
          std::lock_guard lock(mutex_);
          stopping_ = true;
        }
        wake_.notify_all();
        break;
      }
      std::unique_lock lock(mutex_);
      wake_.wait_for(lock, idle, [&] { return stopping_.load() || wakeups_ != seen; });
      continue;
    }
    RunJob(*job);
    --busy_;
  }
}

void Workers::RunJob(const Job& job) {
  try {
    const std::optional<std::string> body = store_.RecordingBody(job.recordingId);
    hosts::replay::Recording recording;
    std::string error;
    if (!body || !hosts::replay::ParseRecording(*body, recording, error)) {
      // An attempt limit of 1 fails the job for good, as another run would read the same unusable
      // body.
      store_.FailJob(job, body ? "the stored recording is not valid: " + error : "no such recording", 1, NowMs());
      return;
    }
    bool lost = false;
    // The inner scope ends the keeper, and with it the renewals, before any result is handed in.
    const Playback pb = [&] {
      LeaseKeeper keeper(store_, job, setup_.leaseMs);
      Playback played = PlayBack(setup_.player, *body, recording.endNs, [&] { return !abort_ && !keeper.Lost(); });
      lost = keeper.Lost();
      return played;
    }();
    char figures[96];
    std::snprintf(figures, sizeof figures, "cpu=%.3fs wall=%.3fs machine=%.1fs", pb.cpuSeconds, pb.wallSeconds,
                  static_cast<double>(recording.endNs) / 1e9);
    LogLine(std::string(job.reverify ? "reverify" : "verify") + " recording=" + std::to_string(job.recordingId) +
            " job=" + std::to_string(job.id) + " run=" + std::to_string(job.attempts) + " outcome=" + OutcomeName(pb.outcome) +
            " " + figures + (pb.message.empty() ? "" : " reason=\"" + Escaped(pb.message) + "\""));
    Verdict v;
    v.build = setup_.build;
    v.reason = pb.message;
    switch (pb.outcome) {
      case Playback::Outcome::kMatched:
        v.state = State::kVerified;
        v.reason.clear();
        v.entries = SessionEntries(recording.args, recording.scoresFound, recording.scores, pb.savedTable);
        break;
      // These outcomes are final judgements on the recording, with the player's message as the
      // reason.
      case Playback::Outcome::kDiffers:
      case Playback::Outcome::kRefused:
      case Playback::Outcome::kOverLimit:
        v.state = State::kRefused;
        break;
      // A failed run says nothing about the recording, so the job may be tried again until
      // maxAttempts is reached.
      case Playback::Outcome::kFailed:
        HandIn(job, "failure", [&] { return store_.FailJob(job, pb.message, setup_.maxAttempts, NowMs()); }, lost);
        return;
      case Playback::Outcome::kStopped:
        // kStopped has two causes: after an abort the job is released, but a lost lease leaves
        // nothing to give back.
        if (!lost) HandIn(job, "release", [&] { return store_.ReleaseJob(job, NowMs()); }, lost);
        return;
    }
    bool taken = false;
    // Counted only if the store both answered and accepted the verdict.
    if (HandIn(job, "verdict", [&] { return store_.CompleteJob(job, v, NowMs()); }, taken) && taken) ++done_;
  } catch (const std::exception& e) {
    // The job stays running until its lease runs out, then another run takes it.
    LogLine("job " + std::to_string(job.id) + ": " + e.what());
  }
}

// The result tells whether the store answered, `taken` whether it accepted; on false, `taken`
// keeps the caller's value. Abort and deadline are checked only after a failure, so even during a
// stop one attempt is made.
bool Workers::HandIn(const Job& job, const char* what, const std::function<bool()>& handIn, bool& taken) {
  const auto until = std::chrono::steady_clock::now() + kHandInFor;
  bool told = false;
  while (true) {
    try {
      taken = handIn();
      if (!taken) {
        LogLine("job " + std::to_string(job.id) + ": its lease went to another worker; its " + what + " is not taken");
      } else if (told) {
        LogLine("job " + std::to_string(job.id) + ": its " + what + " is handed in");
      }
      return true;
    } catch (const std::exception& e) {
      // Tried again while the store is away (a restart, a cut in the network); the lease, if it
      // runs out meanwhile, gives the job to another worker, and this one's word is not taken.
      if (abort_ || std::chrono::steady_clock::now() > until) {
        LogLine("job " + std::to_string(job.id) + ": its " + what + " could not be handed in: " + e.what());
        return false;
      }
      if (!told) LogLine("job " + std::to_string(job.id) + ": its " + what + " waits for the store: " + e.what());
      told = true;
      for (auto waited = milliseconds(0); waited < kStoreRetry && !abort_; waited += kListenWait / 5) {
        std::this_thread::sleep_for(kListenWait / 5);
      }
    }
  }
}

}  // namespace board
