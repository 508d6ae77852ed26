#pragma once
// The punch library's own thread: a GLib main loop on a private context, on
// which every ICE agent, timer and connection of the library runs. Work is
// handed to it through a queue under a std::mutex (not through GLib's own
// locks), so what one thread writes before posting is visibly written for
// the loop thread.

#include <glib.h>

#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace punchkit {

class GlibLoop {
 public:
  GlibLoop();
  // Runs what was posted before, then stops and joins the thread. Never on
  // the loop thread itself.
  ~GlibLoop();
  GlibLoop(const GlibLoop&) = delete;
  GlibLoop& operator=(const GlibLoop&) = delete;

  GMainContext* context() const { return context_; }
  // Any thread; tasks run on the loop thread in the order posted.
  void Post(std::function<void()> task);

 private:
  static gboolean OnWake(gpointer self);

  GMainContext* context_;
  GMainLoop* loop_;
  GSource* wake_;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  std::thread thread_;
};

// A source the owner wakes from any thread (g_source_set_ready_time is safe
// across threads) or arms for later; its callback runs on the loop thread.
GSource* NewWakeSource(GMainContext* context, GSourceFunc callback, gpointer data, gint priority);

}  // namespace punchkit
