/*
 * Each action wraps its call in a closure and hands it to the subclass's with(), which runs it on
 * the server thread if the session still exists; send moves its bytes into that closure.
 */
#include "testserver/session_listener.h"

namespace testserver {

void SessionListener::send(uint32_t session, std::string bytes) {
  with(session, [bytes = std::move(bytes)](Session& s) mutable { s.send(std::move(bytes)); });
}

void SessionListener::close(uint32_t session) {
  with(session, [](Session& s) { s.close(); });
}

void SessionListener::stall(uint32_t session) {
  with(session, [](Session& s) { s.stall(); });
}

void SessionListener::resume(uint32_t session) {
  with(session, [](Session& s) { s.resume(); });
}

}  // namespace testserver
