#pragma once
// What the login controller calls until the service assembly wires the real
// services of the other subsystems (a controller used on its own, as in its
// unit tests): each call does nothing.

#include "login/login_peer_services.h"

namespace protocol {

class AbsentLoginPeers final : public OnlinePrivilegeCache,
                               public LoginVoiceService,
                               public LoginGameCollector,
                               public LoginDataService,
                               public LoginP2PLog {
 public:
  // The P2P file service and the video service: Init, SetISP, Clear.
  class P2P final : public LoginP2PService {
   public:
    explicit P2P(const char* name) : name_(name) {}
    const char* name() const { return name_; }
    void Init(uint32_t uid, const std::string& s1, const std::string& s2, const std::string& s3) override;
    void SetISP(uint32_t carrier) override;
    void Clear() override;

   private:
    const char* name_;
  };

  void loadCacheFile() override;
  void ReSet(uint32_t value) override;
  void Stop() override;
  void Init(uint32_t uid, uint32_t carrier, const std::string& cookie, uint32_t value) override;
  void Open(const std::u16string& suffix) override;
  std::pair<std::string, std::string> GetFilePaths() const override { return {}; }

  P2P p2pUi{"P2PUiImp"};
  P2P p2pVideo{"ImP2PVideoImp"};
};

}  // namespace protocol
