#pragma once
// The example host's observer of the one-to-one chat: one output line per
// callback, an event word and key=value fields; `text=` comes last and runs
// to the end of the line.
//   chatmsg peer=KEY seq=N time=T guid=G imid=I text=...     a message arrived
//   autoreplymsg peer=KEY seq=N time=T imid=I text=...       an automatic reply arrived
//   chatack peer=KEY seq=N                                   the peer acknowledged
//   chatfail peer=KEY code=C text=...                        a message was given up
//   chatoffline peer=KEY                                     a message went to offline delivery
//   grpmsg peer=KEY seq=N context=KEY text=...               a group-temporary message arrived
//   grpack peer=KEY seq=N context=KEY                        a group-temporary message was acknowledged
//   uploadfail peer=KEY seq=N result=R                       the offline store refused an upload
//   forcedmsg kind=K from=KEY seq=N stamp=S imid=I text=...  a forced offline message
//   offlinecount peer=KEY count=N                            one sender's offline count
//   offlinemsg force=F from=KEY seq=N text=...               one offline message
//   offlinedone force=F senders=N                            the end of an offline answer
//   gofflinemsg from=UID context=C time=T imid=I text=...    a stored group-temporary message
// It also turns the own user's receipts, posted by the module, into
//   receipt kind=arrive|read from=UID msg=ID

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "chatcore/im_chat.h"

namespace chatcore_host {

class ChatPrinter final : public protocol::IChatWatcher {
 public:
  using Output = std::function<void(const std::string& line)>;
  static constexpr uint32_t kArriveReceiptUri = 5664;
  static constexpr uint32_t kReadReceiptUri = 5152;

  explicit ChatPrinter(Output output) : out_(std::move(output)) {}
  ~ChatPrinter() override = default;

  void onArriveMsg(const std::u16string& peer, const protocol::TextChat& text, const uint32_t& time,
                   const uint32_t& seqId, const uint64_t& guid, const uint32_t& imId) override;
  void onForceOfflineMsgKind2(const std::u16string& peer, const protocol::TextChat& text, const uint32_t& seqId,
                              const uint32_t& stamp, const uint32_t& imId) override;
  void onOfflineMsgUploadFail(const std::u16string& peer, const uint32_t& seqId, const uint32_t& result) override;
  void onSendMsgFail(const std::u16string& peer, const protocol::TextChat& text, const uint32_t& code) override;
  void onMsgTurnedOffline(const std::u16string& peer) override;
  void onArriveMsgRes(const std::u16string& peer, const uint32_t& seqId) override;
  void onOfflineMsgCount(const std::map<std::u16string, uint32_t>& counts) override;
  void onForceOfflineMsgKind1(const std::u16string& peer, const protocol::TextChat& text, const uint32_t& seqId,
                              const uint32_t& stamp, const uint32_t& imId) override;
  void onArriveMsg4Grp(const std::u16string& peer, const protocol::TextChat4Grp& text, const uint32_t& time,
                       const uint32_t& seqId, const uint64_t& guid, const std::u16string& context) override;
  void onArriveMsg4GrpRes(const std::u16string& peer, const uint32_t& seqId, const std::u16string& context) override;
  void onArriveOfflineMsg(const std::vector<protocol::OfflineMsgBatch>& batches, const uint32_t& force) override;
  void onArriveGOfflineMsg(const std::vector<protocol::GOfflineMsgItem>& items) override;
  void onArriveAutoReplyMsg(const std::u16string& peer, const protocol::TextChat& text, const uint32_t& time,
                            const uint32_t& seqId, const uint32_t& imId) override;

  // The receipt line of a posted message, if it carries a receipt.
  static std::optional<std::string> ReceiptLine(uint32_t uri, const std::string& payload);

 private:
  void forced(uint32_t kind, const std::u16string& peer, const protocol::TextChat& text, uint32_t seqId,
              uint32_t stamp, uint32_t imId);

  Output out_;
};

}  // namespace chatcore_host
