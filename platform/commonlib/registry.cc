/*
 * Reads a string value from a JSON document shaped as root, then key path, then value name, then
 * an object with "type" and "data". QueryStringValue reads at most one byte past the size bound
 * from registry.json and hands the bytes to QueryStringValueIn. That function walks the three
 * levels with case-blind member lookup and converts accepted data to UTF-16. `text` is assigned
 * only on kOk.
 */
#include "platform/commonlib/registry.h"

#include <nlohmann/json.hpp>

#include <fstream>

#include "platform/commonlib/process_list.h"
#include "platform/utf.h"

namespace commonlib::registry {
namespace {

using Json = nlohmann::json;

// Uses a linear scan because the JSON object's own lookup is case-sensitive. It returns the first
// case-blind match in the object's iteration order, or null for a non-object or when nothing
// matches.
const Json* Member(const Json& object, const std::string& name) {
  if (!object.is_object()) return nullptr;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (usystem::EqualsIgnoringCase(it.key(), name)) return &it.value();
  }
  return nullptr;
}

}  // namespace

const char* RegResultText(RegResult result) {
  switch (result) {
    case RegResult::kOk: return "ok";
    case RegResult::kNoFile: return "no registry file";
    case RegResult::kParseError: return "registry file does not parse";
    case RegResult::kNoKey: return "no such key";
    case RegResult::kNoValue: return "no such value";
    case RegResult::kWrongType: return "value of another type";
    case RegResult::kTooLong: return "value too long";
  }
  // Reached only for a value outside the listed enumerators.
  return "";
}

RegResult QueryStringValue(const std::filesystem::path& dataDir, const std::string& root, const std::string& keyPath,
                           const std::string& valueName, std::u16string& text) {
  std::ifstream in(dataDir / "registry.json", std::ios::binary);
  if (!in) return RegResult::kNoFile;
  // Asks for one byte more than the bound. A 1048577-byte file then fills all 1048577 slots and is
  // refused below, while a file of exactly 1048576 bytes passes.
  std::string bytes(kMaxRegistryFileBytes + 1, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<size_t>(in.gcount()));
  if (bytes.size() > kMaxRegistryFileBytes) return RegResult::kNoFile;
  return QueryStringValueIn(bytes, root, keyPath, valueName, text);
}

RegResult QueryStringValueIn(const std::string& json, const std::string& root, const std::string& keyPath,
                             const std::string& valueName, std::u16string& text) {
  // Parses without exceptions. Malformed input yields a discarded value instead of throwing.
  const Json doc = Json::parse(json, nullptr, false);
  if (doc.is_discarded()) return RegResult::kParseError;
  const Json* rootKeys = Member(doc, root);
  // A missing root falls through to the same kNoKey result as a missing key path.
  const Json* key = rootKeys ? Member(*rootKeys, keyPath) : nullptr;
  if (!key || !key->is_object()) return RegResult::kNoKey;
  const Json* value = Member(*key, valueName);
  if (!value || !value->is_object()) return RegResult::kNoValue;
  const Json* type = Member(*value, "type");
  const Json* data = Member(*value, "data");
  // A missing "type" or "data", or either one not being a string, is reported as kWrongType.
  if (!type || !type->is_string() || !data || !data->is_string()) return RegResult::kWrongType;
  const std::string& typeName = type->get_ref<const std::string&>();
  if (typeName != "REG_SZ" && typeName != "REG_EXPAND_SZ") return RegResult::kWrongType;
  // REG_EXPAND_SZ data is returned as stored. Nothing expands the %...% markers.
  std::u16string converted = platform::Utf8ToUtf16(data->get_ref<const std::string&>());
  // Counts UTF-16 units after conversion, not UTF-8 bytes. So 259 'a' pass and 260 fail, and a
  // character outside the BMP costs two units.
  if (converted.size() > kMaxRegistryText) return RegResult::kTooLong;
  text = std::move(converted);
  return RegResult::kOk;
}

}  // namespace commonlib::registry
