/*
 * Test doubles that record what the service reports: the watcher stores each callback as an Event
 * tagged by kind, and the reporter keeps fail and success statistics records while every other
 * hook does nothing or returns an empty key.
 */
#pragma once
// What the chat-image tests observe: the host's callbacks and the records
// handed to the statistics reporter.

#include <string>
#include <vector>

#include "chatcore/data_service.h"
#include "chatcore/trouble_shot.h"
#include "login/image_stats_record.h"

namespace protocol::imdatasv {

class RecordingImageWatcher final : public IDataServiceWatcher {
 public:
  // For alive checks the flag holds liveness rather than failure, and file and data stay empty.
  struct Event {
    char kind;    // 'u' uploaded, 'd' downloaded, 'a' alive checked
    bool flag;    // failed, or alive
    std::string url;
    std::string file;
    std::string data;
    std::string context;
  };
  void OnImageUploaded(const bool& failed, const ImageTransferResult& r) override {
    events.push_back({'u', failed, r.url, r.file, r.data, r.context});
  }
  void OnImageDownloaded(const bool& failed, const ImageTransferResult& r) override {
    events.push_back({'d', failed, r.url, r.file, r.data, r.context});
  }
  void OnImageAliveChecked(const bool& alive, const ImageAliveResult& r) override {
    events.push_back({'a', alive, r.url, "", "", r.context});
  }
  std::vector<Event> events;
};

class RecordingReporter final : public ITroubleShotHost {
 public:
  void DoImageStaticsShotNotify(const ImageStatsFailRecord& r) override { fails.push_back(r); }
  void DoImageStaticsShotNotify(const ImageStatsSingleRecord&) override {}
  void DoImageStaticsShotNotify(const ImageStatsSuccessRecord& r) override { successes.push_back(r); }
  void DoImageTroubleShotNotify(const ImageTroubleShotRecord&) override {}
  void OnSetTimeout(uint32_t, const std::string&) override {}
  void OnSetExpectCount(uint32_t, const std::string&, uint32_t) override {}
  void OnUnSetTimeout(uint32_t, const std::string&, uint32_t) override {}
  std::string MakeGrpKeyFSimProps(uint32_t) override { return {}; }
  std::string MakeGrpKeyGSimProps(uint32_t) override { return {}; }
  std::string MakeMemberKeyOnlineState(uint32_t, uint32_t) override { return {}; }
  std::string MakeMemberKeySimInfo(uint32_t, uint32_t) override { return {}; }
  void DoActionStatsFailNotify(uint32_t, const std::string&) override {}
  void markKpiActivity() override {}
  void SetVersion(const std::u16string&) override {}

  std::vector<ImageStatsFailRecord> fails;
  std::vector<ImageStatsSuccessRecord> successes;
};

}  // namespace protocol::imdatasv
