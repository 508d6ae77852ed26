/*
 * Turns the host's video command words into calls on an attached IP2PVideoHost and reports each
 * outcome as one line through the Output callback; as the service's VideoWatcher it also prints a
 * line for every call event and incoming frame. calls_ is the shared state: `video` and
 * OnVideoRequest add a call, OnVideoAction refreshes it, and only `vremove` erases it, so vaccept,
 * vrefuse, vcancel and vcamera work only on GUIDs seen that way. attach must come before run can
 * do more than print "no video service". Sent frames are filled with pseudo-random bytes and both
 * sides print a CRC-32 of them, so a video-sent line can be matched against the peer's video-frame
 * line.
 */
#include "host/video_commands.h"

#include <algorithm>
#include <cstdio>

#include "host/parse_number.h"

namespace chatcore_host {
namespace {

struct VideoHelp {
  const char* usage;
  const char* text;
};

// Help prints these in this order.
constexpr VideoHelp kVideoCommands[] = {
    {"video UID", "call UID; a video-call line"},
    {"vaccept GUID", "accept an incoming call"},
    {"vrefuse GUID", "refuse an incoming call; a video-refused line"},
    {"vcancel GUID", "end a call from this side; a video-cancelled line"},
    {"vcamera GUID ACTION", "report a camera change (0 in, 1 out, 2 resolution, 3/4 peer up/down, 5 ttl)"},
    {"vframe BYTES [TYPE]", "send a frame of BYTES pseudo-random bytes on the current call (TYPE 1 = I frame)"},
    {"vremove GUID STATE", "forget a call; a video-removed line"},
};

// Always eight upper-case digits, e.g. 255 gives "000000FF"; 16 bytes hold that plus the
// terminator.
std::string Hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", v);
  return buf;
}

}  // namespace

// Bitwise reflected CRC-32 starting from all ones and inverted at the end; the empty string leaves
// crc at 0xFFFFFFFF, so it returns 0.
uint32_t Crc32(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : bytes) {
    crc ^= c;
    // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the constant is
    // XORed in only after shifting out a 1.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void VideoCommands::attach(protocol::IP2PVideoHost* video) {
  video_ = video;
  if (video_) video_->addWatcher(this);
}

void VideoCommands::detach() {
  if (video_) video_->removeWatcher(this);
  video_ = nullptr;
}

void VideoCommands::help() const {
  for (const VideoHelp& c : kVideoCommands) out_(std::string("help ") + c.usage + ": " + c.text);
}

// The pointer goes into calls_ and is invalidated by any later push_back or erase, so callers use
// it at once.
protocol::VideoParam* VideoCommands::find(const std::string& guid) {
  for (auto& p : calls_) {
    if (p.guid == guid) return &p;
  }
  return nullptr;
}

// Any video command name returns true, even when it only prints an error line; false lets the
// caller try other command sets.
bool VideoCommands::run(const std::vector<std::string>& words) {
  if (words.empty()) return false;
  const std::string& name = words[0];
  if (name != "video" && name != "vaccept" && name != "vrefuse" && name != "vcancel" && name != "vcamera" &&
      name != "vframe" && name != "vremove") {
    return false;
  }
  if (!video_) {
    out_("error " + name + ": no video service");
    return true;
  }
  if (name == "video" && words.size() == 2) {
    protocol::VideoParam p;
    uint32_t uid = 0;
    // The comma operator prints the error and still returns true.
    if (!ParseNumber(words[1], uid)) return out_("error video: bad UID"), true;
    p.peerUid = uid;
    p.myCamera = true;
    p.myResolution[0] = 320;
    p.myResolution[1] = 240;
    // The GUID comes from the service, and the param is stored only after it is set, so find can
    // match it later.
    p.guid = video_->VideoRequest(p);
    calls_.push_back(p);
    out_("video-call guid=" + p.guid);
    return true;
  }
  if (name == "vaccept" && words.size() == 2) {
    protocol::VideoParam* p = find(words[1]);
    if (!p) return out_("error vaccept: unknown call"), true;
    p->myCamera = true;
    p->myResolution[0] = 320;
    p->myResolution[1] = 240;
    out_(std::string("video-accepted ok=") + (video_->AcceptVideoTransmit(*p) ? "1" : "0"));
    return true;
  }
  if ((name == "vrefuse" || name == "vcancel") && words.size() == 2) {
    if (!find(words[1])) return out_("error " + name + ": unknown call"), true;
    if (name == "vrefuse") {
      video_->RefuseVideoTransmit(words[1]);
      out_("video-refused guid=" + words[1]);
      return true;
    }
    const uint32_t reason = 0;
    video_->CancelVideoTransmit(words[1], 1, reason);
    out_("video-cancelled guid=" + words[1]);
    return true;
  }
  if (name == "vcamera" && words.size() == 3) {
    protocol::VideoParam* p = find(words[1]);
    uint32_t action = 0;
    if (!p || !ParseNumber(words[2], action)) return out_("error vcamera: unknown call or bad ACTION"), true;
    // Each resolution update doubles the stored size: 320x240, then 640x480, then 1280x960.
    if (action == protocol::kResolutionUpdate) {
      p->myResolution[0] *= 2;
      p->myResolution[1] *= 2;
    }
    out_(std::string("video-camera-sent ok=") + (video_->TransmitCameraStat(*p, action) ? "1" : "0"));
    return true;
  }
  if (name == "vframe" && (words.size() == 2 || words.size() == 3)) {
    uint32_t bytes = 0;
    uint32_t type = 0;
    // BYTES is capped at 64u << 20 = 67108864 before anything is allocated; TYPE stays 0 when it
    // is omitted.
    if (!ParseNumber(words[1], bytes) || bytes > (64u << 20) || (words.size() == 3 && !ParseNumber(words[2], type))) {
      return out_("error vframe: bad BYTES or TYPE"), true;
    }
    // The service would drop it without a word.
    if (!video_->IsBusy()) return out_("error vframe: no call"), true;
    std::string frame(bytes, '\0');
    for (char& c : frame) {
      // seed_ carries over from frame to frame, so two frames of one size differ; each byte is the
      // low 8 bits of seed_ >> 16.
      seed_ = seed_ * 1103515245u + 12345u;
      c = static_cast<char>(seed_ >> 16);
    }
    video_->QueueVideoFrame(frame, type, 0);
    out_("video-sent bytes=" + std::to_string(bytes) + " crc=" + Hex(Crc32(frame)));
    return true;
  }
  if (name == "vremove" && words.size() == 3) {
    uint32_t state = 0;
    if (!ParseNumber(words[2], state)) return out_("error vremove: bad STATE"), true;
    auto call = std::find_if(calls_.begin(), calls_.end(), [&](const auto& p) { return p.guid == words[1]; });
    if (call == calls_.end()) return out_("error vremove: unknown call"), true;
    // The entry is erased before the service is told, whatever the service then does.
    calls_.erase(call);
    video_->RemoveTransmit(words[1], state, 0);
    out_("video-removed guid=" + words[1] + " state=" + std::to_string(state));
    return true;
  }
  out_("error " + name + ": wrong arguments");
  return true;
}

void VideoCommands::OnVideoAction(const protocol::VideoParam& param, const uint32_t& code) {
  // An unknown GUID is not added, but its line is still printed.
  if (protocol::VideoParam* p = find(param.guid)) *p = param;
  out_("video-action guid=" + param.guid + " code=" + std::to_string(code));
}

void VideoCommands::OnVideoState(const protocol::VideoParam& param, const uint32_t& state, const uint32_t& detail) {
  out_("video-state guid=" + param.guid + " state=" + std::to_string(state) + " detail=" + std::to_string(detail));
}

void VideoCommands::OnCameraState(const protocol::VideoParam& param, const uint32_t& action) {
  out_("video-camera guid=" + param.guid + " action=" + std::to_string(action));
}

void VideoCommands::OnVideoRequest(const protocol::VideoParam& param) {
  // A repeated request adds a second entry; find returns the first one.
  calls_.push_back(param);
  out_("video-request guid=" + param.guid + " peer=" + std::to_string(param.peerUid));
}

void VideoCommands::OnVideoFrame(uint32_t peerUid, const std::string& frame) {
  out_("video-frame peer=" + std::to_string(peerUid) + " bytes=" + std::to_string(frame.size()) +
       " crc=" + Hex(Crc32(frame)));
}

}  // namespace chatcore_host
