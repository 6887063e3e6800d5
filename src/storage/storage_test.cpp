// Result sets, typed fields and their text forms.
#include "storage/storage.h"

#include <gtest/gtest.h>

namespace vx {
namespace {

TEST(StorageFields, TextForms) {
  EXPECT_EQ(IntegerToText(-42), "-42");
  EXPECT_EQ(TextToInteger("17"), 17);
  EXPECT_THROW(TextToInteger("x1"), EConvertError);
  EXPECT_THROW(TextToInteger("99999999999"), EConvertError);
  EXPECT_EQ(BooleanToText(true), "-1");
  EXPECT_EQ(BooleanToText(false), "0");
  struct {
    const char* text;
    bool value;
  } bools[] = {{"-1", true}, {"0", false}, {"1", true}, {"7", true}, {"TRUE", true}, {"False", false}};
  for (auto& c : bools) EXPECT_EQ(TextToBoolean(c.text), c.value) << c.text;
  EXPECT_THROW(TextToBoolean("yes"), EConvertError);
  EXPECT_THROW(TextToBoolean(""), EConvertError);
  TDateTime dt = EncodeDateTime(2024, 2, 29, 23, 59, 58, 987);
  EXPECT_EQ(DateTimeToText(dt), "29022024235958987");
  EXPECT_EQ(DateTimeToText(TextToDateTime("29022024235958987")), "29022024235958987");
  EXPECT_EQ(TextToDateTime(""), 0);
  EXPECT_EQ(TextToDateTime("2902202423595898"), 0);  // 16 characters
  EXPECT_THROW(TextToDateTime("99999999999999999"), EConvertError);
}

TEST(StorageFields, SlotsPerClass) {
  TBooleanStorageField b("b_x");
  b.SetAsInteger(0x100);  // low byte only
  EXPECT_FALSE(b.GetAsBoolean());
  b.SetAsInteger(0x101);
  EXPECT_TRUE(b.GetAsBoolean());
  EXPECT_EQ(b.GetAsInteger(), 1);
  EXPECT_EQ(b.GetAsString(), "-1");
  EXPECT_THROW(b.GetAsDateTime(), EAbstractError);

  TIntegerStorageField i("i_x");
  i.SetAsString("-5");
  EXPECT_EQ(i.GetAsInteger(), -5);
  EXPECT_EQ(i.GetAsString(), "-5");
  EXPECT_THROW(i.GetAsBoolean(), EAbstractError);

  TStringStorageField s("s_x");
  s.SetAsString("a, \"b\"");
  EXPECT_EQ(s.GetAsString(), "a, \"b\"");
  EXPECT_THROW(s.GetAsInteger(), EAbstractError);

  TDateTimeStorageField d("dt_x");
  d.SetAsString("01012000000000001");
  EXPECT_EQ(d.GetAsString(), "01012000000000001");
  EXPECT_THROW(d.SetAsBoolean(true), EAbstractError);

  EXPECT_EQ(NewFieldForColumn("x_y"), nullptr);
  EXPECT_NE(dynamic_cast<TDateTimeStorageField*>(NewFieldForColumn("dt_y").get()), nullptr);
}

// A parameter is found with or without its ":", in any letter case; the first value bound to a name wins.
TEST(Statement, ParametersAreFoundByNameWithoutRegardToCase) {
  TStatement s("x.sql");
  s.BindInteger(":iServerID", 7).BindString("sName", "a").BindInteger(":ISERVERID", 8).BindBoolean(":", true);
  struct {
    const char* name;
    bool found;
  } cases[] = {{":iServerID", true}, {"iserverid", true},    {":IsErVeRiD", true},   {":sname", true}, {"SNAME", true},
               {":iServer", false},  {":iServerIDs", false}, {"::iServerID", false}, {"", true},       {":", true}};
  for (const auto& c : cases) EXPECT_EQ(s.Find(c.name) != nullptr, c.found) << c.name;
  EXPECT_EQ(std::get<int64_t>(*s.Find("iSERVERid")), 7);
  EXPECT_EQ(std::get<std::string>(*s.Find(":sName")), "a");
}

TEST(StorageContainer, CursorAndFieldLookup) {
  TStorageContainer c;
  EXPECT_EQ(c.Current, -1);
  EXPECT_TRUE(c.Eof());
  for (int n = 0; n < 3; ++n) {
    TStorageRow& row = c.AddRow();
    EXPECT_EQ(row.Container, &c);
    for (const char* name : {"s_zeta", "i_Alpha", "b_mid"}) row.AddField(NewFieldForColumn(name));
    row.FieldByName("I_ALPHA").SetAsInteger(n);
  }
  EXPECT_EQ(c.RowCount(), 3);
  int seen = 0;
  for (c.First(); !c.Eof(); c.Next()) EXPECT_EQ(FieldByName(c.CurrentRow(), "i_alpha").GetAsInteger(), seen++);
  EXPECT_EQ(seen, 3);
  try {
    c.Rows[0]->FieldByName("s_missing");
    FAIL();
  } catch (const EInvalidField& e) {
    EXPECT_STREQ(e.what(), "field s_missing not found");
    EXPECT_EQ(ExceptionClassName(e), "EInvalidField");
  }
}

}  // namespace
}  // namespace vx
