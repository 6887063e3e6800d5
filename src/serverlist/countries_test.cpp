#include "serverlist/countries.h"

#include <gtest/gtest.h>

namespace vx {
namespace {

TEST(Countries, NamesByNumber) {
  const struct {
    int number;
    const char* name;
  } cases[] = {
      {4428, "Germany"},        {4400, "Western Europe"}, {1000, "Africa"},         {6000, "Antartica"},
      {1541, "venezuela"},      {2360, "Venezuela"},      {1149, "R\xC3\xA9union"}, {1524, "Cote d'Ivoire"},
      {4259, "United Kingdom"}, {5319, "Micronesia"},     {5300, "Micronesia"},     {9999, "Unknown"},
      {0, "Unknown"},           {-4428, "Unknown"},       {4429, "Unknown"},        {428, "Unknown"},
      {44280, "Unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(CountryName(c.number), c.name) << c.number;
}

TEST(Countries, TableShape) {
  auto table = CountryTable();
  ASSERT_EQ(table.size(), 267u);
  EXPECT_EQ(table.front().Number, 1000);
  EXPECT_EQ(table.back().Number, 6000);
  int regions = 0;
  for (size_t i = 0; i < table.size(); ++i) {
    EXPECT_GE(table[i].Number, 1000);
    EXPECT_LE(table[i].Number, 6999);
    EXPECT_EQ(CountryName(table[i].Number), table[i].Name);
    if (!IsCountry(table[i].Number)) ++regions;
  }
  // Six continents and 21 regions.
  EXPECT_EQ(regions, 27);
}

TEST(Countries, IsCountry) {
  EXPECT_TRUE(IsCountry(4428));
  EXPECT_TRUE(IsCountry(1116));
  EXPECT_TRUE(IsCountry(4281));
  EXPECT_FALSE(IsCountry(4400));
  EXPECT_FALSE(IsCountry(4000));
  EXPECT_FALSE(IsCountry(6000));
}

}  // namespace
}  // namespace vx
