/*
 * Runs a GLib main loop on its own thread and feeds it work. Post appends a task under a mutex and
 * marks the wake source ready, and the source's dispatch drains the whole queue on the loop
 * thread. The wake source has only a dispatch function, so it fires only when its ready time is
 * set.
 */
#include "platform/punchkit/glib_loop.h"

namespace punchkit {
namespace {

gboolean DispatchWake(GSource* source, GSourceFunc callback, gpointer data) {
  // Ready until told otherwise: the callback arms it again when it wants to.
  g_source_set_ready_time(source, -1);
  return callback ? callback(data) : G_SOURCE_REMOVE;
}

// With no prepare or check, readiness comes only from the ready time.
GSourceFuncs g_wakeFuncs = {nullptr, nullptr, DispatchWake, nullptr, nullptr, nullptr};

}  // namespace

GSource* NewWakeSource(GMainContext* context, GSourceFunc callback, gpointer data, gint priority) {
  GSource* source = g_source_new(&g_wakeFuncs, sizeof(GSource));
  g_source_set_priority(source, priority);
  // No destroy notify is given, so data must outlive the source.
  g_source_set_callback(source, callback, data, nullptr);
  g_source_attach(source, context);
  return source;
}

GlibLoop::GlibLoop() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
  wake_ = NewWakeSource(context_, &GlibLoop::OnWake, this, G_PRIORITY_DEFAULT);
  thread_ = std::thread([this] {
    // Made thread-default so GLib code on this thread that uses the thread-default context
    // attaches here.
    g_main_context_push_thread_default(context_);
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(context_);
  });
}

GlibLoop::~GlibLoop() {
  // Quitting is queued behind earlier tasks, so those run before the loop stops.
  Post([this] { g_main_loop_quit(loop_); });
  thread_.join();
  // The wake source is destroyed only after the join, so no dispatch can run during teardown.
  g_source_destroy(wake_);
  g_source_unref(wake_);
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

void GlibLoop::Post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    tasks_.push_back(std::move(task));
  }
  // Ready time 0 makes the source ready at the next loop iteration. It is set after the lock is
  // released.
  g_source_set_ready_time(wake_, 0);
}

gboolean GlibLoop::OnWake(gpointer self) {
  auto* loop = static_cast<GlibLoop*>(self);
  std::deque<std::function<void()>> due;
  {
    std::lock_guard<std::mutex> hold(loop->mutex_);
    // Swapped out so tasks run without the lock held. A task that posts again lands in the next
    // batch.
    due.swap(loop->tasks_);
  }
  for (auto& task : due) task();
  // Keeps the source attached for later wakes.
  return G_SOURCE_CONTINUE;
}

}  // namespace punchkit
