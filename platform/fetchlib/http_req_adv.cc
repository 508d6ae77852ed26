/*
 * Runs HTTP downloads on one shared worker thread that drives a curl multi handle, and reports
 * each result on the host thread. Start creates a temporary body file and a message window. It
 * then hands a Job to the worker through a locked command queue, followed by a curl wakeup. The
 * worker streams the body into the file, closes it and posts kDoneMessage to the window. WndProc
 * then reads the file, deletes it and calls the listener once. The host thread and the worker
 * share the Job. The host fills it before queueing it, and reads success only after the posted
 * message arrives. libcurl is opened with dlopen on the first download.
 */
#include "platform/fetchlib/http_req_adv.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/app_data_dir.h"
#include "platform/host_loop.h"
#include "platform/utf.h"

namespace fetchlib {
namespace {

// This is the only message WndProc acts on; any other message is ignored.
constexpr uint32_t kDoneMessage = 37891;

// Counts HttpReqAdv objects that have not been destroyed yet.
std::atomic<size_t> g_live{0};

// libcurl is loaded when the first download starts, not with the module:
// it and the libraries it brings are most of the module's load time.
struct CurlApi {
  decltype(&curl_global_init) global_init;
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_multi_init) multi_init;
  decltype(&curl_multi_add_handle) multi_add_handle;
  decltype(&curl_multi_remove_handle) multi_remove_handle;
  decltype(&curl_multi_perform) multi_perform;
  decltype(&curl_multi_info_read) multi_info_read;
  decltype(&curl_multi_poll) multi_poll;
  decltype(&curl_multi_wakeup) multi_wakeup;
  decltype(&curl_multi_cleanup) multi_cleanup;
};

template <class F>
bool Bind(void* library, const char* name, F& f) {
  f = reinterpret_cast<F>(dlsym(library, name));
  return f != nullptr;
}

// Null when libcurl cannot be loaded: every download then fails. Kept loaded
// to the end of the process.
const CurlApi* Curl() {
  // A function-local static is initialised once, even with concurrent callers. A failed load is
  // cached too, so later calls do not try again.
  static const CurlApi* const api = []() -> const CurlApi* {
    void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!library) return nullptr;
    static CurlApi c;
    // The && chain stops at the first missing symbol.
    const bool bound = Bind(library, "curl_global_init", c.global_init) &&
                       Bind(library, "curl_easy_init", c.easy_init) &&
                       Bind(library, "curl_easy_setopt", c.easy_setopt) &&
                       Bind(library, "curl_easy_cleanup", c.easy_cleanup) &&
                       Bind(library, "curl_multi_init", c.multi_init) &&
                       Bind(library, "curl_multi_add_handle", c.multi_add_handle) &&
                       Bind(library, "curl_multi_remove_handle", c.multi_remove_handle) &&
                       Bind(library, "curl_multi_perform", c.multi_perform) &&
                       Bind(library, "curl_multi_info_read", c.multi_info_read) &&
                       Bind(library, "curl_multi_poll", c.multi_poll) &&
                       Bind(library, "curl_multi_wakeup", c.multi_wakeup) &&
                       Bind(library, "curl_multi_cleanup", c.multi_cleanup);
    // curl_global_init runs once, here, before any handle exists. If it fails, the result is the
    // same null as a missing library.
    if (!bound || c.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
    return &c;
  }();
  return api;
}

// One download. The host thread fills it before handing it to the worker;
// the worker writes `success` before posting the completion.
struct Job {
  std::string url;
  std::string file;
  // This is -1 once the file is closed, or when mkstemp failed.
  int fd = -1;
  hostloop::HWND window = 0;
  // Counts body bytes written so far. WriteBody keeps it at or below kMaxHttpBodyBytes.
  size_t bytes = 0;
  bool tooLarge = false;
  bool success = false;
};

// This is libcurl's write callback, run on the worker thread. Returning fewer bytes than it was
// handed makes libcurl abort the transfer with a write error.
size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  Job& job = *static_cast<Job*>(user);
  const size_t n = size * count;
  // The limit is compared by subtraction so the sum cannot overflow. For example, if bytes is the
  // limit minus 10 and n is 11, then 11 > 10 and the body is too large.
  if (n > kMaxHttpBodyBytes - job.bytes) {
    job.tooLarge = true;
    return 0;
  }
  // Short writes are retried until all n bytes are written, and EINTR is retried too. Any other
  // error, or a write of 0, aborts the transfer.
  for (size_t done = 0; done < n;) {
    ssize_t w = ::write(job.fd, data + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return 0;
    done += static_cast<size_t>(w);
  }
  job.bytes += n;
  return n;
}

class FetchWorker {
 public:
  // All requests share one worker. The static weak_ptr does not keep it alive, so it is destroyed
  // once the last request drops it, and the next Acquire builds a new one.
  static std::shared_ptr<FetchWorker> Acquire() {
    static std::mutex lock;
    static std::weak_ptr<FetchWorker> current;
    std::lock_guard<std::mutex> guard(lock);
    std::shared_ptr<FetchWorker> worker = current.lock();
    if (!worker) {
      // This uses new rather than make_shared because the constructor is private.
      worker = std::shared_ptr<FetchWorker>(new FetchWorker());
      current = worker;
    }
    return worker;
  }

  // Sets the stop flag under the lock and wakes the worker's poll. It joins the thread before
  // multi_cleanup, so the worker is no longer using the multi handle when it is freed.
  ~FetchWorker() {
    if (!multi_) return;
    {
      std::lock_guard<std::mutex> guard(lock_);
      stop_ = true;
    }
    curl_.multi_wakeup(multi_);
    thread_.join();
    curl_.multi_cleanup(multi_);
  }

  void add(std::shared_ptr<Job> job) { command(true, std::move(job)); }
  void cancel(std::shared_ptr<Job> job) { command(false, std::move(job)); }

 private:
  struct Command {
    bool add;
    std::shared_ptr<Job> job;
  };

  // If libcurl is missing or multi_init fails, multi_ stays null and no thread is started.
  FetchWorker() {
    const CurlApi* api = Curl();
    if (!api) return;
    curl_ = *api;
    multi_ = curl_.multi_init();
    if (multi_) thread_ = std::thread([this] { run(); });
  }

  void command(bool add, std::shared_ptr<Job> job) {
    // Without libcurl there is no worker thread: a download fails at once.
    if (!multi_) {
      // finish runs on the calling thread here and posts the failure. A cancel needs no work,
      // because the job was never handed to a worker.
      if (add) finish(job, false);
      return;
    }
    {
      std::lock_guard<std::mutex> guard(lock_);
      // Commands run on the worker in the order they were queued. An add followed by a cancel of
      // the same job therefore starts it and then stops it.
      commands_.push_back({add, std::move(job)});
    }
    curl_.multi_wakeup(multi_);
  }

  // The protocol options also apply to redirects. NOSIGNAL is set because the transfer runs on a
  // worker thread. FAILONERROR turns an HTTP error status into a failed result. MAXFILESIZE
  // refuses a body whose announced size is over the limit, and WriteBody enforces the limit when
  // no size is announced.
  void start(const std::shared_ptr<Job>& job) {
    CURL* easy = curl_.easy_init();
    if (!easy) return finish(job, false);
    curl_.easy_setopt(easy, CURLOPT_URL, job->url.c_str());
    curl_.easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_.easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_.easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_.easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_.easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_.easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_.easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutS);
    curl_.easy_setopt(easy, CURLOPT_TIMEOUT, kTransferTimeoutS);
    curl_.easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_.easy_setopt(easy, CURLOPT_FAILONERROR, 1L);
    curl_.easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxHttpBodyBytes));
    curl_.easy_setopt(easy, CURLOPT_WRITEFUNCTION, &WriteBody);
    // libcurl keeps only this raw pointer. active_ holds the shared_ptr that keeps the Job alive
    // while the easy handle exists.
    curl_.easy_setopt(easy, CURLOPT_WRITEDATA, job.get());
    if (curl_.multi_add_handle(multi_, easy) != CURLM_OK) {
      curl_.easy_cleanup(easy);
      return finish(job, false);
    }
    active_[easy] = job;
  }

  void drop(CURL* easy) {
    curl_.multi_remove_handle(multi_, easy);
    curl_.easy_cleanup(easy);
  }

  // Closes the body file and posts the completion; a failed body is removed.
  void finish(const std::shared_ptr<Job>& job, bool success) {
    // A failed close also fails the job.
    if (job->fd >= 0) success = ::close(job->fd) == 0 && success;
    job->fd = -1;
    // After a success the file is kept, so WndProc can read it and then delete it.
    if (!success) ::unlink(job->file.c_str());
    job->success = success;
    // success is written before the post. If the window has already been destroyed, PostMessageW
    // finds no window and drops the message.
    hostloop::PostMessageW(job->window, kDoneMessage, 0, 0);
  }

  // Cancels a job without posting anything. If the transfer already finished, the job is no longer
  // in active_, and only its file is removed.
  void stopJob(const std::shared_ptr<Job>& job) {
    for (auto it = active_.begin(); it != active_.end(); ++it) {
      if (it->second != job) continue;
      drop(it->first);
      active_.erase(it);
      break;
    }
    if (job->fd >= 0) ::close(job->fd);
    job->fd = -1;
    ::unlink(job->file.c_str());
  }

  void run() {
    for (;;) {
      std::deque<Command> commands;
      bool stop = false;
      {
        std::lock_guard<std::mutex> guard(lock_);
        // The commands and the stop flag are taken under one lock.
        commands.swap(commands_);
        stop = stop_;
      }
      for (Command& c : commands) {
        if (c.add) {
          start(c.job);
        } else {
          stopJob(c.job);
        }
      }
      // The stop check comes after the commands are applied, so a cancel queued before stop still
      // runs.
      if (stop) break;
      int running = 0;
      curl_.multi_perform(multi_, &running);
      int left = 0;
      // Only start adds handles to the multi handle, and each one it adds is recorded in active_.
      while (CURLMsg* msg = curl_.multi_info_read(multi_, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        CURL* easy = msg->easy_handle;
        const bool ok = msg->data.result == CURLE_OK;
        auto it = active_.find(easy);
        std::shared_ptr<Job> job = it->second;
        active_.erase(it);
        drop(easy);
        // A job fails on any curl error or when its body went over the limit.
        finish(job, ok && !job->tooLarge);
      }
      // Waits up to 1000 ms for socket activity, or until multi_wakeup ends the wait early.
      curl_.multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
    // On stop, transfers still running are dropped with no completion posted, and their files are
    // removed.
    for (auto& [easy, job] : active_) {
      drop(easy);
      if (job->fd >= 0) ::close(job->fd);
      ::unlink(job->file.c_str());
    }
    active_.clear();
  }

  CurlApi curl_{};
  CURLM* multi_ = nullptr;
  std::mutex lock_;
  std::deque<Command> commands_;
  bool stop_ = false;
  std::map<CURL*, std::shared_ptr<Job>> active_;  // worker thread only
  std::thread thread_;
};

// Reads the finished body file, using the size from fstat. A file over kMaxHttpBodyBytes is
// refused. A read that returns 0 before that size fails.
bool ReadBody(const std::string& file, std::string& data) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st{};
  bool ok = ::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) <= kMaxHttpBodyBytes;
  if (ok) data.resize(static_cast<size_t>(st.st_size));
  for (size_t done = 0; ok && done < data.size();) {
    ssize_t n = ::read(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<size_t>(n);
  }
  ::close(fd);
  return ok;
}

class HttpReqAdv final : public IHttpReqAdv, public hostloop::WindowProc {
 public:
  HttpReqAdv() { ++g_live; }
  // The window is destroyed first, so a completion already queued finds no window and is skipped.
  // A job still running is then cancelled on the worker.
  ~HttpReqAdv() override {
    if (window_) hostloop::DestroyWindow(window_);
    if (job_ && !delivered_) worker_->cancel(job_);
    --g_live;
  }

  void Release() override {
    // A Release inside the listener's own callback only marks the object. WndProc deletes it after
    // the callback returns.
    if (delivering_) {
      released_ = true;
      listener_ = nullptr;
      return;
    }
    delete this;
  }

  void SetListener(IHttpReqAdvListener* listener, void* userData) override {
    listener_ = listener;
    userData_ = userData;
  }

  // The last three arguments are ignored. mkstemp replaces XXXXXX in place and opens the new file.
  void Start(const std::u16string& url, uint32_t, uint32_t, uint32_t) override {
    if (job_) return;
    url_ = url;
    job_ = std::make_shared<Job>();
    job_->url = platform::Utf16ToUtf8(url);
    job_->file = (commonlib::ufile::GetUserAppDataDir() / "fetch_XXXXXX").string();
    job_->fd = ::mkstemp(job_->file.data());
    // The window exists before the fd check. Even a failed start therefore completes through a
    // posted message on the host thread, never inside Start.
    window_ = hostloop::CreateMessageWindow(this);
    job_->window = window_;
    worker_ = FetchWorker::Acquire();
    if (job_->fd < 0) {
      // An empty name tells WndProc that there is no file to remove. success stays false.
      job_->file.clear();
      hostloop::PostMessageW(window_, kDoneMessage, 0, 0);
      return;
    }
    worker_->add(job_);
  }

  intptr_t WndProc(uint32_t msg, uintptr_t, intptr_t) override {
    // delivered_ makes sure the listener is told at most once.
    if (msg != kDoneMessage || delivered_) return 0;
    delivered_ = true;
    std::string data;
    bool success = job_->success && ReadBody(job_->file, data);
    if (!job_->file.empty()) ::unlink(job_->file.c_str());
    // A failed download always hands the listener an empty body.
    if (!success) data.clear();
    if (listener_) {
      // delivering_ turns a Release made inside the callback into a deferred delete.
      delivering_ = true;
      listener_->OnHttpReqAdvCompleted(success, data, url_, userData_);
      delivering_ = false;
    }
    // The deferred delete happens here. Because delivered_ is already set, the destructor does not
    // cancel the job.
    if (released_) delete this;
    return 0;
  }

 private:
  IHttpReqAdvListener* listener_ = nullptr;
  void* userData_ = nullptr;
  std::u16string url_;
  std::shared_ptr<Job> job_;
  std::shared_ptr<FetchWorker> worker_;
  hostloop::HWND window_ = 0;
  bool delivered_ = false;
  bool delivering_ = false;
  bool released_ = false;
};

}  // namespace

IHttpReqAdv* CreateHttpReqAdv() { return new HttpReqAdv(); }

// A request released inside its own callback is still counted until that callback returns.
size_t LiveHttpRequests() { return g_live.load(); }

}  // namespace fetchlib
