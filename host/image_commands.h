#pragma once
// The example host's chat-image commands and the lines its data-service
// observer prints. Each command's number (1, 2, ... in this session) is its
// context and comes back in its line:
//
//   imgup failed=<0|1> url=<url> file=<file> context=<n>                     OnImageUploaded
//   imgdown failed=<0|1> url=<url> file=<file> bytes=<n> md5=<hex> context=<n>  OnImageDownloaded
//   imgalive alive=<0|1> url=<url> context=<n>                                OnImageAliveChecked

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "chatcore/data_service.h"

namespace chatcore_host {

class ImageCommands final : public protocol::IDataServiceWatcher {
 public:
  using Output = std::function<void(const std::string& line)>;

  explicit ImageCommands(Output output) : out_(std::move(output)) {}
  ImageCommands(const ImageCommands&) = delete;
  ImageCommands& operator=(const ImageCommands&) = delete;

  // Observes the service (null: the module has none) until detach.
  void attach(protocol::IDataServiceHost* service);
  void detach();
  // One `help` line per command.
  void help() const;
  // True when words[0] is one of its commands (then it ran).
  bool run(const std::vector<std::string>& words, const std::string& line);

  void OnImageUploaded(const bool& failed, const protocol::ImageTransferResult& result) override;
  void OnImageDownloaded(const bool& failed, const protocol::ImageTransferResult& result) override;
  void OnImageAliveChecked(const bool& alive, const protocol::ImageAliveResult& result) override;

 private:
  std::string nextContext() { return std::to_string(++commands_); }

  Output out_;
  protocol::IDataServiceHost* service_ = nullptr;
  uint32_t commands_ = 0;
};

}  // namespace chatcore_host
