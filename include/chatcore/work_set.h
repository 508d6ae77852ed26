#pragma once
// Host interface of the add-buddy policy settings (the module object's
// getWorkSet) and the observer interface the host implements for it. The
// policy (CeLue): 1 and 2 plain policies, 3 a points (JiFen) limit, 4 a
// question with its expected answer. Setting sends the policy to the server;
// only the server's answer changes what the getters return. Host thread only.

#include <cstdint>
#include <string>

namespace protocol {

class IWorkSetWatcher {
 public:
  // A set answer arrived and was stored.
  virtual void onCeLueSet() = 0;
  // The answer to Ansy_GetCeLue arrived and was stored.
  virtual void onCeLueGot() = 0;

 protected:
  ~IWorkSetWatcher() = default;
};

class IWorkSetHost {
 public:
  virtual void addWatcher(IWorkSetWatcher* watcher) = 0;
  virtual void removeWatcher(IWorkSetWatcher* watcher) = 0;
  // Sends only policies 1 and 2; points and question policies have their own calls.
  virtual void Ansy_SetCeLue(uint32_t celue) = 0;
  virtual void Ansy_SetJiFenLimit(uint32_t jifen) = 0;
  virtual void Ansy_SetQuestionLimit(const std::u16string& question, const std::u16string& answer) = 0;
  virtual void SetQuestionLimit(const std::u16string& question, const std::u16string& answer, uint8_t flag) = 0;
  virtual void Ansy_GetCeLue() = 0;
  virtual void GetCeLue(uint32_t& celue) = 0;
  virtual void GetJiFenLimit(uint32_t& jifen) = 0;
  virtual void GetQuestionEx(std::u16string& question, std::u16string& answer, uint8_t& flag) = 0;
  virtual void GetQuestion(std::u16string& question, std::u16string& answer) = 0;
  // The own IM id in decimal, empty until the login has set it.
  virtual void GetMyImIdText(std::u16string& text) = 0;

 protected:
  ~IWorkSetHost() = default;
};

}  // namespace protocol
