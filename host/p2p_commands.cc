/*
 * Runs the host's file-transfer commands against an IP2PUiHost and prints each transfer callback
 * as one line whose free-text fields are percent-encoded. transfers_ holds every guid this host
 * offered or was offered and still tracks: its direction, its last failure state, and whether
 * Finish and the finished report have both arrived. refuse, cancel and remove are refused unless
 * their guid is there. Finished and cancelled transfers are not removed inside callbacks: they are
 * queued in ended_ and removed when the host calls pump. waitp2p arms one pending event with a
 * deadline, which waiting polls and seen clears.
 */
#include "host/p2p_commands.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iterator>

#include "host/host_text.h"
#include "host/parse_number.h"

namespace chatcore_host {
namespace {

// Usage and text for each help line; help prints them in this order.
struct P2PHelp {
  const char* usage;
  const char* text;
};

constexpr P2PHelp kP2PCommands[] = {
    {"sendfile UID PATH", "offer UID the file PATH; a p2p-offer line"},
    {"senddir UID PATH", "offer UID every regular file below the folder PATH; a p2p-offer line"},
    {"accept GUID DIR [resume]", "accept an offered transfer into the folder DIR; a p2p-accepted line"},
    {"autoaccept DIR [resume]|off",
     "accept every offer into DIR as it arrives, or stop doing so; an autoaccept line confirms it"},
    {"refuse GUID", "refuse an offered transfer; a p2p-refused line"},
    {"cancel GUID", "cancel a transfer (the peer is told); a p2p-cancelled line"},
    {"remove GUID STATE [keep]",
     "end a transfer in STATE; keep holds the file lock and the queue; a p2p-removed line. Finished and cancelled "
     "transfers are removed by the host, a failed reception at the next acceptance"},
    {"retransmit GUID METHOD",
     "start a sent transfer again (METHOD 0 XAN_2 direct, 1 BRIDGE_UDP1_3, 2 BRIDGE_UDP2_4, 3 BRIDGE_TCP1_5, "
     "4 BRIDGE_TCP2_6, 5 P2PLINKD_UDP1_7, 6 P2PLINKD_UDP2_8)"},
    {"acceptparam N", "bit 0: refuse every offer; bit 1: send no prepare-connection request; an acceptparam line"},
    {"waitp2p STATE [SECONDS]", "run later commands once a transfer reached STATE (or incoming, response)"},
};

// State numbers as the service reports them; kStateNames below is indexed by the same numbers, so
// index 9 is DriverError.
constexpr uint32_t kWaitingState = 0;
constexpr uint32_t kReadyState = 1;
constexpr uint32_t kFinishState = 2;
constexpr uint32_t kFileSystemErrorState = 3;
constexpr uint32_t kNetworkErrorState = 4;
constexpr uint32_t kFailedState = 5;
constexpr uint32_t kCancelState = 6;
constexpr uint32_t kDriverErrorState = 9;

constexpr const char* kStateNames[] = {"Waiting", "Ready", "Finish", "FileSystemError", "NetworkError",
                                       "Failed", "Cancel", "PconnReady", "PconnNotReady", "DriverError",
                                       "TtlWarn", "Bandwidth", "PunchReady", "ServerReady"};

std::string F(const char* key, uint64_t value) { return std::string(" ") + key + "=" + std::to_string(value); }
// T encodes the value, so a path or folder holding spaces or '=' stays one field: "my dir" gives "
// dir=my%20dir".
std::string T(const char* key, const std::string& text) { return std::string(" ") + key + "=" + PercentEncode(text); }

}  // namespace

std::string PercentEncode(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    // Control bytes, space, DEL, '%' and '=' become %XX in upper-case hex, so "a b=c" gives
    // "a%20b%3Dc"; bytes from 0x80 up pass unchanged, so UTF-8 text stays as it was.
    if (c <= 0x20 || c == 0x7F || c == '%' || c == '=') {
      // Room for '%', two hex digits and the terminating NUL.
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Watching starts here; with a null service, run answers every one of its commands with an error.
void P2PCommands::attach(protocol::IP2PUiHost* p2p) {
  p2p_ = p2p;
  if (p2p_) p2p_->addWatcher(this);
}

// Forgets every transfer and every queued removal, so a later pump does nothing for them.
void P2PCommands::detach() {
  if (p2p_) p2p_->removeWatcher(this);
  p2p_ = nullptr;
  transfers_.clear();
  ended_.clear();
}

void P2PCommands::help() const {
  for (const P2PHelp& c : kP2PCommands) out_(std::string("help ") + c.usage + ": " + c.text);
}

// Returns false only for a word that is none of these commands, letting the caller try elsewhere;
// every other case, errors included, returns true.
bool P2PCommands::run(const std::vector<std::string>& words, const std::string& line) {
  static const std::vector<std::string> kNames = {"sendfile", "senddir", "accept",     "autoaccept", "refuse",
                                                  "cancel",   "remove",  "retransmit", "acceptparam", "waitp2p"};
  const std::string& name = words[0];
  if (std::find(kNames.begin(), kNames.end(), name) == kNames.end()) return false;
  if (!p2p_) {
    out_("error this module has no file-transfer service");
    return true;
  }
  // The comma operator runs the handler and then yields true.
  if (name == "sendfile") return sendFile(words, line), true;
  if (name == "senddir") return sendDir(words, line), true;
  if (name == "accept") return accept(words), true;
  if (name == "autoaccept") return autoAccept(words), true;
  if (name == "remove") return remove(words), true;
  if (name == "waitp2p") return waitFor(words), true;
  uint32_t value = 0;
  // refuse and cancel take only a GUID that transfers_ knows; any other word count falls through
  // to the generic error at the end.
  if (words.size() == 2 && (name == "refuse" || name == "cancel")) {
    const std::string& guid = words[1];
    if (!known(guid)) return true;
    // The service removes the transfer itself.
    transfers_.erase(guid);
    if (name == "refuse") {
      p2p_->RefuseTransmit(guid);
      out_("p2p-refused guid=" + guid);
    } else {
      p2p_->CancelTransmit(guid, 1);
      out_("p2p-cancelled guid=" + guid);
    }
    return true;
  }
  if (words.size() == 2 && name == "acceptparam" && ParseNumber(words[1], value)) {
    p2p_->CustomAcceptParam(value);
    out_("acceptparam" + F("param", value));
    return true;
  }
  // The GUID is not checked against transfers_ here; the service's false answer alone produces the
  // error.
  if (words.size() == 3 && name == "retransmit" && ParseNumber(words[2], value)) {
    if (!p2p_->RetransmitTransmit(words[1], value)) out_("error no retransmission of " + words[1]);
    return true;
  }
  // Reached for a wrong word count or a number ParseNumber rejects.
  out_("error bad file-transfer command: " + line + " (try help)");
  return true;
}

void P2PCommands::sendFile(const std::vector<std::string>& words, const std::string& line) {
  uint32_t uid = 0;
  if (words.size() < 3 || !ParseNumber(words[1], uid)) return out_("error sendfile needs UID PATH");
  // The path runs from the third word to the end of the line, so it may hold spaces.
  const std::string path = TextAfter(line, 2);
  std::error_code ec;
  // The error_code form reports a missing path, or one it cannot size such as a folder, without
  // throwing.
  const uint64_t size = std::filesystem::file_size(path, ec);
  if (ec) return out_("error no file " + PercentEncode(path));
  const std::string guid = p2p_->SendFile(uid, Utf8ToUtf16(path), size);
  if (guid.empty()) return out_("error no transfer could be made");
  transfers_[guid].sender = true;
  out_("p2p-offer guid=" + guid);
}

void P2PCommands::sendDir(const std::vector<std::string>& words, const std::string& line) {
  namespace fs = std::filesystem;
  uint32_t uid = 0;
  if (words.size() < 3 || !ParseNumber(words[1], uid)) return out_("error senddir needs UID PATH");
  const fs::path root = TextAfter(line, 2);
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return out_("error no folder " + PercentEncode(root.string()));
  std::vector<std::u16string> names;
  uint64_t size = 0;
  // An iteration error ends the walk, and the files gathered so far are offered.
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    // Only regular files that are not links are offered, and their sizes are summed into the one
    // total given to the service.
    if (it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
    // Names are relative to the folder: root "out" and file "out/a/b.txt" give "a/b.txt".
    names.push_back(Utf8ToUtf16(fs::relative(it->path(), root, ec).string()));
    size += it->file_size(ec);
  }
  // Sorting makes the list independent of the order in which the file system returns entries.
  std::sort(names.begin(), names.end());
  const std::string guid = p2p_->SendDirectory(uid, Utf8ToUtf16(root.string()), names, size);
  if (guid.empty()) return out_("error no transfer could be made");
  transfers_[guid].sender = true;
  out_("p2p-offer guid=" + guid);
}

void P2PCommands::accept(const std::vector<std::string>& words) {
  // Three words, or four with a literal resume; "accept G D other" is an error.
  const bool resume = words.size() == 4 && words[3] == "resume";
  if (words.size() != 3 && !resume) return out_("error accept needs GUID DIR [resume]");
  if (!acceptOffer(words[1], resume, words[2])) out_("error no offer " + words[1] + " to accept");
}

bool P2PCommands::acceptOffer(const std::string& guid, bool resume, const std::string& dir) {
  std::vector<std::pair<std::string, uint32_t>> failed;
  // Before this offer is accepted, every other received transfer whose last state was a failure is
  // removed with its lock released. The guids are gathered first because removeTransfer erases
  // from transfers_, which would break the loop over it.
  for (const auto& [other, t] : transfers_) {
    if (!t.sender && t.failedIn && other != guid) failed.emplace_back(other, *t.failedIn);
  }
  for (const auto& [other, state] : failed) removeTransfer(other, state, true);
  // The guid itself is not checked against transfers_; the service's answer decides.
  if (!p2p_->AcceptTransmit(guid, resume, Utf8ToUtf16(dir))) return false;
  out_("p2p-accepted guid=" + guid + T("dir", dir) + F("resume", resume ? 1 : 0));
  return true;
}

void P2PCommands::removeTransfer(const std::string& guid, uint32_t state, bool unlock) {
  // Dropped locally first, then removed from the service, then reported.
  transfers_.erase(guid);
  p2p_->RemoveTransmit(guid, state, unlock);
  out_("p2p-removed guid=" + guid + F("state", state));
}

bool P2PCommands::known(const std::string& guid) {
  if (transfers_.count(guid)) return true;
  out_("error no transfer " + guid);
  return false;
}

void P2PCommands::pump() {
  std::vector<std::pair<std::string, uint32_t>> ended;
  // Swapping the queue out means removals appended while this loop runs wait for the next pump
  // instead of growing the vector being walked.
  ended.swap(ended_);
  for (const auto& [guid, state] : ended) {
    // The guid must still be tracked, so a transfer already removed by a command, or queued twice,
    // is removed only once.
    if (p2p_ && transfers_.count(guid)) removeTransfer(guid, state, true);
  }
}

void P2PCommands::autoAccept(const std::vector<std::string>& words) {
  if (words.size() == 2 && words[1] == "off") {
    autoAcceptDir_.reset();
    return out_("autoaccept off");
  }
  // "autoaccept DIR" or "autoaccept DIR resume"; a new folder replaces the old one.
  const bool resume = words.size() == 3 && words[2] == "resume";
  if (words.size() != 2 && !resume) return out_("error autoaccept needs DIR [resume] or off");
  autoAcceptDir_ = words[1];
  autoResume_ = resume;
  // Offers are accepted from this line on: who drives the host waits for it
  // before the peer offers, as commands and the network are not ordered.
  out_("autoaccept" + T("dir", words[1]) + F("resume", resume ? 1 : 0));
}

void P2PCommands::remove(const std::vector<std::string>& words) {
  uint32_t state = 0;
  // keep turns unlock off, so the service holds the file lock and the queue.
  const bool keep = words.size() == 4 && words[3] == "keep";
  if ((words.size() != 3 && !keep) || !ParseNumber(words[2], state)) {
    return out_("error remove needs GUID STATE [keep]");
  }
  if (known(words[1])) removeTransfer(words[1], state, !keep);
}

void P2PCommands::waitFor(const std::vector<std::string>& words) {
  uint32_t number = 0;
  uint32_t seconds = 10;
  // STATE is incoming, response or a number. The number is parsed only as a check, because
  // waitEvent_ keeps the word as typed and seen compares it with the decimal state.
  if (words.size() < 2 || words.size() > 3 || (words.size() == 3 && !ParseNumber(words[2], seconds)) ||
      (words[1] != "incoming" && words[1] != "response" && !ParseNumber(words[1], number))) {
    return out_("error waitp2p needs STATE [SECONDS]");
  }
  // A new wait replaces one still pending.
  waitEvent_ = words[1];
  waitUntil_ = Clock::now() + std::chrono::seconds(seconds);
}

bool P2PCommands::waiting() {
  // A wait past its deadline is dropped with an error line, so waiting turns false and the host
  // stops holding commands.
  if (waitEvent_ && Clock::now() >= waitUntil_) {
    out_("error no file transfer reached " + *waitEvent_ + " in time");
    waitEvent_.reset();
  }
  return waitEvent_.has_value();
}

std::optional<int64_t> P2PCommands::waitLeftMs() const {
  if (!waitEvent_) return std::nullopt;
  // Milliseconds to the deadline, clamped at 0; nullopt while nothing is awaited.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(waitUntil_ - Clock::now()).count();
  return std::max<int64_t>(left, 0);
}

void P2PCommands::seen(const std::string& event) {
  // Only an exact match with the awaited word ends the wait and prints p2p-waited.
  if (!waitEvent_ || *waitEvent_ != event) return;
  out_("p2p-waited state=" + event);
  waitEvent_.reset();
}

void P2PCommands::OnPeerResponse(const protocol::TransferDescription& desc, uint32_t& answer) {
  // A refused offer is removed by the service.
  if (answer != 0) transfers_.erase(desc.guid);
  out_("p2p-response guid=" + desc.guid + F("answer", answer));
  seen("response");
}

void P2PCommands::OnTransferState(const protocol::TransferDescription& desc, uint32_t& state) {
  // States past the table's end print as Unknown; e.g. state 4 prints name=NetworkError.
  const std::string name = state < std::size(kStateNames) ? kStateNames[state] : "Unknown";
  // A failed transfer names the file it failed on (a receiver's partial file kept for a resume).
  const std::string file = desc.errnoNote.empty() ? std::string() : T("file", Utf16ToUtf8(desc.errnoNote));
  // And why it failed, as the side that failed put it.
  const std::string cause = desc.failureCause.empty() ? std::string() : T("cause", desc.failureCause);
  out_("p2p-state guid=" + desc.guid + F("state", state) + T("name", name) + file + cause);
  // The state is recorded before seen, so any removal it calls for is already queued when a
  // waitp2p on it resumes.
  noteState(desc.guid, state);
  seen(std::to_string(state));
}

void P2PCommands::OnIncomingTransfer(const protocol::TransferDescription& desc, bool& held) {
  out_("p2p-incoming guid=" + desc.guid + F("peer", desc.uid) + F("kind", desc.kind) + F("size", desc.size) +
       F("resume", desc.resumeSize) + F("held", held ? 1 : 0) + T("path", Utf16ToUtf8(desc.path)));
  // Registered as a receiver before auto-accept runs, replacing any earlier entry with the same
  // guid along with its flags.
  transfers_[desc.guid] = Transfer{};
  seen("incoming");
  // With autoaccept on, the offer is accepted at once, which also sweeps earlier failed
  // receptions.
  if (autoAcceptDir_ && !acceptOffer(desc.guid, autoResume_, *autoAcceptDir_)) {
    out_("error no offer " + desc.guid + " to accept");
  }
}

void P2PCommands::noteState(const std::string& guid, uint32_t state) {
  auto it = transfers_.find(guid);
  // States for guids not tracked are ignored.
  if (it == transfers_.end()) return;
  switch (state) {
    // A finished transfer is queued only once both the Finish state and OnTransferFinished have
    // arrived, in either order; whichever comes second queues it.
    case kFinishState:
      it->second.finishState = true;
      if (it->second.finishedReport) ended_.emplace_back(guid, state);
      break;
    case kCancelState:
      // A cancelled transfer is queued at once.
      ended_.emplace_back(guid, state);
      break;
    case kFileSystemErrorState:
    case kNetworkErrorState:
    case kFailedState:
    case kDriverErrorState:
      // Failure states are only recorded; acceptOffer sweeps a failed reception, while a failed
      // send is not swept.
      it->second.failedIn = state;
      break;
    case kWaitingState:
    case kReadyState:
      // A retransmission runs again.
      it->second.failedIn.reset();
      break;
    default:
      // Other states leave the entry unchanged.
      break;
  }
}

void P2PCommands::OnTransferProgress(const protocol::TransferDescription& desc, uint32_t elapsed, uint64_t bytes,
                                     uint64_t rate, bool finished) {
  // Progress is only printed; it changes no tracked state.
  out_("p2p-progress guid=" + desc.guid + F("elapsed", elapsed) + F("bytes", bytes) + F("rate", rate) +
       F("finished", finished ? 1 : 0));
}

void P2PCommands::OnTransferFinished(const protocol::TransferDescription& desc, uint32_t& pathCode) {
  // The receiver's file as it landed, the sender's as it was sent.
  const std::u16string& path = desc.sender || desc.receivedPath.empty() ? desc.path : desc.receivedPath;
  out_("p2p-finished guid=" + desc.guid + F("pathcode", pathCode) + T("path", Utf16ToUtf8(path)));
  auto it = transfers_.find(desc.guid);
  if (it == transfers_.end()) return;
  it->second.finishedReport = true;
  // The counterpart of the Finish case in noteState: whichever of the two arrives second queues
  // the removal.
  if (it->second.finishState) ended_.emplace_back(desc.guid, kFinishState);
}

}  // namespace chatcore_host
