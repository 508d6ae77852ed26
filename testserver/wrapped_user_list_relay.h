#pragma once
// The link server's fan-out of the user-list request that comes wrapped
// (68119 carrying 548 {u32 inner URI, u32 sender, u32 count and receiver
// uids, varstr inner body}): the inner packet goes, as a plain packet of its
// own URI, to each listed receiver who is logged in. Nothing is answered.

namespace testserver {

class FrontServer;

void RelayWrappedUserLists(FrontServer& front);

}  // namespace testserver
