/*
 * Implements the service-169 client in the same shape as the service-150 one. Requests go through
 * Send with URI n << 8 | 169, and the three answer handlers forward fields to the observer when
 * one is set.
 */
#include "services/backend/service169_proxy.h"

#include "buddies/login_service_route.h"
#include "engine/containers.h"
#include "services/backend/backend_request.h"
#include "services/backend/service150_records.h"

namespace protocol::backend {

const FormTable<Service169Proxy>& Service169Proxy::GetFormTable() {
  using T = FormTable<Service169Proxy>;
  static const T table{
      T::row<fpt_fun_vucr, &Service169Proxy::OnRes9>(Svc169Res9::kUri),
      T::row<fpt_fun_vucr, &Service169Proxy::OnRes11>(Svc169Res11::kUri),
      T::row<fpt_fun_vucr, &Service169Proxy::OnRes7>(Svc169Res7::kUri),
  };
  return table;
}

void Service169Proxy::SetLogin(im::imLogin* login) {
  loginRoute_ = login != nullptr ? std::make_unique<LoginServiceRoute>(login) : nullptr;
  route_ = loginRoute_.get();
}

// Unlike the service-150 client, Send returns nothing. Each request instead returns its own 0 or
// -1.
void Service169Proxy::Send(uint32_t uid, uint32_t n, const BodyWriter& write) {
  SendBackendRequest(route_, uid, kServiceId, n << 8 | kServiceId, write);
}

int Service169Proxy::Req8(uint32_t uid, const std::string& s) {
  Send(uid, 8, [&](sox::Pack& pk) { pk << uid << s; });
  return 0;
}

int Service169Proxy::Req10(uint32_t uid, const std::string& s) {
  Send(uid, 10, [&](sox::Pack& pk) { pk << uid << s; });
  return 0;
}

int Service169Proxy::Req5(uint32_t uid, uint16_t v, const std::string& s) {
  // getVersion's 1 is narrowed to 16 bits and sent ahead of v, followed by a fixed zero word and
  // then the string.
  const uint16_t version = static_cast<uint16_t>(getVersion());
  Send(uid, 5, [&](sox::Pack& pk) { pk << uid << version << v << uint32_t{0} << s; });
  return 0;
}

int Service169Proxy::Req6(uint32_t uid, const std::vector<uint32_t>& l, int n) {
  // Rejects an empty list, or an n outside 1..kMaxReq6 (5), with -1 before anything is packed or
  // logged. This is why n always fits the single byte it is sent as.
  if (l.empty() || n < 1 || n > kMaxReq6) return -1;
  Send(uid, 6, [&](sox::Pack& pk) { pk << uid << static_cast<uint8_t>(n) << l; });
  return 0;
}

void Service169Proxy::OnRes9(uint32_t, Svc169Res9& r, uint32_t) {
  if (watcher_) watcher_->onRes9(r.a, r.b, r.c, r.d, r.e);
}

void Service169Proxy::OnRes11(uint32_t, Svc169Res11& r, uint32_t) {
  // Passes d first, then b, c and e. a is dropped.
  if (watcher_) watcher_->onRes11(r.d, r.b, r.c, r.e);
}

void Service169Proxy::OnRes7(uint32_t, Svc169Res7& r, uint32_t) {
  if (watcher_) watcher_->onRes7(r.a, r.b, r.c, r.d, r.e);
}

}  // namespace protocol::backend
