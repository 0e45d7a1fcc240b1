#include "status/url_mask.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

TEST(UrlMaskTest, MasksAuthorityPasswordsAndSecretQueryValuesOnly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://user:secret@host:8080/p?a=1", "http://user:***@host:8080/p?a=1"},
      {"http://tok3n@host/p", "http://***@host/p"},
      {"https://u:p%40ss:w@host/x@y", "https://u:***@host/x@y"},
      {"http://host/p?token=abc&title=Blue+Sky", "http://host/p?token=***&title=Blue+Sky"},
      {"http://host/p?TOKEN=abc&Api_Key=k1&pass=x&x_secret=y#frag",
       "http://host/p?TOKEN=***&Api_Key=***&pass=***&x_secret=***#frag"},
      {"http://host/p?to%6Ben=abc", "http://host/p?to%6Ben=***"},
      // Keys that merely contain a secret word, and empty values, stay.
      {"http://host/p?keyword=a&monkey=b&token=", "http://host/p?keyword=a&monkey=b&token="},
      {"http://host/p?a&&token=z", "http://host/p?a&&token=***"},
      // Dashes, padding and ";" between pairs hide no secret.
      {"http://host/p?api-key=k&apikey=k2;token=t&Password%20=x&Pass+word=y",
       "http://host/p?api-key=***&apikey=***;token=***&Password%20=***&Pass+word=y"},
      {"http://host/path", "http://host/path"},
      {"", ""},
  };
  for (const auto& [url, masked] : cases) EXPECT_EQ(MaskUrlCredentials(url), masked) << url;
}

}  // namespace
