/*
 * Each callback becomes one text line, so a test can compare a whole call sequence as a vector of
 * strings. RecordingAppHandler prefixes its lines with its name to tell apart several handlers of
 * one app id. It also runs the during hook after each line, so a test can register or unregister
 * handlers from inside a walk. RecordingStatusHandler records unprefixed lines and has no hook.
 * ChatBytes gives the record text that offline message handling parses back into a chat.
 */
#pragma once
// Test helpers of the app services: a handler that records every call as a
// line, and the bytes of a chat text record.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "chat/chat_records.h"
#include "chatcore/app_chat.h"
#include "chatcore/app_status.h"
#include "engine/packet.h"

namespace protocol::app::testing {

// Writes each entry as a space and then key:value, in ascending key order; an empty map gives an
// empty string, leaving the line as just its kind.
inline std::string Counts(const std::map<uint32_t, uint32_t>& counts) {
  std::string out;
  for (const auto& [k, v] : counts) out += " " + std::to_string(k) + ":" + std::to_string(v);
  return out;
}

class RecordingAppHandler : public IAppHandler {
 public:
  explicit RecordingAppHandler(uint32_t appId, std::string name = "h") : appId_(appId), name_(std::move(name)) {}
  uint32_t appId() const override { return appId_; }
  void onAppMessage(uint32_t sender, const TextChat& text, uint32_t time, uint32_t seqId, uint32_t imId) override {
    // Each UTF-16 unit is narrowed to one char, which reproduces ASCII text exactly.
    note("msg " + std::to_string(sender) + " " + std::string(text.text.begin(), text.text.end()) + " " +
         std::to_string(time) + " " + std::to_string(seqId) + " " + std::to_string(imId));
  }
  void onOfflineMsgCount(const std::map<uint32_t, uint32_t>& counts) override { note("msgcount" + Counts(counts)); }
  void onOfflineMsg(uint32_t sender, uint32_t appId, uint32_t third, uint32_t second, const TextChat& text) override {
    note("offline " + std::to_string(sender) + " " + std::to_string(appId) + " " + std::to_string(third) + " " +
         std::to_string(second) + " " + std::string(text.text.begin(), text.text.end()));
  }
  void onAppBin(uint32_t sender, uint32_t first, const std::string& body) override {
    note("bin " + std::to_string(sender) + " " + std::to_string(first) + " " + body);
  }
  void onOfflineActionCount(const std::map<uint32_t, uint32_t>& counts) override {
    note("actioncount" + Counts(counts));
  }
  void onOfflineActionCountNotify(const std::map<uint32_t, uint32_t>& counts) override {
    note("actionnotify" + Counts(counts));
  }

  std::vector<std::string> calls;
  // Runs inside every call, after it was noted.
  std::function<void()> during;

 private:
  void note(std::string line) {
    calls.push_back(name_ + " " + line);
    // The hook runs after the line is stored, so the call stays recorded even when the hook
    // removes this handler.
    if (during) during();
  }
  uint32_t appId_;
  std::string name_;
};

class RecordingStatusHandler : public IAppStatusHandler {
 public:
  explicit RecordingStatusHandler(uint32_t appId) : appId_(appId) {}
  uint32_t appId() const override { return appId_; }
  void onLoginApp(uint16_t status) override { calls.push_back("login " + std::to_string(status)); }
  void onAppStatusChange(uint16_t status) override { calls.push_back("change " + std::to_string(status)); }
  void onUsersStatus(const std::map<uint32_t, uint8_t>& statuses) override {
    std::string line = "users";
    for (const auto& [uid, st] : statuses) line += " " + std::to_string(uid) + ":" + std::to_string(st);
    calls.push_back(line);
  }
  std::vector<std::string> calls;

 private:
  uint32_t appId_;
};

// The marshalled chat record an offline app message carries.
inline std::string ChatBytes(const std::u16string& text, uint32_t time = 0, uint32_t imId = 0) {
  TextChat chat;
  chat.text = text;
  // imId goes into the TextChat4Im wrapper, not into the chat itself.
  chat.time = time;
  return sox::PacketToString(im::TextChat4Im(chat, imId));
}

}  // namespace protocol::app::testing
