#include "board/workers.h"

#include <cstdio>

#include "board/log.h"
#include "board/secret.h"
#include "board/table.h"
#include "hosts/replay.h"

namespace board {
namespace {

constexpr auto kIdleWait = std::chrono::milliseconds(1000);  // a look at the queue even unwoken
constexpr auto kStoreRetry = std::chrono::milliseconds(1000);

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

}  // namespace

Millis NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

Workers::Workers(Store& store, WorkerSetup setup) : store_(store), setup_(std::move(setup)) {}

Workers::~Workers() { Stop(std::chrono::milliseconds(0)); }

void Workers::Start() {
  for (int i = 0; i < setup_.jobs; ++i) threads_.emplace_back([this] { Run(); });
}

void Workers::Wake() {
  {
    std::lock_guard lock(mutex_);
    ++wakeups_;
  }
  wake_.notify_one();
}

void Workers::Stop(std::chrono::milliseconds grace) {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  const auto until = std::chrono::steady_clock::now() + grace;
  while (busy_ > 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  abort_ = true;
  Join();
}

void Workers::Join() {
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
}

void Workers::Run() {
  while (!stopping_) {
    std::uint64_t seen = 0;
    {
      std::lock_guard lock(mutex_);
      seen = wakeups_;
    }
    std::optional<Job> job;
    try {
      const Millis now = NowMs();
      // One worker at a time gives the jobs of dead workers back to the queue.
      Millis last = lastRequeue_;
      if (now - last > setup_.leaseMs / 2 && lastRequeue_.compare_exchange_strong(last, now)) {
        if (const int n = store_.RequeueExpired(now); n > 0) LogLine("requeued " + std::to_string(n) + " jobs whose lease ran out");
      }
      ++busy_;
      job = store_.ClaimJob(setup_.name, NewToken(), now + setup_.leaseMs, now);
      if (!job) --busy_;
    } catch (const std::exception& e) {
      LogLine(std::string("store: ") + e.what());
      std::unique_lock lock(mutex_);
      wake_.wait_for(lock, kStoreRetry, [this] { return stopping_.load(); });
      continue;
    }
    if (!job) {
      if (setup_.untilIdle && busy_ == 0) {
        {
          std::lock_guard lock(mutex_);
          stopping_ = true;
        }
        wake_.notify_all();
        break;
      }
      std::unique_lock lock(mutex_);
      wake_.wait_for(lock, kIdleWait, [&] { return stopping_.load() || wakeups_ != seen; });
      continue;
    }
    RunJob(*job);
    --busy_;
  }
}

void Workers::RunJob(const Job& job) {
  const Millis started = NowMs();
  try {
    const std::optional<std::string> body = store_.RecordingBody(job.recordingId);
    hosts::replay::Recording recording;
    std::string error;
    if (!body || !hosts::replay::ParseRecording(*body, recording, error)) {
      store_.FailJob(job, body ? "the stored recording is not valid: " + error : "no such recording", 1, NowMs());
      return;
    }
    Millis renewed = started;
    bool lost = false;
    const Playback pb = PlayBack(setup_.player, *body, recording.endNs, [&] {
      if (abort_) return false;
      const Millis now = NowMs();
      if (now - renewed >= setup_.leaseMs / 3) {
        if (!store_.RenewLease(job, now + setup_.leaseMs)) {
          lost = true;
          return false;
        }
        renewed = now;
      }
      return true;
    });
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
      case Playback::Outcome::kDiffers:
      case Playback::Outcome::kRefused:
      case Playback::Outcome::kOverLimit:
        v.state = State::kRefused;
        break;
      case Playback::Outcome::kFailed:
        store_.FailJob(job, pb.message, setup_.maxAttempts, NowMs());
        return;
      case Playback::Outcome::kStopped:
        if (!lost) store_.ReleaseJob(job, NowMs());
        return;
    }
    if (!store_.CompleteJob(job, v, NowMs())) {
      LogLine("job " + std::to_string(job.id) + ": its lease went to another worker; the result is not taken");
      return;
    }
    ++done_;
  } catch (const std::exception& e) {
    // The job stays running until its lease runs out, then another run takes it.
    LogLine("job " + std::to_string(job.id) + ": " + e.what());
  }
}

}  // namespace board
