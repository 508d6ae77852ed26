/*
 * Checks the chat printer's lines against exact expected strings, the receipt parser on full,
 * short and foreign payloads, and the two text conversion helpers on valid and invalid input. Each
 * printer test collects lines through a lambda into a vector, so both the text and the order of
 * the lines must match.
 */
#include "host/chat_printer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/host_text.h"

namespace chatcore_host {
namespace {

TEST(ChatPrinter, PrintsOneLinePerCallbackWithTheTextLast) {
  std::vector<std::string> lines;
  ChatPrinter printer([&](const std::string& line) { lines.push_back(line); });
  protocol::TextChat text;
  text.text = u"hello bob\nx";
  // 0xFFFFFFFF checks that the unsigned imid prints as 4294967295 and not as a negative number.
  printer.onArriveMsg(u"100001_@U", text, 5, 1, 1, 0xFFFFFFFF);
  printer.onArriveMsgRes(u"100002_@U", 1);
  printer.onSendMsgFail(u"100002_@U", text, 10118);
  protocol::OfflineMsgBatch batch;
  batch.senderUid = 7;
  batch.items.resize(1);
  batch.items[0].seqId = 3;
  batch.items[0].text.text = u"\u00e9t\u00e9";
  printer.onArriveOfflineMsg({batch}, 0);
  printer.onArriveAutoReplyMsg(u"100003_@U", text, 6, 2, 9);
  const std::vector<std::string> want = {
      "chatmsg peer=100001_@U seq=1 time=5 guid=1 imid=4294967295 text=hello bob x",
      "chatack peer=100002_@U seq=1",
      "chatfail peer=100002_@U code=10118 text=hello bob x",
      "offlinemsg force=0 from=7_@U seq=3 text=\xc3\xa9t\xc3\xa9",
      "offlinedone force=0 senders=1",
      "autoreplymsg peer=100003_@U seq=2 time=6 imid=9 text=hello bob x",
  };
  EXPECT_EQ(lines, want);
}

TEST(ChatPrinter, PrintsEachStoredGroupTemporaryMessage) {
  std::vector<std::string> lines;
  ChatPrinter printer([&](const std::string& line) { lines.push_back(line); });
  std::vector<protocol::GOfflineMsgItem> items(2);
  items[0].senderUid = 100001;
  items[0].time = 1700000000;
  items[0].text.contextId = 5;
  items[0].text.imId = 80100001;
  items[0].text.text = u"see you\nlater";
  items[1].senderUid = 100002;
  items[1].text.contextId = 7;
  // The second item leaves time and imId unset, and the expected line shows both as 0.
  items[1].text.text = u"\u00e9";
  printer.onArriveGOfflineMsg(items);
  const std::vector<std::string> want = {
      "gofflinemsg from=100001 context=5 time=1700000000 imid=80100001 text=see you later",
      "gofflinemsg from=100002 context=7 time=0 imid=0 text=\xc3\xa9",
  };
  EXPECT_EQ(lines, want);
}

TEST(ChatPrinter, ReceiptsOfPostedMessages) {
  const std::string payload("\xa2\x86\x01\x00\x01\x00\x00\x00", 8);
  EXPECT_EQ(ChatPrinter::ReceiptLine(5664, payload), "receipt kind=arrive from=100002 msg=1");
  EXPECT_EQ(ChatPrinter::ReceiptLine(5152, payload), "receipt kind=read from=100002 msg=1");
  // One byte short of eight, so no receipt comes out.
  EXPECT_EQ(ChatPrinter::ReceiptLine(5664, payload.substr(0, 7)), std::nullopt);
  // A uri that is neither receipt uri gives no line even with a full payload.
  EXPECT_EQ(ChatPrinter::ReceiptLine(1016, payload), std::nullopt);
}

TEST(ChatPrinter, TextsConvertBothWays) {
  const std::string utf8 = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";
  EXPECT_EQ(Utf8ToUtf16(utf8), u"a\u00e9\u20ac\U0001F600");
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(utf8)), utf8);
  // An invalid byte becomes U+FFFD and decoding goes on with the next byte; a sequence cut off at
  // the end gives one U+FFFD.
  EXPECT_EQ(Utf8ToUtf16("\xff" "b"), u"\uFFFDb");
  EXPECT_EQ(Utf8ToUtf16("\xc3"), u"\uFFFD");
}

}  // namespace
}  // namespace chatcore_host
