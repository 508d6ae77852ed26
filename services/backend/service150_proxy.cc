/*
 * Implements the service-150 client. Each ReqN packs its arguments with a lambda and hands it to
 * Send, which numbers the message N << 8 | 150 and passes it to SendBackendRequest over the
 * current route. Incoming answers are dispatched by URI through the static form table to the
 * OnResN handlers. Each handler forwards the unpacked fields to the observer if one is set and
 * otherwise drops them. The route and the observer are plain pointers that must be set first, or
 * requests are logged and dropped and answers vanish.
 */
#include "services/backend/service150_proxy.h"

#include "buddies/login_service_route.h"
#include "engine/containers.h"
#include "services/backend/backend_request.h"

namespace protocol::backend {

const FormTable<Service150Proxy>& Service150Proxy::GetFormTable() {
  using T = FormTable<Service150Proxy>;
  // Each row maps a URI to a handler. The shared byte-and-words layout has no kUri, so 2710, 4246
  // and 6294 are written out. 5526 has no row, so OnRes21 is never dispatched from this table.
  static const T table{
      T::row<fpt_fun_vucr, &Service150Proxy::OnRes2>(Svc150Res2::kUri),
      T::row<fpt_fun_vucr, &Service150Proxy::OnRes4>(Svc150Res4::kUri),
      T::row<fpt_fun_vucr, &Service150Proxy::OnRes6>(Svc150Res6::kUri),
      T::row<fpt_fun_vucr, &Service150Proxy::OnRes8>(Svc150Res8::kUri),
      T::row<fpt_fun_vucr, &Service150Proxy::OnRes10>(2710),
      T::row<fpt_fun_vucr, &Service150Proxy::OnRes12>(Svc150Res12::kUri),
      T::row<fpt_fun_vucr, &Service150Proxy::OnRes14>(Svc150Res14::kUri),
      T::row<fpt_fun_vucr, &Service150Proxy::OnRes16>(4246),
      T::row<fpt_fun_vucr, &Service150Proxy::OnRes18>(Svc150Res18::kUri),
      T::row<fpt_fun_vucr, &Service150Proxy::OnRes19>(Svc150HostRequest::kUri),
      T::row<fpt_fun_vucr, &Service150Proxy::OnRes24>(6294),
      T::row<fpt_fun_vucr, &Service150Proxy::OnRes26>(Svc150Res26::kUri),
  };
  return table;
}

void Service150Proxy::SetLogin(im::imLogin* login) {
  // Owns the login-backed route and points route_ at it. A null login leaves route_ null, so later
  // requests are logged with "no login" and dropped. This also replaces any route set earlier by
  // SetServiceRoute.
  loginRoute_ = login != nullptr ? std::make_unique<LoginServiceRoute>(login) : nullptr;
  route_ = loginRoute_.get();
}

int Service150Proxy::Send(uint32_t uid, uint32_t n, const BodyWriter& write) {
  // The URI is the request number shifted left by eight plus the service id; for example, Req1
  // gives 1 << 8 | 150 = 406. The send result is discarded, so every request returns 0 whether or
  // not anything went out.
  SendBackendRequest(route_, uid, kServiceId, n << 8 | kServiceId, write);
  return 0;
}

int Service150Proxy::Req1(uint32_t uid, uint32_t a, uint8_t b, const std::string& s) {
  return Send(uid, 1, [&](sox::Pack& pk) { pk << uid << a << b << s; });
}

int Service150Proxy::Req3(uint32_t uid, uint32_t a) {
  return Send(uid, 3, [&](sox::Pack& pk) { pk << uid << a; });
}

int Service150Proxy::Req5(uint32_t uid, uint8_t a, bool b, uint32_t c, uint32_t d, uint32_t e) {
  // The bool becomes one byte, 1 or 0.
  return Send(uid, 5, [&](sox::Pack& pk) { pk << uid << a << static_cast<uint8_t>(b ? 1 : 0) << c << d << e; });
}

int Service150Proxy::Req7(uint32_t uid, uint8_t a, uint32_t b, uint32_t c, uint32_t d) {
  return Send(uid, 7, [&](sox::Pack& pk) { pk << uid << a << b << c << d; });
}

int Service150Proxy::Req9(uint32_t uid, const std::vector<uint32_t>& l1, const std::vector<uint32_t>& l2) {
  // Each list goes out as a four-byte count followed by its words, so two empty lists give two
  // zero counts.
  return Send(uid, 9, [&](sox::Pack& pk) { pk << uid << l1 << l2; });
}

int Service150Proxy::Req11(uint32_t uid, uint8_t a, const std::string& s) {
  return Send(uid, 11, [&](sox::Pack& pk) { pk << uid << a << s; });
}

int Service150Proxy::Req13(uint32_t uid, uint8_t a, uint32_t b) {
  // b is packed before a, the reverse of the argument order.
  return Send(uid, 13, [&](sox::Pack& pk) { pk << uid << b << a; });
}

int Service150Proxy::Req15(uint32_t uid, uint32_t a) {
  return Send(uid, 15, [&](sox::Pack& pk) { pk << uid << a; });
}

int Service150Proxy::Req17(uint32_t uid, uint32_t a, uint64_t b, uint8_t c) {
  // a comes before uid on the wire, unlike the requests above, which all start with uid. Req20
  // below does the same.
  return Send(uid, 17, [&](sox::Pack& pk) { pk << a << uid << b << c; });
}

int Service150Proxy::Req20(uint32_t uid, uint32_t a, uint64_t b, uint32_t c) {
  return Send(uid, 20, [&](sox::Pack& pk) { pk << a << uid << b << c; });
}

int Service150Proxy::Req22(uint32_t uid, uint32_t a, uint64_t b, uint64_t c, uint32_t d) {
  // d leads, then uid, a, b and c.
  return Send(uid, 22, [&](sox::Pack& pk) { pk << d << uid << a << b << c; });
}

int Service150Proxy::Req23(uint32_t uid) {
  return Send(uid, 23, [&](sox::Pack& pk) { pk << uid; });
}

int Service150Proxy::Req25(uint32_t uid) {
  return Send(uid, 25, [&](sox::Pack& pk) { pk << uid; });
}

void Service150Proxy::OnRes2(uint32_t, Svc150Res2& r, uint32_t) {
  if (watcher_) watcher_->onRes2(r.a, r.b, r.c, r.d, r.e, r.f, r.g, r.h, r.i, r.j);
}

void Service150Proxy::OnRes4(uint32_t, Svc150Res4& r, uint32_t) {
  // The observer gets d, b, c, e, and a is dropped. A body of a=7, b=1, c=2, d=9, e=3 reaches
  // onRes4 as 9, 1, 2, 3.
  if (watcher_) watcher_->onRes4(r.d, r.b, r.c, r.e);
}

void Service150Proxy::OnRes6(uint32_t, Svc150Res6& r, uint32_t) {
  // The five words of g are spread into separate arguments, in array order.
  if (watcher_) watcher_->onRes6(r.a, r.b, r.c, r.d, r.e, r.f, r.g[0], r.g[1], r.g[2], r.g[3], r.g[4], r.h, r.i);
}

void Service150Proxy::OnRes8(uint32_t, Svc150Res8& r, uint32_t) {
  // c is passed before b.
  if (watcher_) watcher_->onRes8(r.a, r.c, r.b);
}

void Service150Proxy::OnRes10(uint32_t, Svc150ByteWords& r, uint32_t) {
  // c is not forwarded.
  if (watcher_) watcher_->onRes10(r.a, r.b, r.d);
}

void Service150Proxy::OnRes12(uint32_t, Svc150Res12& r, uint32_t) {
  // Passes a, c, d, b. The string e is not forwarded.
  if (watcher_) watcher_->onRes12(r.a, r.c, r.d, r.b);
}

void Service150Proxy::OnRes14(uint32_t, Svc150Res14& r, uint32_t) {
  // Reordered to a, c, e, b, d, f.
  if (watcher_) watcher_->onRes14(r.a, r.c, r.e, r.b, r.d, r.f);
}

void Service150Proxy::OnRes16(uint32_t, Svc150ByteWords& r, uint32_t) {
  if (watcher_) watcher_->onRes16(r.a, r.b, r.c, r.d);
}

void Service150Proxy::OnRes18(uint32_t, Svc150Res18& r, uint32_t) {
  if (watcher_) watcher_->onRes18(r.a, r.b, r.c, r.d, r.e);
}

void Service150Proxy::OnRes19(uint32_t, Svc150HostRequest& r, uint32_t) {
  if (watcher_) watcher_->onRes19(r.flag, r.value, r.id, r.pair);
}

void Service150Proxy::OnRes21(uint32_t, Service150Payload& r, uint32_t) {
  // Takes the same fields as onRes19, plus id2 between id and pair.
  if (watcher_) watcher_->onRes21(r.flag, r.value, r.id, r.id2, r.pair);
}

void Service150Proxy::OnRes24(uint32_t, Svc150ByteWords& r, uint32_t) {
  // a is dropped, and c comes before b.
  if (watcher_) watcher_->onRes24(r.c, r.b, r.d);
}

void Service150Proxy::OnRes26(uint32_t, Svc150Res26& r, uint32_t) {
  // a is dropped. c comes before b, followed by both lists whole.
  if (watcher_) watcher_->onRes26(r.c, r.b, r.d, r.e);
}

}  // namespace protocol::backend
