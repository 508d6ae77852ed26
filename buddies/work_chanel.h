#pragma once
// CCDoWorkChanel: the user's own logo, current game and current channel as
// buddies see them (sent to the server, fetched after login, kept for the
// host's getters), and channel invitations between buddies. Invitations from
// users who are not buddies or are black-listed are dropped. Host thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "chatcore/work_chanel.h"
#include "engine/form_table.h"
#include "engine/link_holder.h"
#include "engine/watcher_list.h"

namespace protocol {
class CImForwardToPeer;
struct UintPairStringPacket;
}  // namespace protocol

namespace protocol::im {

class BuddyList;
class CCDoBlackList;
struct PCS_UpdateMyCurrentRes;

class CCDoWorkChanel final : public IWorkChanelHost {
 public:
  static constexpr uint32_t kNone = 0xFFFFFFFF;
  static constexpr uint32_t kUriInviteToChannel = 4893;  // (19, 29)

  static const FormTable<CCDoWorkChanel>& GetFormTable();

  explicit CCDoWorkChanel(CCDoBlackList* blackList);
  CCDoWorkChanel(const CCDoWorkChanel&) = delete;
  CCDoWorkChanel& operator=(const CCDoWorkChanel&) = delete;

  LinkHolder& link() { return link_; }
  void SetBuddyList(BuddyList* buddyList) { buddyList_ = buddyList; }
  // Invitations forwarded by another user must name him as the inviter.
  void SetForwardToPeer(CImForwardToPeer* forward) { forward_ = forward; }
  void SetMyUid(uint32_t uid) { m_uMyUid = uid; }
  // Current game and channel back to none; logo and game data stay.
  void resetChannelState();

  // IWorkChanelHost
  void addWatcher(IWorkChanelWatcher* watcher) override { watchers_.addWatcher(watcher); }
  void removeWatcher(IWorkChanelWatcher* watcher) override { watchers_.removeWatcher(watcher); }
  void Ansy_UpdateMyCurrentGame(const std::u16string& gameKey, const std::u16string& gameData) override;
  void Ansy_UpdateMyCurrentChannel(const std::u16string& channelKey, const std::u16string& text1,
                                   const std::u16string& text2) override;
  void Ansy_InviteBuddyToChanel(const std::u16string& userKey, const std::u16string& channelKey,
                                const std::u16string& text) override;
  void Ansy_InviteMultiToChannel(const std::vector<std::u16string>& userKeys, const std::u16string& channelKey,
                                 const std::u16string& text) override;
  void Ansy_GetMyCurrentGame() override;
  void Ansy_ChangeMyLogo(uint32_t headPhoto, const std::u16string& customPath) override;
  void Ansy_GetMyLogo() override;
  uint32_t GetMyLogo(std::u16string& customPath) override;
  void GetMyCurrentGame(std::u16string& gameId, std::u16string& gameData) override;
  void GetMyCurrentChannel(std::u16string& channelKey, std::u16string& text1, std::u16string& text2) override;

  // Handlers.
  void onUpdateMyCurrentRes(uint32_t uid, PCS_UpdateMyCurrentRes& res, uint32_t resCode);
  void onGetMyLogoRes(uint32_t uid, UintPairStringPacket& res, uint32_t resCode);
  void onGetMyLogoRes1(uint32_t uid, UintPairStringPacket& res, uint32_t resCode);
  void OnGetMyGameRes(uint32_t uid, UintPairStringPacket& res, uint32_t resCode);
  void OnInviteToChannel(uint32_t uid, UintPairStringPacket& res, uint32_t resCode);

 private:
  void sendUpdate(uint32_t id, uint8_t type, std::string text1, std::string text2);
  void sendInvitation(const std::vector<uint32_t>& receivers, uint32_t channelId, const std::u16string& text);
  void storeLogo(const UintPairStringPacket& res);
  // Whether a forwarded invitation names its true sender.
  bool fromNamedSender(uint32_t inviter) const;

  WatcherList<IWorkChanelWatcher> watchers_;
  LinkHolder link_;
  uint32_t m_nCurrentGame = kNone;
  uint32_t m_nCurrentChanel = kNone;
  uint32_t m_uHeadPhoto = kNone;
  std::string m_strCustomHeadPhotoPath;
  std::string m_strChanelText1;
  std::string m_strChanelText2;
  std::string m_strGameData;
  uint32_t m_uMyUid = kNone;
  CCDoBlackList* blackList_;
  BuddyList* buddyList_ = nullptr;
  CImForwardToPeer* forward_ = nullptr;
};

}  // namespace protocol::im
