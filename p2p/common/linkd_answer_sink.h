#pragma once
// Where the file-transfer service passes a p2plinkd answer that names none
// of its transfers (the video service), so neither service includes the
// other.

namespace protocol::p2p {

struct GetP2PLinkdRes;

class LinkdAnswerSink {
 public:
  virtual void OnGetP2PLinkd(const GetP2PLinkdRes& answer) = 0;

 protected:
  ~LinkdAnswerSink() = default;
};

}  // namespace protocol::p2p
