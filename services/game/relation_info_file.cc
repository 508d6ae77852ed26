/*
 * Returns the quoted value of the first line that mentions RelationInfoDB. ReadLine takes
 * characters straight from the stream buffer, so no locale or text-mode conversion applies.
 */
#include "services/game/relation_info_file.h"

#include <fstream>

namespace protocol::imgame {
namespace {

// One line without its "\n" (and a "\r" before it, as a text-mode read
// drops); false at the end of the input.
bool ReadLine(std::istream& in, std::string& line) {
  line.clear();
  std::istream::sentry ok(in, true);
  if (!ok) return false;
  std::streambuf* buf = in.rdbuf();
  bool any = false;
  for (int c = buf->sbumpc(); c != std::char_traits<char>::eof(); c = buf->sbumpc()) {
    any = true;
    if (c == '\n') break;
    // Bytes past the cap are still consumed, so the next call starts on the following line.
    if (line.size() < kMaxRelationInfoLine) line.push_back(static_cast<char>(c));
  }
  // A bare "\n" sets any and yields an empty line; only input with nothing left ends the loop.
  if (!any) {
    in.setstate(std::ios::eofbit);
    return false;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

}  // namespace

std::optional<std::string> ReadRelationInfoValue(std::istream& in) {
  std::string line;
  while (ReadLine(in, line)) {
    if (line.find("RelationInfoDB") == std::string::npos) continue;
    const size_t first = line.find('"');
    const size_t last = line.rfind('"');
    // The first matching line decides: a single quote gives last == first and "" gives last ==
    // first + 1, both without a value.
    if (first == std::string::npos || last <= first + 1) return std::nullopt;
    return line.substr(first + 1, last - first - 1);
  }
  return std::nullopt;
}

std::optional<std::string> ReadRelationInfoFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return ReadRelationInfoValue(in);
}

}  // namespace protocol::imgame
