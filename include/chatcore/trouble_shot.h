#pragma once
// Host interface of the trouble-shooting reporter (the module object's
// getTroubleShot): KPI settings from the host, the KPI key texts, and the
// image statistics that the chat-image service hands in.

#include <cstdint>
#include <string>

namespace protocol {
namespace imdatasv {
struct ImageStatsFailRecord;
struct ImageStatsSingleRecord;
struct ImageStatsSuccessRecord;
struct ImageTroubleShotRecord;
}  // namespace imdatasv

class ITroubleShotHost {
 public:
  // Records are copied; they go out with the next periodic report.
  virtual void DoImageStaticsShotNotify(const imdatasv::ImageStatsFailRecord& record) = 0;
  virtual void DoImageStaticsShotNotify(const imdatasv::ImageStatsSingleRecord& record) = 0;
  virtual void DoImageStaticsShotNotify(const imdatasv::ImageStatsSuccessRecord& record) = 0;
  // Sent at once.
  virtual void DoImageTroubleShotNotify(const imdatasv::ImageTroubleShotRecord& record) = 0;

  // KPI settings; a kind the host may not use is logged and ignored.
  virtual void OnSetTimeout(uint32_t kind, const std::string& key) = 0;
  virtual void OnSetExpectCount(uint32_t kind, const std::string& key, uint32_t count) = 0;
  virtual void OnUnSetTimeout(uint32_t kind, const std::string& key, uint32_t res) = 0;

  // KPI key texts of the group services.
  virtual std::string MakeGrpKeyFSimProps(uint32_t uid) = 0;
  virtual std::string MakeGrpKeyGSimProps(uint32_t uid) = 0;
  virtual std::string MakeMemberKeyOnlineState(uint32_t uid, uint32_t gfid) = 0;
  virtual std::string MakeMemberKeySimInfo(uint32_t uid, uint32_t gfid) = 0;

  virtual void DoActionStatsFailNotify(uint32_t kind, const std::string& key) = 0;
  virtual void markKpiActivity() = 0;
  virtual void SetVersion(const std::u16string& version) = 0;

 protected:
  ~ITroubleShotHost() = default;
};

}  // namespace protocol
