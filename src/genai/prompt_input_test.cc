#include "genai/prompt_input.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "host/errors.h"

namespace zolmo::genai {
namespace {

using host::Value;

TEST(PromptInput, ReadsTheWorkbenchForms) {
  PromptInput plain = PromptInput::from_value(Value("Plan shifts"));
  EXPECT_EQ(plain.text, "Plan shifts");
  EXPECT_TRUE(plain.image_paths.empty());

  Value images = Value::list({Value::dict({{"path", " /a/one.png "}}), Value("/b/two.jpg"), Value::dict({{"path", "  "}}),
                              Value::dict({{"other", "x"}}), Value("")});
  PromptInput record = PromptInput::from_value(Value::dict({{"text", "See the chart"}, {"images", images}}));
  EXPECT_EQ(record.text, "See the chart");
  EXPECT_EQ(record.image_paths, (std::vector<std::string>{"/a/one.png", "/b/two.jpg"}));

  PromptInput images_only = PromptInput::from_value(Value::dict({{"images", Value::list({Value("/c.png")})}}));
  EXPECT_EQ(images_only.text, "");
  EXPECT_FALSE(images_only.empty());
  EXPECT_TRUE(PromptInput::from_value(Value::dict({{"text", " \n "}, {"images", Value()}})).empty());
}

TEST(PromptInput, Base64MatchesTheStandardVectors) {
  const std::pair<const char*, const char*> vectors[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"}};
  for (const auto& [plain, encoded] : vectors) EXPECT_EQ(base64_encode(plain), encoded) << plain;
  EXPECT_EQ(base64_encode(std::string("\xff\xfe\x00", 3)), "//4A");
}

TEST(PromptInput, ImagesAreTypedByTheirBytesAndOthersRefused) {
  std::filesystem::path folder = std::filesystem::temp_directory_path() / ("zolmo-images-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const std::string png = "\x89PNG\r\n\x1a\n rest";
  std::ofstream(folder / "chart.dat", std::ios::binary) << png;  // the name does not decide
  std::ofstream(folder / "notes.png", std::ios::binary) << "just text";

  std::vector<Image> images = load_images({(folder / "chart.dat").string()});
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].mime_type, "image/png");
  EXPECT_EQ(images[0].base64, base64_encode(png));
  EXPECT_THROW(load_images({(folder / "notes.png").string()}), host::ValueError);
  EXPECT_THROW(load_images({(folder / "missing.png").string()}), host::FileNotFoundError);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace zolmo::genai
