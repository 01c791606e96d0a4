/*
 * Checks how the generator base class takes its data dictionary and how the factory answers mode
 * names. Dictionary sharing is tested with is(), which compares identity, because equal contents
 * would not show whether later writes reach the caller's object. Expected exceptions are caught
 * where their exact message matters.
 */
#include "colmatrix_writer/matrix_select.h"

#include <gtest/gtest.h>

#include "host/errors.h"
#include "host/json.h"

namespace zolmo {
namespace {

using host::Value;

TEST(MatrixGeneratorBase, SharesOnlyANonEmptyDataDictionary) {
  Value data = host::json_loads(R"({"n": 3})");
  SciPyCodeGeneratorBase shared(Value::dict(), data);
  EXPECT_TRUE(shared.data_dict.is(data));

  // An empty dictionary is replaced by a new one, so what the generator stores later does not
  // appear in the caller's.
  Value empty = Value::dict();
  SciPyCodeGeneratorBase fresh(Value::dict(), empty);
  EXPECT_FALSE(fresh.data_dict.is(empty));
  EXPECT_TRUE(fresh.data_dict.is_dict());

  SciPyCodeGeneratorBase a(Value::dict());
  SciPyCodeGeneratorBase b(Value::dict());
  EXPECT_FALSE(a.data_dict.is(b.data_dict));
  EXPECT_TRUE(a.integrality.has_value());
  EXPECT_TRUE(a.tuple_types.has_value());
}

TEST(MatrixGeneratorBase, GenerateCodeIsLeftToSubclasses) {
  SciPyCodeGeneratorBase base(Value::dict());
  try {
    base.generate_code();
    FAIL() << "no error";
  } catch (const host::NotImplementedError& e) {
    EXPECT_STREQ(e.what(), "Subclasses must implement generate_code()");
  }
}

TEST(GeneratorFactory, ModeCscBuildsTheSparseGenerator) {
  auto generator = SciPyCodeGenerator(Value::dict(), host::json_loads(R"({"n": 1})"));
  ASSERT_NE(generator, nullptr);
  EXPECT_EQ(generator->data_dict.get("n"), Value(1));
  EXPECT_NE(SciPyCodeGenerator(Value::dict(), Value(), Value("csc")), nullptr);
}

TEST(GeneratorFactory, OtherModesAreRefusedBeforeAnythingIsBuilt) {
  // The match is exact: case and blanks count, and a None mode is refused with "None" in the
  // message.
  for (const Value& mode : {Value("CSC"), Value(" csc"), Value()}) {
    try {
      SciPyCodeGenerator(Value::dict(), Value(), mode);
      FAIL() << "mode accepted";
    } catch (const host::ValueError& e) {
      EXPECT_EQ(std::string(e.what()), "Unknown mode: " + (mode.is_none() ? std::string("None") : mode.as_str()));
    }
  }
}

TEST(GeneratorFactory, ConstructorFaultsPassThrough) {
  EXPECT_THROW(SciPyCodeGenerator(Value::list()), host::TypeError);
}

}  // namespace
}  // namespace zolmo
