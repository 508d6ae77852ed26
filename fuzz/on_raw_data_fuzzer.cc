// Feeds arbitrary bytes to the dispatcher as one received packet, over a table
// with a row of every handler kind the module's dispatcher calls and rows
// whose handlers dispatch the packets they carry (plain, and inside the
// compressed envelope), as the wrapped-request and forwarding services do.
// Kind 14 (sid, body) has no row: the module's dispatcher has no session id
// (its getSid is the base one, 0xFFFFFFFF), so such a handler is never
// called; the dispatcher's own tests cover the kind with a sid.

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzz_data_dir.h"
#include "engine/compress_packet.h"
#include "engine/containers.h"
#include "engine/form_table.h"
#include "engine/module_win_data_handler.h"
#include "engine/shared_packets.h"

CHATCORE_FUZZ_TEMP_DATA_DIR

namespace {

using namespace protocol;

// A body of nested containers and records.
struct Roster : sox::Marshallable {
  std::vector<Uint32PairRecord> pairs;
  std::map<uint32_t, std::vector<uint32_t>> groups;
  std::set<uint32_t> uids;
  std::u16string name;
  void marshal(sox::Pack& pk) const override { pk << pairs << groups << uids << name; }
  void unmarshal(const sox::Unpack& up) override { up >> pairs >> groups >> uids >> name; }
};

class Target {
 public:
  explicit Target(WinDataHandler& dispatcher) : dispatcher_(dispatcher) {}

  // The inner packet: URI in value, body in text.
  void OnWrapped(UintStringPacket& p) { redispatch(p.value, p.text); }
  void OnCompressed(PCS_CompressPacket& p) { redispatch(p.uri, p.plain); }

  void OnV() { ++seen_; }
  void OnVr(uint16_t res) { seen_ += res; }
  void OnVcr(UidListPacket& p, uint16_t) { seen_ += p.uids.size(); }
  void OnVcc(UintPairStringPacket& p, LinkBase*) { seen_ += p.text.size(); }
  void OnVccr(StringPacket* p, LinkBase*, uint16_t) { seen_ += p ? p->text.size() : 0; }
  void OnVccrp(Roster* p, LinkBase*, uint16_t, IncomingPacket&) { seen_ += p ? p->pairs.size() : 0; }
  void OnVkc(const std::string& key, PropertyMap& p) { seen_ += key.size() + p.props.size(); }
  void OnVkcr(const std::string&, UintBytePacket* p, uint16_t) { seen_ += p ? p->byte : 0; }
  void OnVk(const std::string& key) { seen_ += key.size(); }
  void OnVuc(uint32_t uid, Uint32TripleRecord& p) { seen_ += uid + p.third; }
  void OnVucr(uint32_t uid, Roster& p, uint16_t) { seen_ += uid + p.name.size(); }
  void OnVu(uint32_t uid) { seen_ += uid; }
  void OnVlc(std::vector<uint32_t>& list, UidListPacket* p) { seen_ += list.size() + (p ? p->uids.size() : 0); }
  void OnVulc(uint32_t, std::vector<uint32_t>&, PropertyMap* p) { seen_ += p ? p->props.size() : 0; }

  static const FormTable<Target>& GetFormTable() {
    using T = FormTable<Target>;
    static const T table{
        T::row<fpt_fun_vc, &Target::OnWrapped>(2340),
        T::row<fpt_fun_vc, &Target::OnCompressed>(68631),
        T::row<fpt_fun_v, &Target::OnV>(256),
        T::row<fpt_fun_vr, &Target::OnVr>(512),
        T::row<fpt_fun_vcr, &Target::OnVcr>(768),
        T::row<fpt_fun_vcc, &Target::OnVcc>(1024),
        T::row<fpt_fun_vccr, &Target::OnVccr>(1280),
        T::row<fpt_fun_vccrp, &Target::OnVccrp>(1536),
        T::row<fpt_vkc, &Target::OnVkc>(2048),
        T::row<fpt_vkcr, &Target::OnVkcr>(2304),
        T::row<fpt_vk, &Target::OnVk>(2560),
        T::row<fpt_fun_vuc, &Target::OnVuc>(2816),
        T::row<fpt_fun_vucr, &Target::OnVucr>(3072),
        T::row<fpt_fun_vu, &Target::OnVu, Roster>(3328),
        T::row<fpt_fun_vlc, &Target::OnVlc>(3840),
        T::row<fpt_fun_vulc, &Target::OnVulc>(4096),
    };
    return table;
  }

 private:
  void redispatch(uint32_t uri, const std::string& body) {
    IncomingPacket inner(body.data(), body.size());
    inner.setUri(uri);
    dispatcher_.onData(nullptr, inner);
  }

  WinDataHandler& dispatcher_;
  uint64_t seen_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ModuleWinDataHandler* const dispatcher = [] {
    auto* d = new ModuleWinDataHandler();
    d->addForms(Target::GetFormTable(), new Target(*d));
    return d;
  }();
  dispatcher->onRawData(reinterpret_cast<const char*>(data), size, nullptr);
  return 0;
}
