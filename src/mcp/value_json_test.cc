#include "mcp/value_json.h"

#include <gtest/gtest.h>

#include <cmath>

#include "host/errors.h"
#include "host/text.h"

namespace zolmo::mcp {
namespace {

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(ToValue, ReadsEveryKindKeepingMemberOrder) {
  host::Value v = to_value(Json::parse(R"({"z": [1, -2, 2.5, true, null, "é"], "a": {}, "m": 9223372036854775807})"));
  EXPECT_EQ(host::repr(v), "{'z': [1, -2, 2.5, True, None, 'é'], 'a': {}, 'm': 9223372036854775807}");
}

TEST(ToValue, RefusesWhatTheHostCannotHold) {
  EXPECT_THROW(to_value(Json::parse("18446744073709551615")), host::OverflowError);
  EXPECT_NO_THROW(to_value(Json::parse(nested(1000))));
  EXPECT_THROW(to_value(Json::parse(nested(1002))), host::RuntimeError);
}

TEST(ToJson, WritesKeysAsJsonDumpsDoes) {
  host::Value record = host::Value::dict({{"b", host::Value::tuple({1, 2.0})},
                                          {1, "int"},
                                          {2.5, "float"},
                                          {false, "bool"},
                                          {nullptr, "none"},
                                          {"nan", std::nan("")}});
  EXPECT_EQ(to_json(record).dump(),
            R"({"b":[1,2.0],"1":"int","2.5":"float","false":"bool","null":"none","nan":null})");
  try {
    to_json(host::Value::dict({{host::Value::tuple({1}), 1}}));
    ADD_FAILURE();
  } catch (const host::TypeError& e) {
    EXPECT_EQ(e.text(), "keys must be str, int, float, bool or None, not tuple");
  }
}

}  // namespace
}  // namespace zolmo::mcp
