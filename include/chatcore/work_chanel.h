#pragma once
// Host interface of the user's own logo, current game and current channel,
// and of channel invitations between buddies (the module object's
// getWorkChanel), with the observer interface the host implements for it.
//
// Requests change nothing by themselves: the server's answer stores the new
// value and tells the observers, which read it through the getters. Keys:
// users "<uid>_@U", channels "<id>_@S", games the decimal id; an empty key
// sends the id 0xFFFFFFFF. Every call and callback is on the host thread.

#include <cstdint>
#include <string>
#include <vector>

namespace protocol {

class IWorkChanelWatcher {
 public:
  // A buddy invites the user into a channel.
  virtual void onInviteToChannel(std::u16string& buddyKey, std::u16string& channelKey, std::u16string& text) = 0;
  virtual void onMyCurrentGameChanged() = 0;
  virtual void onMyCurrentChannelChanged() = 0;
  virtual void onMyLogoChanged() = 0;
  virtual void onMyLogoGot() = 0;
  virtual void onMyCurrentGameGot() = 0;

 protected:
  ~IWorkChanelWatcher() = default;
};

class IWorkChanelHost {
 public:
  virtual void addWatcher(IWorkChanelWatcher* watcher) = 0;
  virtual void removeWatcher(IWorkChanelWatcher* watcher) = 0;
  virtual void Ansy_UpdateMyCurrentGame(const std::u16string& gameKey, const std::u16string& gameData) = 0;
  virtual void Ansy_UpdateMyCurrentChannel(const std::u16string& channelKey, const std::u16string& text1,
                                           const std::u16string& text2) = 0;
  // Not sent to a user the server marked as temporary.
  virtual void Ansy_InviteBuddyToChanel(const std::u16string& userKey, const std::u16string& channelKey,
                                        const std::u16string& text) = 0;
  virtual void Ansy_InviteMultiToChannel(const std::vector<std::u16string>& userKeys,
                                         const std::u16string& channelKey, const std::u16string& text) = 0;
  virtual void Ansy_GetMyCurrentGame() = 0;
  virtual void Ansy_ChangeMyLogo(uint32_t headPhoto, const std::u16string& customPath) = 0;
  virtual void Ansy_GetMyLogo() = 0;
  // The system head-photo number (0xFFFFFFFF when none) and the custom path.
  virtual uint32_t GetMyLogo(std::u16string& customPath) = 0;
  // Game id as decimal text, empty when none.
  virtual void GetMyCurrentGame(std::u16string& gameId, std::u16string& gameData) = 0;
  // Channel key, empty when none.
  virtual void GetMyCurrentChannel(std::u16string& channelKey, std::u16string& text1, std::u16string& text2) = 0;

 protected:
  ~IWorkChanelHost() = default;
};

}  // namespace protocol
