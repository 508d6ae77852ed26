#include "platform/host_loop.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

struct Recorder : hostloop::WindowProc {
  std::vector<std::pair<uint32_t, uintptr_t>> got;
  intptr_t WndProc(uint32_t msg, uintptr_t wparam, intptr_t) override {
    got.push_back({msg, wparam});
    return 0;
  }
};

TEST(HostLoop, PostsFromManyThreadsArriveOnceInOrderPerPoster) {
  Recorder rec;
  hostloop::HWND hwnd = hostloop::CreateMessageWindow(&rec);
  constexpr int kThreads = 4, kEach = 2000;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([=] {
      for (int i = 0; i < kEach; ++i) hostloop::PostMessageW(hwnd, 100 + t, i, 0);
    });
  }
  EXPECT_TRUE(hostloop::RunUntil([&] { return rec.got.size() == kThreads * kEach; }, 10000));
  for (auto& th : posters) th.join();
  hostloop::Dispatch();
  ASSERT_EQ(rec.got.size(), size_t(kThreads * kEach));
  std::vector<uintptr_t> next(kThreads, 0);
  for (auto [msg, w] : rec.got) {
    EXPECT_EQ(w, next[msg - 100]++);
  }
  hostloop::DestroyWindow(hwnd);
  EXPECT_FALSE(hostloop::PostMessageW(hwnd, 1, 0, 0));
}

TEST(HostLoop, ManualClockFiresTimersInDueOrderAndKillStopsThem) {
  hostloop::UseManualClock(5000, 1700000000000);
  std::vector<uint32_t> fired;
  uint32_t slow = hostloop::SetTimer(300, [&](uint32_t id) { fired.push_back(id); });
  uint32_t fast = 0;
  fast = hostloop::SetTimer(100, [&](uint32_t id) {
    fired.push_back(id);
    if (fired.size() >= 3) hostloop::KillTimer(fast);
  });
  hostloop::Advance(1000);
  // fast at 100, 200, 300 (killed at its third tick); slow at 300, 600, 900.
  EXPECT_EQ(fired, (std::vector<uint32_t>{fast, fast, slow, fast, slow, slow}));
  EXPECT_EQ(hostloop::GetTickCount(), 6000u);
  EXPECT_EQ(hostloop::UnixTimeMs(), 1700000001000);
  hostloop::KillTimer(slow);
}

}  // namespace
