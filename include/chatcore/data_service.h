#pragma once
// Host interface of the chat-image data service (the module object's
// getDataService) and the observer interface the host implements for it.
//
// Images travel through the data link servers: an upload stores the bytes
// under a url, a download fetches them by url, an alive check asks whether
// the servers still hold them. Every request ends in exactly one observer
// callback, with the bytes or with failed = true (alive = false). Strings are
// UTF-8 byte strings; data may hold any bytes. Host thread only.

#include <cstdint>
#include <string>

namespace protocol {

struct ImageTransferRequest {
  std::string url;
  std::string file;  // the text after the last "/" of the url in practice
  std::string data;  // the image bytes (upload only)
  std::string context;  // comes back unchanged in the result
};

struct ImageCheckRequest {
  std::string url;
  std::string context;
};

struct ScreenShotInfo {
  uint32_t BID = 0;
  uint32_t FldID = 0;
};

struct ScreenShotMsgInfo {
  uint32_t BID = 0;
  uint32_t FldID = 0;
  int64_t msgTime = 0;  // seconds since 1970: when the chat message carrying the image was sent
};

struct ImageTransferResult {
  std::string url;
  std::string file;
  std::string data;
  std::string context;
};

struct ImageAliveResult {
  std::string url;
  std::string context;
};

class IDataServiceWatcher {
 public:
  // Never called by the service; kept for the interface's slot order.
  virtual void OnDataServiceEvent() {}
  virtual void OnImageUploaded(const bool& failed, const ImageTransferResult& result) = 0;
  virtual void OnImageDownloaded(const bool& failed, const ImageTransferResult& result) = 0;
  virtual void OnImageAliveChecked(const bool& alive, const ImageAliveResult& result) = 0;

 protected:
  ~IDataServiceWatcher() = default;
};

class IDataServiceHost {
 public:
  virtual ~IDataServiceHost() = default;
  virtual void addWatcher(IDataServiceWatcher* watcher) = 0;
  virtual void removeWatcher(IDataServiceWatcher* watcher) = 0;
  virtual void UploadToServer(const ImageTransferRequest& request, const ScreenShotInfo& info) = 0;
  virtual void DownloadFromServer(const ImageTransferRequest& request, const ScreenShotMsgInfo& info) = 0;
  virtual void CheckAlive(const ImageCheckRequest& request) = 0;
};

}  // namespace protocol
