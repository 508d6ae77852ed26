#pragma once
// Fetchlib: HTTP downloads with their completion on the host thread (libcurl).
//
// What the module expects of it:
// - CreateHttpReqAdv makes a request object; Release (slot 0) frees it and
//   cancels its download: after Release no completion is delivered for it,
//   even one already on its way. Release may be called inside the request's
//   own completion.
// - SetListener (slot 1) names who hears the completion and the user data
//   handed back with it.
// - Start (slot 2) starts the download of `url`; every started request gets
//   exactly one OnHttpReqAdvCompleted on the host thread (unless released
//   first), with success false when the download failed, else the whole body.
//   A second Start does nothing.
// - Only http and https are fetched, also on redirects (at most
//   kMaxRedirects); TLS peers are verified; connecting may take
//   kConnectTimeoutS, the whole transfer kTransferTimeoutS. An HTTP error
//   status fails. The body is written to a temporary file in the
//   application-data folder while it arrives and may be at most
//   kMaxHttpBodyBytes: a longer one fails.
// Downloads run on one worker thread (curl multi), which runs while any
// request object exists. Create, Start and Release on the host thread.

#include <cstddef>
#include <cstdint>
#include <string>

namespace fetchlib {

inline constexpr size_t kMaxHttpBodyBytes = 16u << 20;
inline constexpr long kMaxRedirects = 5;
inline constexpr long kConnectTimeoutS = 30;
inline constexpr long kTransferTimeoutS = 300;

class IHttpReqAdvListener {
 public:
  virtual void OnHttpReqAdvCompleted(bool success, const std::string& data, const std::u16string& url,
                                     void* userData) = 0;

 protected:
  ~IHttpReqAdvListener() = default;
};

class IHttpReqAdv {
 public:
  virtual void Release() = 0;
  virtual void SetListener(IHttpReqAdvListener* listener, void* userData) = 0;
  virtual void Start(const std::u16string& url, uint32_t, uint32_t, uint32_t) = 0;

 protected:
  ~IHttpReqAdv() = default;
};

IHttpReqAdv* CreateHttpReqAdv();

// Request objects alive (for tests: none after their owners released them).
size_t LiveHttpRequests();

}  // namespace fetchlib
