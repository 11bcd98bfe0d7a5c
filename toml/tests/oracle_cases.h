/*
 * Two tables of texts for comparing the readers: one where they must give the same verdict and
 * data, and one where their verdicts are known to differ and are recorded one by one.
 */
#pragma once
// Texts at the edges of the format for the oracle comparison.

#include <string_view>

namespace tvq::toml::test {

// A text belongs here only if all readers agree on it. Some rows sit right at a limit:
// 0x7FFFFFFFFFFFFFFF is 2^63-1, the largest integer allowed, and '''''x''''' is the string ''x'',
// as three quotes on each side are delimiters and two are content.
inline constexpr std::string_view agreed_cases[] = {
    "a.b.c = 1\na.b.d = 2\n",
    "[a.b.c]\n[a]\nx = 1\n",
    "[fruit]\napple.color = 'red'\n[fruit.apple.texture]\nsmooth = true\n",
    "[[a]]\nb = 1\n[[a]]\nb = 2\n[a.c]\nd = 3\n",
    "[[a.b]]\n[a]\nx = 1\n",
    "t = { a.b = 1, a.c = 2 }\n",
    "s = \"\"\"\\\n  \n   x\"\"\"\n",
    "s = '''''x'''''\n",
    "s = \"\"\"\"\"\"\n",
    "f = [0.1, -0.0, 1e-7, 6.02e23, 1_0.0_1e1_0]\n",
    "d = [1987-07-05T17:45:00.123456789Z, 1987-07-05 17:45:00, 00:00:00.1]\n",
    "\"\\u0000\" = 1\n'' = 2\n",
    "a = [\n\n# c\n\n]\n",
    "k = 0x7FFFFFFFFFFFFFFF\n",
    "leap = 2024-02-29\n",
    "tiny = 1e-400\n",
};

// The three flags say whether each reader accepts the text.
struct Disagreement {
  std::string_view text;
  bool ours;
  bool tomlpp;
  bool tomllib;
  // Printed when a verdict no longer matches, for example after an oracle has changed its
  // behavior.
  std::string_view why;
};

// Only verdicts are checked for these rows, not the data read. The first integer is 2^63, one past
// the limit.
inline constexpr Disagreement disagreements[] = {
    {"a = 9223372036854775808\n", false, false, true,
     "an integer above 2^63-1: the standard asks for an error, tomllib reads any size"},
    {"a = 1e400\n", false, false, true, "a float beyond the double range: toml++ refuses it, tomllib reads infinity"},
    {"\xEF\xBB\xBF" "a = 1\n", true, true, false,
     "a leading byte-order mark (Windows editors write one): toml++ skips it, tomllib reads it as a character "
     "where a key belongs; we skip it and print it back"},
};

}  // namespace tvq::toml::test
