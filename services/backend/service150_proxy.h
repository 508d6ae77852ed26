/*
 * Declares Service150Proxy as an implementation of IService150ProxyHost. The ReqN methods send,
 * the public OnResN methods are the targets of GetFormTable's rows, and setWatcher chooses where
 * answers go. Outgoing messages use route_, which either points into loginRoute_ (set by SetLogin)
 * or at a caller-owned route (set by SetServiceRoute). Whichever of the two is called last decides
 * the route.
 */
#pragma once
// Service150Proxy: the client of backend service 150. Each request packs its
// arguments into one message sent in the service envelope; each answer is
// handed field by field to the one observer. Two answers can also come from
// the host (host message 1). Host thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "buddies/service_route.h"
#include "chatcore/backend_services.h"
#include "engine/form_table.h"
#include "services/backend/backend_packets.h"
#include "services/backend/backend_request.h"
#include "services/backend/service150_records.h"

namespace protocol {
namespace im {
class imLogin;
}

namespace backend {

class Service150Proxy final : public IService150ProxyHost {
 public:
  static constexpr uint32_t kServiceId = 150;

  // Built once, on first use. A dispatcher registers it with addForms, together with the proxy
  // instance that receives the calls.
  static const FormTable<Service150Proxy>& GetFormTable();

  Service150Proxy() = default;
  // Not copyable, because loginRoute_ is owned and route_ may point into it.
  Service150Proxy(const Service150Proxy&) = delete;
  Service150Proxy& operator=(const Service150Proxy&) = delete;

  // The login controller's service envelope; null: nothing is sent.
  void SetLogin(im::imLogin* login);
  // Does not take ownership, so the route must outlive its use here. A later SetLogin overrides
  // it.
  void SetServiceRoute(IServiceRoute* route) { route_ = route; }

  uint32_t getVersion() override { return 1; }
  int Req1(uint32_t uid, uint32_t a, uint8_t b, const std::string& s) override;
  int Req3(uint32_t uid, uint32_t a) override;
  int Req5(uint32_t uid, uint8_t a, bool b, uint32_t c, uint32_t d, uint32_t e) override;
  int Req7(uint32_t uid, uint8_t a, uint32_t b, uint32_t c, uint32_t d) override;
  int Req9(uint32_t uid, const std::vector<uint32_t>& l1, const std::vector<uint32_t>& l2) override;
  int Req11(uint32_t uid, uint8_t a, const std::string& s) override;
  int Req13(uint32_t uid, uint8_t a, uint32_t b) override;
  int Req15(uint32_t uid, uint32_t a) override;
  int Req17(uint32_t uid, uint32_t a, uint64_t b, uint8_t c) override;
  int Req20(uint32_t uid, uint32_t a, uint64_t b, uint32_t c) override;
  int Req22(uint32_t uid, uint32_t a, uint64_t b, uint64_t c, uint32_t d) override;
  int Req23(uint32_t uid) override;
  int Req25(uint32_t uid) override;
  // Not owned. With no observer set, every answer is dropped.
  void setWatcher(IService150Watcher* watcher) override { watcher_ = watcher; }

  // Public so the form table rows can bind them. Every handler ignores uid and resCode.
  void OnRes2(uint32_t uid, Svc150Res2& res, uint32_t resCode);
  void OnRes4(uint32_t uid, Svc150Res4& res, uint32_t resCode);
  void OnRes6(uint32_t uid, Svc150Res6& res, uint32_t resCode);
  void OnRes8(uint32_t uid, Svc150Res8& res, uint32_t resCode);
  void OnRes10(uint32_t uid, Svc150ByteWords& res, uint32_t resCode);
  void OnRes12(uint32_t uid, Svc150Res12& res, uint32_t resCode);
  void OnRes14(uint32_t uid, Svc150Res14& res, uint32_t resCode);
  void OnRes16(uint32_t uid, Svc150ByteWords& res, uint32_t resCode);
  void OnRes18(uint32_t uid, Svc150Res18& res, uint32_t resCode);
  void OnRes19(uint32_t uid, Svc150HostRequest& res, uint32_t resCode);
  // Not bound in the form table, so the caller passes the payload in directly.
  void OnRes21(uint32_t uid, Service150Payload& res, uint32_t resCode);
  void OnRes24(uint32_t uid, Svc150ByteWords& res, uint32_t resCode);
  void OnRes26(uint32_t uid, Svc150Res26& res, uint32_t resCode);

 private:
  int Send(uint32_t uid, uint32_t n, const BodyWriter& write);

  IService150Watcher* watcher_ = nullptr;
  // Null until SetLogin or SetServiceRoute is called. A null route makes every request log and
  // drop.
  IServiceRoute* route_ = nullptr;
  // Keeps the login route alive while route_ points at it.
  std::unique_ptr<IServiceRoute> loginRoute_;
};

}  // namespace backend
}  // namespace protocol
