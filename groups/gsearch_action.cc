/*
 * Sends group look-ups by id or by name over the TCP route and hands each answer to the watchers
 * after turning its records into host items. Requests and answers are matched only by uri, and
 * nothing is remembered between them. Overlapping look-ups of one kind therefore reach the
 * watchers in the order their answers arrive.
 */
#include "groups/gsearch_action.h"

#include "engine/containers.h"
#include "engine/module_log.h"
#include "engine/shared_packets.h"
#include "engine/text_convert.h"

namespace protocol::gsearch {
namespace {

GroupSearchItem ToHost(const GroupSearchRecord& r) {
  // Copies the three numbers as they are and converts the UTF-8 text to the host's wide string.
  return GroupSearchItem{r.value1, r.value2, r.value3, StringToWString(r.text)};
}

}  // namespace

void GroupSearchRecord::marshal(sox::Pack& pk) const { pk << value1 << value2 << value3 << text; }
void GroupSearchRecord::unmarshal(const sox::Unpack& up) { up >> value1 >> value2 >> value3 >> text; }

void GroupSearchByIdRes::marshal(sox::Pack& pk) const { pk << result << item; }
void GroupSearchByIdRes::unmarshal(const sox::Unpack& up) { up >> result >> item; }

void GroupSearchByNameRes::marshal(sox::Pack& pk) const { pk << result << items; }
void GroupSearchByNameRes::unmarshal(const sox::Unpack& up) { up >> result >> items; }

const FormTable<CGSearchAction>& CGSearchAction::GetFormTable() {
  using T = FormTable<CGSearchAction>;
  static const T table{
      T::row<fpt_fun_vc, &CGSearchAction::OnGrpById>(kUriById),
      T::row<fpt_fun_vc, &CGSearchAction::OnGrpByName>(kUriByName),
  };
  return table;
}

void CGSearchAction::GetGrpById(uint32_t gid) {
  ModuleLog::Write(1, "[CGSearchAction::GetGrpById] %u", gid);
  // Without routes set, the request is only logged and dropped.
  if (routes_ != nullptr) routes_->SendByTcp(kUriById, Uint32Packet(gid));
}

void CGSearchAction::GetGrpByName(const std::u16string& name) {
  StringPacket packet;
  // The name travels as UTF-8, and an empty name is still sent.
  packet.text = WStringToString(name);
  ModuleLog::Write(1, "[CGSearchAction::GetGrpByName] %s", packet.text.c_str());
  if (routes_ != nullptr) routes_->SendByTcp(kUriByName, packet);
}

void CGSearchAction::OnGrpById(const GroupSearchByIdRes& res) {
  uint32_t result = res.result;
  GroupSearchItem item = ToHost(res.item);
  // The watcher slots take non-const references, so the result and item are first copied into
  // locals.
  watcher_detail::Forward(watchers_, &CGSearchActionWatcher::onGrpById, result, item);
}

void CGSearchAction::OnGrpByName(const GroupSearchByNameRes& res) {
  uint32_t result = res.result;
  std::vector<GroupSearchItem> items;
  // Reserved to the record count. An empty list still reaches onGrpByName, with no items.
  items.reserve(res.items.size());
  for (const GroupSearchRecord& r : res.items) items.push_back(ToHost(r));
  watcher_detail::Forward(watchers_, &CGSearchActionWatcher::onGrpByName, result, items);
}

}  // namespace protocol::gsearch
