/*
 * Tests decode_api_key_info on JSON values from read_json. document() builds one object from the
 * required members plus optional extra members. One test checks each decoded member, and a table
 * checks which variations of types, roles and nulls still decode.
 */
#include "api_key_info.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "read_json.h"

namespace wox::check::identity {
namespace {

// The members every decodable case needs, written without braces or a trailing comma so document()
// can join extra members after them.
constexpr std::string_view kRequired =
    R"("user_id":"u","user_name":"n","email":"e","is_superuser":true,"pdks":["a"],)"
    R"("pdk_infos":[{"name":"a","import_name":null}])";

// Joins "{", the required members, a comma and the extras only when extras are given, and "}". For
// example, document("") gives "{" + kRequired + "}", with no dangling comma.
std::string document(std::string_view extra) {
  std::string text = "{";
  text += kRequired;
  if (!extra.empty()) {
    text += ",";
    text += extra;
  }
  text += "}";
  return text;
}

// The extras include an unrecognised "unknown" member, which must not stop decoding. A null
// organization_name must come back as nullopt.
TEST(DecodeApiKeyInfo, ReadsEveryMember) {
  auto doc = json::read_json(
      document(R"("organization_id":"o","organization_name":null,"org_role":"admin",)"
               R"("features":{"drc":true,"beta":false},"unknown":[1])"));
  ASSERT_TRUE(doc.has_value());
  const auto info = decode_api_key_info(*doc);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->user_id, "u");
  EXPECT_TRUE(info->is_superuser);
  EXPECT_EQ(info->pdks, std::vector<std::string>{"a"});
  ASSERT_EQ(info->pdk_infos.size(), 1u);
  EXPECT_EQ(info->pdk_infos[0].name, "a");
  EXPECT_EQ(info->pdk_infos[0].import_name, std::nullopt);
  EXPECT_EQ(info->organization_id, "o");
  EXPECT_EQ(info->organization_name, std::nullopt);
  EXPECT_EQ(info->org_role, UserOrgRole::Admin);
  // Compared as a std::map, so entries are ordered by key ("beta" before "drc") whatever their
  // order in the document.
  EXPECT_EQ(info->features, (std::map<std::string, bool>{{"beta", false}, {"drc", true}}));
}

// decodes: whether decode_api_key_info must succeed on this text.
struct Case {
  std::string_view name;
  std::string text;
  bool decodes;
};

// Optional members accept null, and org_role accepts "user" but not other words such as "owner".
// features must be an object whose values are all booleans. A wrongly typed or absent required
// member, or a top-level array, must fail.
TEST(DecodeApiKeyInfo, Table) {
  const Case cases[] = {
      {"required_only", document(""), true},
      {"nulls_for_optionals", document(R"("organization_id":null,"org_role":null,"features":null)"),
       true},
      {"role_user", document(R"("org_role":"user")"), true},
      {"role_other_word", document(R"("org_role":"owner")"), false},
      {"feature_not_bool", document(R"("features":{"drc":1})"), false},
      {"features_not_object", document(R"("features":[true])"), false},
      {"org_id_number", document(R"("organization_id":7)"), false},
      {"missing_email",
       R"({"user_id":"u","user_name":"n","is_superuser":true,"pdks":[],)"
       R"("pdk_infos":[]})",
       false},
      {"superuser_string",
       R"({"user_id":"u","user_name":"n","email":"e","is_superuser":"yes",)"
       R"("pdks":[],"pdk_infos":[]})",
       false},
      {"pdk_not_string",
       R"({"user_id":"u","user_name":"n","email":"e","is_superuser":false,)"
       R"("pdks":[1],"pdk_infos":[]})",
       false},
      {"pdk_info_name_number",
       R"({"user_id":"u","user_name":"n","email":"e",)"
       R"("is_superuser":false,"pdks":[],"pdk_infos":[{"name":2}]})",
       false},
      {"array_document", "[1]", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = json::read_json(c.text);
    // Every row must be valid JSON. A false from decodes is therefore produced by
    // decode_api_key_info, and an unparsable row stops the whole test at this ASSERT.
    ASSERT_TRUE(doc.has_value());
    EXPECT_EQ(decode_api_key_info(*doc).has_value(), c.decodes);
  }
}

}  // namespace
}  // namespace wox::check::identity
