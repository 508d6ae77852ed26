#pragma once
// The add-on's saved file "RelationInfo.lua": the value the collector reports
// is the text between the first and the last double quote of the first line
// that contains "RelationInfoDB". The file is read as bytes (no locale); a
// line is cut at kMaxRelationInfoLine bytes, the rest of it skipped.

#include <cstddef>
#include <filesystem>
#include <istream>
#include <optional>
#include <string>

namespace protocol::imgame {

inline constexpr size_t kMaxRelationInfoLine = 1u << 20;

// The value, or nothing when the file cannot be read, no line names
// "RelationInfoDB" or its quotes enclose nothing.
std::optional<std::string> ReadRelationInfoValue(std::istream& in);
std::optional<std::string> ReadRelationInfoFile(const std::filesystem::path& path);

}  // namespace protocol::imgame
