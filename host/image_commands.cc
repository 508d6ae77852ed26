/*
 * Turns the host's imgup, imgdown and imgcheck commands into requests on the chat-image data
 * service, and prints one line for each answer the service reports through the watcher callbacks.
 * attach must come before run, because run answers with an error while no service is set. Each
 * request sent takes the next number from a per-object counter as its context. The callbacks print
 * that context back, so a line can be matched to its command. Downloads are summed up by their
 * size and an MD5 digest, computed with libcrypto loaded on first use.
 */
#include "host/image_commands.h"

#include <dlfcn.h>
#include <openssl/evp.h>
#include <openssl/opensslv.h>

#include <fstream>
#include <iterator>

namespace chatcore_host {
namespace {

// One row of help output: the usage printed after `help ` and its description.
struct CommandHelp {
  const char* usage;
  const char* text;
};

constexpr CommandHelp kCommands[] = {
    {"imgup URL PATH", "upload the file at PATH as the chat image URL; an imgup line when done"},
    {"imgdown URL", "download the chat image URL; an imgdown line with its size and MD5 when done"},
    {"imgcheck URL", "ask whether the servers still hold the chat image URL; an imgalive line"},
};

// Last path segment of a URL, used as the file name in requests: "a/b/c.png" gives "c.png", a URL
// without '/' is returned whole, and one ending in '/' gives an empty name.
std::string FileOf(const std::string& url) {
  const size_t slash = url.rfind('/');
  return slash == std::string::npos ? url : url.substr(slash + 1);
}

// Two levels so that the argument is macro-expanded before it is stringized: with
// OPENSSL_VERSION_MAJOR defined as 3, CHATCORE_HOST_CRYPTO gives "libcrypto.so.3", where a single
// # would give the macro's own name.
#define CHATCORE_HOST_TEXT(x) #x
#define CHATCORE_HOST_CRYPTO(major) "libcrypto.so." CHATCORE_HOST_TEXT(major)

// libcrypto is loaded by the first download, not with the host: most hosts
// never need it, and loading it is a good part of a start.
struct Md5Api {
  decltype(&EVP_Digest) digest = nullptr;
  decltype(&EVP_md5) md5 = nullptr;
};

const Md5Api* Md5Functions() {
  // The lambda runs once, on the first call, under the thread-safe initialisation of a
  // function-local static; a failed load or lookup is cached as null and never retried, so every
  // later Md5Hex gives "none".
  static const Md5Api* const api = []() -> const Md5Api* {
    void* library = dlopen(CHATCORE_HOST_CRYPTO(OPENSSL_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (library == nullptr) return nullptr;
    static Md5Api a;
    a.digest = reinterpret_cast<decltype(a.digest)>(dlsym(library, "EVP_Digest"));
    a.md5 = reinterpret_cast<decltype(a.md5)>(dlsym(library, "EVP_md5"));
    return a.digest && a.md5 ? &a : nullptr;
  }();
  return api;
}

std::string Md5Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  const Md5Api* api = Md5Functions();
  if (api == nullptr || api->digest(bytes.data(), bytes.size(), digest, &length, api->md5(), nullptr) != 1) {
    return "none";
  }
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  // Two lowercase hex digits per byte, high nibble first: byte 0xA5 gives "a5", so a 16-byte MD5
  // gives 32 characters.
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0xF];
  }
  return hex;
}

std::string Flag(const char* key, bool value) { return std::string(" ") + key + "=" + (value ? "1" : "0"); }
std::string Text(const char* key, const std::string& value) { return std::string(" ") + key + "=" + value; }

}  // namespace

// detach unregisters from the current service only, so each attach pairs with the detach that
// follows it.
void ImageCommands::attach(protocol::IDataServiceHost* service) {
  service_ = service;
  if (service_) service_->addWatcher(this);
}

void ImageCommands::detach() {
  if (service_) service_->removeWatcher(this);
  service_ = nullptr;
}

void ImageCommands::help() const {
  for (const CommandHelp& c : kCommands) out_(std::string("help ") + c.usage + ": " + c.text);
}

// Precondition: words is not empty. Checks run in the order name, service, argument count, and no
// error path draws a context number, so the numbers count only the requests actually sent.
bool ImageCommands::run(const std::vector<std::string>& words, const std::string& line) {
  const std::string& name = words[0];
  if (name != "imgup" && name != "imgdown" && name != "imgcheck") return false;
  if (!service_) {
    out_("error this module has no chat-image service");
    return true;
  }
  const size_t want = name == "imgup" ? 3 : 2;
  if (words.size() != want) {
    out_("error " + name + (name == "imgup" ? " needs URL PATH" : " needs URL") + ": " + line);
    return true;
  }
  const std::string& url = words[1];
  if (name == "imgup") {
    std::ifstream in(words[2], std::ios::binary);
    if (!in) {
      out_("error cannot read " + words[2]);
      return true;
    }
    // Reads the whole file into memory before uploading; an empty file uploads empty data.
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    service_->UploadToServer(protocol::ImageTransferRequest{url, FileOf(url), data, nextContext()},
                             protocol::ScreenShotInfo{});
  } else if (name == "imgdown") {
    service_->DownloadFromServer(protocol::ImageTransferRequest{url, FileOf(url), std::string(), nextContext()},
                                 protocol::ScreenShotMsgInfo{});
  } else {
    service_->CheckAlive(protocol::ImageCheckRequest{url, nextContext()});
  }
  return true;
}

void ImageCommands::OnImageUploaded(const bool& failed, const protocol::ImageTransferResult& result) {
  out_("imgup" + Flag("failed", failed) + Text("url", result.url) + Text("file", result.file) +
       Text("context", result.context));
}

void ImageCommands::OnImageDownloaded(const bool& failed, const protocol::ImageTransferResult& result) {
  // Size and MD5 are printed even when failed is 1, taken from whatever data the result holds.
  out_("imgdown" + Flag("failed", failed) + Text("url", result.url) + Text("file", result.file) +
       Text("bytes", std::to_string(result.data.size())) + Text("md5", Md5Hex(result.data)) +
       Text("context", result.context));
}

void ImageCommands::OnImageAliveChecked(const bool& alive, const protocol::ImageAliveResult& result) {
  out_("imgalive" + Flag("alive", alive) + Text("url", result.url) + Text("context", result.context));
}

}  // namespace chatcore_host
