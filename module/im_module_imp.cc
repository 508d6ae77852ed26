/*
 * Runs the module object's life. init creates the timer registry if needed, then builds every
 * engine object and service through a temporary ServiceAssembly over services_. The destructor
 * unregisters the network event handler, lets the assembly delete everything in its fixed order,
 * and then destroys the registry. handleMessage drops everything before init and switches on the
 * message type, handing each kind to one service. Own-uid messages go to setMyUid or resetAll,
 * payloads to the service-150 proxy, channel answers to the group property or group information,
 * login messages to the login, and allocated channels to the voice manager. The punch component is
 * loaded only on demand.
 */
#include "module/im_module_imp.h"

#include "engine/module_log.h"
#include "engine/perf_scope.h"
#include "engine/win_timer_registry.h"
#include "groups/ginfo.h"
#include "module/assembly_observer.h"
#include "module/service_assembly.h"
#include "services/backend/service150_records.h"

namespace protocol {
namespace {

// A payload that does not read whole is handed on with the fields read so
// far; the rest keep their initial values.
template <class Record>
void ReadPayload(const PayloadMsg& msg, Record& record) {
  if (sox::StringToPacket(msg.payload, record)) return;
  // At level 2 the line names the uri. For example, uri 5014 with an empty payload logs once, and
  // the proxy still gets a record of initial values.
  ModuleLog::Write(2, "[ImModuleImp::handleMessage] message 1: payload of uri %u reads short, handed on partly filled",
                   msg.uri);
}

// The host's list of the user's channels goes to the group information.
void HandOnMyChannels(ginfo::GInfo& gInfo, const ChannelAnswerMsg& msg) {
  Uint32MapPacket channels;
  // Unlike a payload, an unreadable channel list is not handed on partly filled; the group
  // information gets nothing.
  if (!sox::StringToPacket(msg.packet, channels)) {
    ModuleLog::Write(2, "[ImModuleImp::handleMessage] message 4: answer %u does not read, dropped", msg.code);
    return;
  }
  gInfo.manager()->OnGetMyChannelsNotify(channels);
}

}  // namespace

ImModuleImp::~ImModuleImp() {
  // From here on no network event reaches the module.
  if (services_.eventHandler) strand::UnregEvHandler(services_.eventHandler.get());
  // deleteAll works on the same services_ that init filled, in the assembly's fixed deletion
  // order.
  ServiceAssembly(services_, *this).deleteAll();
  // The registry goes last, after every service is gone; the next init creates a fresh one.
  WinTimerRegistry::Destroy();
}

void ImModuleImp::init() {
  PERF_SCOPE("protocol::ImModuleImp::init");
  const ModuleLog::Batch logBatch;
  // Created only if absent. The destructor destroys it unconditionally, so one registry spans the
  // module's whole life.
  if (!WinTimerRegistry::Exists()) WinTimerRegistry::Create();
  // Set before the services exist; handleMessage tests only this flag.
  inited_ = true;
  ServiceAssembly assembly(services_, *this);
  // Engine objects are created before run builds and registers the services, and both act through
  // the same assembly.
  assembly.createEngineObjects();
  assembly.run();
  // Guarded because the login may be absent. errors_ is destroyed after services_, so the login
  // never holds a dangling list.
  if (services_.imLogin) services_.imLogin->SetModuleErrors(&errors_);
}

// Each call builds a throwaway assembly over services_, so nothing of it survives between calls.
void ImModuleImp::setMyUid(uint32_t uid) { ServiceAssembly(services_, *this).setMyUid(uid); }

void ImModuleImp::resetAll() { ServiceAssembly(services_, *this).resetAll(); }

void ImModuleImp::ensurePunchInstance() {
  // The loader is made once and kept even when the instance cannot be created, so a later call
  // retries only CreateInstance.
  if (!services_.punchLoader) {
    services_.punchLoader = std::make_unique<PunchLibLoader>();
    AssemblyObserver::Note(AssemblyObserver::Step::Create, "PunchLibLoader");
  }
  if (services_.punchInstance) return;
  services_.punchLoader->CreateInstance(punchkit::kComponentId, &services_.punchInstance);
  // Library missing or creation failed: the instance stays null, nothing is noted, and the next
  // call tries again.
  if (!services_.punchInstance) return;
  AssemblyObserver::Note(AssemblyObserver::Step::Create, "punchInstance");
  // The video service provides the punch host; without it the component gets none.
  services_.punchInstance->SetPunchHost(services_.p2pVideo ? services_.p2pVideo->GetPunchHost() : nullptr);
  // Both directions are wired: the component gets the video service's punch host, and the video
  // service gets the component.
  if (services_.p2pVideo) services_.p2pVideo->SetPunchInstance(services_.punchInstance);
}

void ImModuleImp::handleMessage(const ModuleMsg* msg) {
  // Every service a message reaches is created by init; before it there is
  // nothing to reach.
  if (!msg || !inited_) return;
  // The type field alone decides which concrete message type each case casts to.
  switch (msg->type) {
    case OwnUidMsg::kType:
      return handleOwnUid(static_cast<const OwnUidMsg&>(*msg));
    case PayloadMsg::kType:
      return handlePayload(static_cast<const PayloadMsg&>(*msg));
    case ProfileMsg::kType:
      return handleProfile(static_cast<const ProfileMsg&>(*msg));
    case NetworkMsg::kType:
      return services_.selfInfoStore->storeNetwork(static_cast<const NetworkMsg&>(*msg));
    case ChannelAnswerMsg::kType: {
      uint32_t code = static_cast<const ChannelAnswerMsg&>(*msg).code;
      // Only codes 55047 and 55559 are routed. Any other code is ignored without a log line.
      if (code == 55047) {
        const auto& answer = static_cast<const ChannelAnswerMsg&>(*msg);
        gprops::ChannelRealIdPacket packet;
        if (!sox::StringToPacket(answer.packet, packet)) {
          ModuleLog::Write(3, "[ImModuleImp::handleMessage] message 4: channel answer does not read");
          return;
        }
        // The answer's result is narrowed to 16 bits for the property service.
        return services_.gProperty->OnGetChannelRealIDRes(packet, static_cast<uint16_t>(answer.result));
      }
      if (code == 55559) return HandOnMyChannels(*services_.gInfo, static_cast<const ChannelAnswerMsg&>(*msg));
      return;
    }
    case StatusMsg::kType:
    case LoginMsg::kType:
    case LogoutMsg::kType:
      // Three types share one handler, which tells them apart again by type.
      return handleLoginMessage(*msg);
    case ChannelAllocatedMsg::kType: {
      const auto& allocated = static_cast<const ChannelAllocatedMsg&>(*msg);
      // For example, payload room with value 3 reaches each voice watcher as room and 3.
      return services_.voiceManager->onChannelAllocated(allocated.payload, allocated.value);
    }
    default:
      return;
  }
}

void ImModuleImp::handleOwnUid(const OwnUidMsg& msg) {
  // A non-zero flag carries the user's uid; zero is the logout path that resets the services.
  if (msg.flag) {
    setMyUid(msg.uid);
  } else {
    resetAll();
  }
}

void ImModuleImp::handleLoginMessage(const ModuleMsg& msg) {
  // Used without a null check, so these messages rely on init having created the login.
  im::imLogin* login = services_.imLogin.get();
  if (msg.type == StatusMsg::kType) return login->setStatusValue(static_cast<const StatusMsg&>(msg).value);
  // Any non-zero check value becomes true.
  if (msg.type == LogoutMsg::kType) return login->logoutImServer(static_cast<const LogoutMsg&>(msg).check != 0);
  // Only a LoginMsg reaches here, after the two type checks above.
  const auto& in = static_cast<const LoginMsg&>(msg);
  login->ensureLoginWith(in.uid, in.cred1, in.cred2, in.cred3, &in.carrier);
}

void ImModuleImp::handlePayload(const PayloadMsg& msg) {
  backend::Service150Proxy* proxy = services_.service150Proxy.get();
  // Only two uris are known. Any other payload, for example uri 5015, is dropped without a log
  // line.
  if (msg.uri == Svc150HostRequest::kUri) {
    Svc150HostRequest record;
    ReadPayload(msg, record);
    // The record's value goes both alone and inside the whole record.
    return proxy->OnRes19(record.value, record, 0);
  }
  if (msg.uri == Service150Payload::kUri) {
    Service150Payload record;
    ReadPayload(msg, record);
    return proxy->OnRes21(record.value, record, 0);
  }
}

void ImModuleImp::handleProfile(const ProfileMsg& msg) {
  services_.selfInfoStore->updateProfile(msg);
}

}  // namespace protocol
