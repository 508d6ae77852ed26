/*
 * marshal and unmarshal handle the fields in the same order (uri, from, the receivers container,
 * then body), so a change to one must be made in the other as well.
 */
#include "login/user_list_request.h"

#include "engine/containers.h"

namespace protocol {

void UserListRequest::marshal(sox::Pack& p) const {
  p << uri << from;
  sox::marshal_container(p, receivers);
  p << body;
}

void UserListRequest::unmarshal(const sox::Unpack& up) {
  up >> uri >> from;
  sox::unmarshal_container(up, receivers);
  up >> body;
}

}  // namespace protocol
