#pragma once
// Service169Proxy: the client of backend service 169, on the pattern of the
// service-150 client: four requests in the service envelope, three answers
// handed field by field to the one observer. Host thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "buddies/service_route.h"
#include "chatcore/backend_services.h"
#include "engine/form_table.h"
#include "services/backend/backend_packets.h"
#include "services/backend/backend_request.h"

namespace protocol {
namespace im {
class imLogin;
}

namespace backend {

class Service169Proxy final : public IService169ProxyHost {
 public:
  static constexpr uint32_t kServiceId = 169;
  static constexpr int kMaxReq6 = 5;

  static const FormTable<Service169Proxy>& GetFormTable();

  Service169Proxy() = default;
  Service169Proxy(const Service169Proxy&) = delete;
  Service169Proxy& operator=(const Service169Proxy&) = delete;

  void SetLogin(im::imLogin* login);
  void SetServiceRoute(IServiceRoute* route) { route_ = route; }

  uint32_t getVersion() override { return 1; }
  int Req8(uint32_t uid, const std::string& s) override;
  int Req10(uint32_t uid, const std::string& s) override;
  int Req5(uint32_t uid, uint16_t v, const std::string& s) override;
  int Req6(uint32_t uid, const std::vector<uint32_t>& l, int n) override;
  void setWatcher(IService169Watcher* watcher) override { watcher_ = watcher; }

  void OnRes9(uint32_t uid, Svc169Res9& res, uint32_t resCode);
  void OnRes11(uint32_t uid, Svc169Res11& res, uint32_t resCode);
  void OnRes7(uint32_t uid, Svc169Res7& res, uint32_t resCode);

 private:
  void Send(uint32_t uid, uint32_t n, const BodyWriter& write);

  IService169Watcher* watcher_ = nullptr;
  IServiceRoute* route_ = nullptr;
  std::unique_ptr<IServiceRoute> loginRoute_;
};

}  // namespace backend
}  // namespace protocol
