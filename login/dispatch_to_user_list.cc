/*
 * Wraps a packet for several receivers in one UserListRequest and hands it to the retry manager's
 * TCP slot.
 */
#include "login/dispatch_to_user_list.h"

#include "engine/module_log.h"
#include "login/retry_manager.h"
#include "login/user_list_request.h"

namespace protocol {
namespace {

constexpr uint32_t kUserListServiceId = 36;

}  // namespace

bool DispatchToUserList(uint32_t uid, const std::vector<uint32_t>& receivers, uint32_t uri,
                        const sox::Marshallable& packet) {
  CImRetryManager* manager = CImRetryManager::Instance();
  if (manager == nullptr) return false;
  UserListRequest request;
  request.uri = uri;
  request.from = uid;
  request.receivers = receivers;
  try {
    // A marshalling failure is logged and reported as false before anything reaches the manager.
    request.body = sox::PacketToString(packet);
  } catch (const sox::PackError& e) {
    ModuleLog::Write(3, "[DispatchToUserList] uri %u not sent: %s", uri, e.what());
    return false;
  }
  // The result is whatever the manager returns for accepting or refusing the send.
  return manager->SlotDispatchTCP(UserListRequest::kUri, request, uid, kUserListServiceId, 0);
}

}  // namespace protocol
