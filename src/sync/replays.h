#pragma once
// The replays sync: the replay files of the recent custom games that the service wants,
// downloaded by the client when needed and uploaded in parts.
#include <chrono>
#include <cstdint>
#include <string>

#include "lcu/discovery.h"
#include "runtime/result.h"
#include "runtime/runtime.h"
#include "sync/candidates.h"

namespace zc::sync {

inline constexpr std::chrono::seconds REPLAYS_SYNC_TIMEOUT{60};
inline constexpr std::uint32_t REPLAYS_PER_RUN = 2;
inline constexpr std::chrono::seconds REPLAY_POLL_SECS{3};
inline constexpr std::chrono::seconds REPLAY_WAIT_SECS{90};

// The poll's pause and the wait after which it gives up. The shipped values are 3 s and
// 90 s; tests shorten both (keeping their ratio keeps the number of reads).
struct ReplayPollTiming {
  std::chrono::milliseconds pause = REPLAY_POLL_SECS;
  std::chrono::milliseconds wait = REPLAY_WAIT_SECS;
};
ReplayPollTiming replay_poll_timing();
void set_replay_poll_timing_for_tests(ReplayPollTiming t);

// Runs one pass; answers the number of replays whose every part was accepted.
rt::Task<Result<std::uint32_t>> sync_replays(std::string puuid, bool enabled);

struct ReplayWait {
  bool ready = false;
  std::string last_state;  // empty: no state
};
// Asks the client for the replay when it has none yet and polls its state until it is
// ready, gone for good, or the wait is over.
rt::Task<ReplayWait> wait_for_replay(const lcu::LcuCredentials& creds, std::uint64_t game_id);

// The note's reason for a last state, or empty when no note is sent.
std::string replay_note_reason(const std::string& state);

}  // namespace zc::sync
