// Decoding a compressed history page.
//
// BM_HistoryZipPage: the bytes of a compressed page of 1000 records (32567)
// read into the answer the history search hands on (inflate, then the
// records), beside zlib's uncompress of the same compressed bytes alone.

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <string>

#include "bench/compare.h"
#include "bench/keep_heap.h"
#include "chat/chat_records.h"
#include "chat/im_search_packets.h"
#include "engine/packet.h"

namespace {

using protocol::im::ChatMsgSearchRecord;
using protocol::im::PCS_ChatMsgSearchRes;
using protocol::im::PCS_ChatMsgSearchZipRes;

constexpr int kRecords = 1000;

const bench::HeapKeeper kHeapKeeper;

PCS_ChatMsgSearchZipRes Page() {
  PCS_ChatMsgSearchZipRes page;
  page.reqId = 1;
  page.msgSum = kRecords;
  for (int i = 0; i < kRecords; ++i) {
    ChatMsgSearchRecord r;
    r.userA = 100001;
    r.userB = 100002;
    protocol::TextChat text;
    text.text = u"a line of chat history, number " + std::u16string(1, static_cast<char16_t>(u'0' + i % 10));
    text.time = 1700000000 + i;
    r.body = sox::PacketToString(protocol::im::TextChat4Im(text, 80000001));
    r.value1 = i;
    page.records.push_back(r);
  }
  return page;
}

const std::string& ZippedBytes() {
  static const std::string bytes = sox::PacketToString(Page());
  return bytes;
}

// Alternately in the same run (bench/compare.h); the page's records and the
// inflated bytes are checked after each call.
void BM_HistoryZipPage(benchmark::State& state) {
  const std::string& bytes = ZippedBytes();
  const PCS_ChatMsgSearchZipRes want = Page();
  // u32 raw length, u32 compressed length, then the zlib stream.
  sox::Unpack up(bytes.data(), bytes.size());
  const uint32_t raw = up.pop_uint32();
  const std::string_view zipped = up.pop_varstr32_ptr();
  std::string out(raw, '\0');
  std::string first;
  bench::Alternation alt;
  for (auto _ : state) {
    PCS_ChatMsgSearchZipRes page;
    bool decoded = false;
    alt.time("ours", [&] { decoded = sox::StringToPacket(bytes, page); });
    int z = Z_DATA_ERROR;
    alt.time("zlib_uncompress", [&] {
      uLongf length = raw;
      z = uncompress(reinterpret_cast<Bytef*>(out.data()), &length, reinterpret_cast<const Bytef*>(zipped.data()),
                     zipped.size());
    });
    if (first.empty()) first = out;
    if (!decoded || page.records.size() != want.records.size() || page.records.back().body != want.records.back().body ||
        z != Z_OK || out != first) {
      return state.SkipWithError("page did not decode");
    }
    std::fill(out.begin(), out.end(), '\0');
  }
  alt.report(state, 1, true);
  state.counters["ours_median_us"] = alt.median("ours") / 1000;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_HistoryZipPage)->MinTime(1);

}  // namespace

BENCHMARK_MAIN();
