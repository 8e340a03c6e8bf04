/*
 * Pins the rules for provider keys with tables of inputs: which strings are valid, what key a
 * display name turns into, and which keys are reserved.
 */
#include "providers/provider_keys.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvane {
namespace {

TEST(ProviderKeysTest, Validity) {
  struct Row {
    std::string key;
    bool valid;
  };
  // A valid key is lower-case ASCII letters and digits in groups joined by single hyphens, so
  // "a--b" and "a-" both fail.
  const std::vector<Row> rows = {
      {"my-deepseek", true}, {"a", true},       {"0", true},          {"a1-b2-c3", true},
      {"", false},           {"-a", false},     {"a-", false},        {"a--b", false},
      {"My-Key", false},     {"a_b", false},    {"a.b", false},       {"a b", false},
      {"caf\xC3\xA9", false},                   // precomposed é
      {"cafe\xCC\x81", false},                  // e + combining acute
      {"\xEF\xBC\x91", false},                  // full-width digit one
      {"\xE6\xB7\xB1", false},                  // a Chinese character
      {"a\tb", false},       {"-", false},      {"openai", true},
  };
  for (const Row& row : rows) EXPECT_EQ(is_valid_provider_key(row.key), row.valid) << "'" << row.key << "'";
}

TEST(ProviderKeysTest, Slug) {
  struct Row {
    std::string name;
    std::string slug;
  };
  // A run of other characters becomes one hyphen and is dropped at the ends, so "  Foo__Bar!!"
  // gives "foo-bar"; a name that leaves nothing falls back to "provider".
  const std::vector<Row> rows = {
      {"My DeepSeek", "my-deepseek"},
      {"  Foo__Bar!!", "foo-bar"},
      {"Model 3.5 Pro", "model-3-5-pro"},
      {"A+B", "a-b"},
      {"Caf\xC3\xA9 Latte", "caf-latte"},
      {"---", "provider"},
      {"", "provider"},
      {"\xE6\xB7\xB1\xE5\xBA\xA6\xE6\xB1\x82\xE7\xB4\xA2", "provider"},  // Chinese only
      {"OpenAI", "openai"},
      {"xe\xCC\x81y", "x-y"},            // base letter + combining accent is one separator
      {"\xE2\x84\xAA" "ey", "key"},      // Kelvin sign lower-cases to k
      {"a\r\nb", "a-b"},
      {"GLM 4.6 (Zhipu)", "glm-4-6-zhipu"},
  };
  for (const Row& row : rows) {
    std::string slug = slugify_provider_key(row.name);
    EXPECT_EQ(slug, row.slug) << "'" << row.name << "'";
    // Catches a row whose expected slug itself breaks the key rules.
    EXPECT_TRUE(is_valid_provider_key(slug)) << slug;
  }
}

TEST(ProviderKeysTest, Reservation) {
  for (std::string key : {"openai", "ollama", "lmstudio"}) EXPECT_TRUE(is_reserved_provider_key(key)) << key;
  // The match is exact: other case, a trailing space or an extra hyphen makes a different,
  // unreserved key.
  for (std::string key : {"OpenAI", "openai ", "open-ai", "", "kimi"}) EXPECT_FALSE(is_reserved_provider_key(key)) << key;
  // Reservation has to be asked of the slug, since the typed name "OpenAI" passes as unreserved.
  EXPECT_TRUE(is_reserved_provider_key(slugify_provider_key("OpenAI")));
  EXPECT_FALSE(is_valid_provider_key("OpenAI"));
}

}  // namespace
}  // namespace quorvane
