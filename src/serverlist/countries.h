// The fixed table of region and country numbers of the server list. The first
// digit of a number is the continent, the second the region; a number ending
// in 00 names a continent or region, any other a country or territory. The
// names are the list operator's own (spelling included): stored settings and
// the list rely on both numbers and names, so entries never change.
// Thread-safe: the table is constant.
#pragma once

#include <span>
#include <string>

namespace vx {

struct TCountry {
  int Number;
  const char* Name;  // UTF-8
};

// All entries, sorted by number (the web administration's choice list).
std::span<const TCountry> CountryTable();

// The table's name for number, or "Unknown" when the number is not in it.
std::string CountryName(int number);

// True when number names a country or territory rather than a continent or region.
bool IsCountry(int number);

}  // namespace vx
